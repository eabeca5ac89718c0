"""`velmora.report`, the name users import: the module `velmora.analysis.report` itself."""

import sys

from .analysis import report as _module

sys.modules[__name__] = _module
