"""Physical constants and naming conventions shared by the whole package."""

from __future__ import annotations

#: Standard acceleration of gravity (cm/s^2), exact by definition (3rd CGPM, 1901).
STANDARD_GRAVITY_CM_S2 = 980.665

#: Record components in array order: east (azimuth 90), north (azimuth 0), vertical (up).
COMPONENTS: tuple[str, str, str] = ("E090", "N000", "vertical")
