"""Layered velocity models: from arrays, from a layer table, or a named preset.

A model is a stack of flat layers under a flat free surface, top layer first. The engine cuts it
at the Moho: the first layer whose shear velocity reaches `vs_moho_km_s` becomes the half-space
and every layer under it is dropped; the last layer is a half-space whatever its thickness.
"""

from __future__ import annotations

import csv
import io
import math
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

from .. import defaults
from .._files import MAX_TABLE_BYTES, read_text_bounded
from ..scaling.brocher_2005 import density_g_cm3 as brocher_density_g_cm3
from ..scaling.olsen_2003 import quality_factor_s as olsen_qs

if TYPE_CHECKING:
    import _velmora

_COLUMNS = ("thickness_km", "vp_km_s", "vs_km_s", "density_g_cm3", "qp", "qs")


def default_qp(qs: npt.ArrayLike, vp_km_s: npt.ArrayLike, vs_km_s: npt.ArrayLike) -> npt.NDArray[np.float64]:
    """P quality factor of a layer without one: Qp = Qs Vs / Vp, so that P and S lose the same
    fraction of their energy per second of travel (t* = T / Q equal along a path).

    Only P waves read it. Crustal measurements at 1-24 Hz find Qp below Qs: Vandana, Kumar and
    Gupta (2015, Pure Appl. Geophys. 172, doi:10.1007/s00024-015-1111-0) report Qs/Qp between
    1.45 and 1.84, and Vp/Vs = 1.73 of a Poisson solid lies within it. Against Gulerce and
    Abrahamson (2011) V/H, the earlier Qp = 2 Qs let the P vertical decay too slowly: the V/H
    residual at 0.05-0.1 s rose by 0.9-1.3 ln from 10-20 to 60-100 km, against 0.3-0.4 with this
    rule (validation/vh_check.py; docs/validation.rst).
    """
    return np.asarray(qs, np.float64) * np.asarray(vs_km_s, np.float64) / np.asarray(vp_km_s, np.float64)


def _preset_hadley_kanamori_1977() -> dict[str, Any]:
    # Southern California: Hadley and Kanamori (1977, GSA Bulletin 88(10)), P velocities 5.5,
    # 6.3, 6.7 km/s over the mantle's 7.8 km/s; S = P / sqrt(3) (Poisson solid).
    vp = np.array([5.5, 6.3, 6.7, 7.8])
    vs = vp / math.sqrt(3.0)
    return {"thickness_km": (5.5, 10.5, 16.0, 0.0), "vp_km_s": tuple(vp), "vs_km_s": tuple(vs)}


def _preset_iasp91_crust() -> dict[str, Any]:
    # The crust and uppermost mantle of IASP91 (Kennett and Engdahl 1991, GJI 105(2)): 20 km at
    # 5.8/3.36 km/s, 15 km at 6.5/3.75 km/s over the mantle at 8.04/4.47 km/s (Moho 35 km).
    return {
        "thickness_km": (20.0, 15.0, 0.0),
        "vp_km_s": (5.8, 6.5, 8.04),
        "vs_km_s": (3.36, 3.75, 4.47),
        "vs_moho_km_s": 4.4,
    }


_PRESETS = {
    "hadley-kanamori-1977": _preset_hadley_kanamori_1977,
    "iasp91-crust": _preset_iasp91_crust,
}


@dataclass(frozen=True)
class VelocityModel:
    """A one-dimensional layered crust.

    Parameters
    ----------
    thickness_km:
        Layer thicknesses (km), top first; the last layer is a half-space (its thickness is
        ignored by the engine).
    vp_km_s, vs_km_s:
        P and S velocities (km/s).
    density_g_cm3:
        Densities (g/cm^3). Default: from `vp_km_s` by Brocher (2005).
    qp, qs:
        P and S quality factors at 1 Hz (dimensionless; Q(f) = Q0 f^eta with eta per station).
        Default: Qs = 50 Vs (Olsen et al. 2003) and Qp = Qs Vs / Vp (`default_qp`).
    vs_moho_km_s:
        The first layer at least this fast becomes the half-space below the Moho. Default 4.5.
    name:
        A label shown by `velmora info`; default empty.

    All arrays are stored as tuples of floats, so a model is hashable, picklable and writes to
    TOML as it is.
    """

    thickness_km: tuple[float, ...]
    vp_km_s: tuple[float, ...]
    vs_km_s: tuple[float, ...]
    density_g_cm3: tuple[float, ...] = ()
    qp: tuple[float, ...] = ()
    qs: tuple[float, ...] = ()
    vs_moho_km_s: float = defaults.VS_MOHO_KM_S
    name: str = ""

    def __post_init__(self) -> None:
        def floats(name: str, value: Any) -> tuple[float, ...]:
            try:
                arr = np.asarray(value, dtype=np.float64)
            except (TypeError, ValueError):
                raise ValueError(f"velocity model: {name} must be a list of numbers") from None
            if arr.ndim != 1:
                raise ValueError(f"velocity model: {name} must be one-dimensional")
            return tuple(float(x) for x in arr)

        set_ = object.__setattr__
        for name in ("thickness_km", "vp_km_s", "vs_km_s", "density_g_cm3", "qp", "qs"):
            set_(self, name, floats(name, getattr(self, name)))
        n = len(self.thickness_km)
        if n == 0:
            raise ValueError("velocity model: give at least one layer")
        if not self.density_g_cm3:
            set_(self, "density_g_cm3", tuple(float(x) for x in brocher_density_g_cm3(self.vp_km_s)))
        if not self.qs:
            set_(self, "qs", tuple(float(x) for x in olsen_qs(self.vs_km_s)))
        if not self.qp:
            same = len(self.qs) == len(self.vp_km_s) == len(self.vs_km_s)
            # Unequal columns are reported below, by name, rather than as a broadcasting error.
            qp = default_qp(self.qs, self.vp_km_s, self.vs_km_s) if same else self.qs
            set_(self, "qp", tuple(float(q) for q in qp))
        set_(self, "vs_moho_km_s", float(self.vs_moho_km_s))
        lengths = {c: len(getattr(self, c)) for c in _COLUMNS}
        if len(set(lengths.values())) != 1:
            raise ValueError(f"velocity model: every layer property needs one value per layer; got {lengths}")
        for name in _COLUMNS:
            a = np.asarray(getattr(self, name))
            zero_ok = name == "thickness_km"
            what = "must be zero or positive" if zero_ok else "must be positive"
            bad = ~(np.isfinite(a) & ((a >= 0) if zero_ok else (a > 0)))
            if bad.any():
                i = int(np.argmax(bad))
                raise ValueError(f"velocity model: {name} {what} and finite; layer {i} has {a[i]}")
        if not (math.isfinite(self.vs_moho_km_s) and self.vs_moho_km_s > 0):
            raise ValueError(f"velocity model: vs_moho_km_s must be positive; got {self.vs_moho_km_s}")
        if self.vs_km_s[0] >= self.vs_moho_km_s:
            raise ValueError(
                f"velocity model: the first layer (vs {self.vs_km_s[0]} km/s) already reaches "
                f"vs_moho_km_s = {self.vs_moho_km_s}; lower the first layer's vs or raise vs_moho_km_s"
            )

    # -- constructors ------------------------------------------------------------------------

    @classmethod
    def from_arrays(
        cls,
        thickness_km: npt.ArrayLike,
        vp_km_s: npt.ArrayLike,
        vs_km_s: npt.ArrayLike,
        density_g_cm3: npt.ArrayLike | None = None,
        qp: npt.ArrayLike | None = None,
        qs: npt.ArrayLike | None = None,
        *,
        vs_moho_km_s: float = defaults.VS_MOHO_KM_S,
        name: str = "",
    ) -> VelocityModel:
        """A model from array-likes of any numeric dtype (see the class for the meanings)."""
        return cls(
            thickness_km=tuple(np.asarray(thickness_km, float)),
            vp_km_s=tuple(np.asarray(vp_km_s, float)),
            vs_km_s=tuple(np.asarray(vs_km_s, float)),
            density_g_cm3=() if density_g_cm3 is None else tuple(np.asarray(density_g_cm3, float)),
            qp=() if qp is None else tuple(np.asarray(qp, float)),
            qs=() if qs is None else tuple(np.asarray(qs, float)),
            vs_moho_km_s=vs_moho_km_s,
            name=name,
        )

    @classmethod
    def from_csv(cls, path: str | Path, *, vs_moho_km_s: float = defaults.VS_MOHO_KM_S) -> VelocityModel:
        """A model from a layer table: one layer per line, top first.

        Columns by header name: `thickness_km`, `vp_km_s`, `vs_km_s` (required), `density_g_cm3`,
        `qp`, `qs` (optional, defaults as in the class). Commas, semicolons, tabs or spaces
        separate the values; lines starting with `#` are comments. A file larger than
        `velmora._files.MAX_TABLE_BYTES` is refused (ValueError).
        """
        path = Path(path)
        try:
            text = read_text_bounded(path, MAX_TABLE_BYTES, "velocity layer table")
        except OSError as exc:
            raise ValueError(f"cannot read the velocity layer table {path}: {exc.strerror or exc}") from None
        return cls._from_table(text, vs_moho_km_s=vs_moho_km_s, name=path.stem, source=str(path))

    @classmethod
    def _from_table(cls, text: str, *, vs_moho_km_s: float, name: str, source: str) -> VelocityModel:
        lines = [ln for ln in text.splitlines() if ln.strip() and not ln.lstrip().startswith("#")]
        if not lines:
            raise ValueError(f"{source}: no layers")
        try:
            dialect: Any = csv.Sniffer().sniff(lines[0], delimiters=",;\t ")
        except csv.Error:
            dialect = csv.excel
        rows = [[c.strip() for c in r if c.strip()] for r in csv.reader(io.StringIO("\n".join(lines)), dialect)]
        header = rows[0]
        unknown = [h for h in header if h not in _COLUMNS]
        if unknown:
            raise ValueError(f"{source}: unknown column {unknown[0]!r}; columns are {', '.join(_COLUMNS)}")
        for needed in ("thickness_km", "vp_km_s", "vs_km_s"):
            if needed not in header:
                raise ValueError(f"{source}: the layer table needs a {needed!r} column")
        columns: dict[str, list[float]] = {h: [] for h in header}
        for k, row in enumerate(rows[1:], start=2):
            if len(row) != len(header):
                raise ValueError(f"{source}: line {k} has {len(row)} values, the header {len(header)}")
            for h, value in zip(header, row, strict=True):
                try:
                    columns[h].append(float(value))
                except ValueError:
                    raise ValueError(f"{source}: line {k}: {h} {value!r} is not a number") from None
        return cls(
            thickness_km=tuple(columns["thickness_km"]),
            vp_km_s=tuple(columns["vp_km_s"]),
            vs_km_s=tuple(columns["vs_km_s"]),
            density_g_cm3=tuple(columns.get("density_g_cm3", ())),
            qp=tuple(columns.get("qp", ())),
            qs=tuple(columns.get("qs", ())),
            vs_moho_km_s=vs_moho_km_s,
            name=name,
        )

    @classmethod
    def preset(cls, name: str) -> VelocityModel:
        """A named model. Densities by Brocher (2005), Qs = 50 Vs (Olsen et al. 2003) and
        Qp = Qs Vs / Vp unless the source gives them.

        - "hadley-kanamori-1977": southern California (Hadley and Kanamori 1977), Moho at 32 km.
        - "iasp91-crust": the crust of IASP91 (Kennett and Engdahl 1991), Moho at 35 km.

        Both describe hard rock at the surface (Vs30 above 3000 m/s): add softer top layers
        for a site condition.
        """
        try:
            params = _PRESETS[name]()
        except KeyError:
            raise ValueError(f"unknown velocity model preset {name!r}; "
                             f"presets are {', '.join(sorted(_PRESETS))}") from None
        return cls(name=name, **params)

    @staticmethod
    def preset_names() -> tuple[str, ...]:
        """The names `preset` accepts."""
        return tuple(sorted(_PRESETS))

    # -- derived quantities ------------------------------------------------------------------

    @property
    def vs30_m_s(self) -> float:
        """Time-averaged shear velocity of the top 30 m (m/s): 30 m over the S travel time
        through it (the NEHRP definition), the half-space extending downwards."""
        remaining_m, time_s = 30.0, 0.0
        for k, (h_km, vs) in enumerate(zip(self.thickness_km, self.vs_km_s, strict=True)):
            last = k == len(self.thickness_km) - 1
            h_m = remaining_m if last else min(remaining_m, h_km * 1000.0)
            time_s += h_m / (vs * 1000.0)
            remaining_m -= h_m
            if remaining_m <= 0:
                break
        return 30.0 / time_s

    @property
    def moho_depth_km(self) -> float:
        """Depth (km) of the top of the half-space after the Moho cut."""
        kept = self.to_velmora().layer_count
        # The engine accumulates the bases in f32; the half-space's base is the Moho itself.
        bases = np.cumsum(np.asarray(self.thickness_km[:kept], np.float32), dtype=np.float32)
        return float(bases[kept - 2] if kept > 1 else bases[0])

    def to_velmora(self) -> _velmora.VelocityModel1D:
        """The engine's `VelocityModel1D` (dtypes converted here)."""
        import _velmora

        return _velmora.VelocityModel1D(
            thickness_km=np.asarray(self.thickness_km, np.float32),
            vp_km_s=np.asarray(self.vp_km_s, np.float64),
            vsh_km_s=np.asarray(self.vs_km_s, np.float64),
            density_g_cm3=np.asarray(self.density_g_cm3, np.float64),
            quality_factor_p=np.asarray(self.qp, np.float32),
            quality_factor_s=np.asarray(self.qs, np.float32),
            vs_moho_km_s=float(self.vs_moho_km_s),
        )

    def layer_index_at(self, depth_km: npt.ArrayLike) -> npt.NDArray[np.int64]:
        """Index of the layer holding each depth (km), as the engine finds it: the first layer
        of the Moho-cut model whose base lies at or below the depth, else the last layer."""
        depth = np.atleast_1d(np.asarray(depth_km, np.float64))
        index: npt.NDArray[np.int64] = self.to_velmora().layer_holding(depth.ravel()).reshape(depth.shape)
        return index

    def vs_at(self, depth_km: npt.ArrayLike) -> npt.NDArray[np.float64]:
        """Shear velocity (km/s) of the layer holding each depth (km)."""
        vs: npt.NDArray[np.float64] = np.asarray(self.vs_km_s, np.float64)[self.layer_index_at(depth_km)]
        return vs.reshape(np.shape(depth_km))
