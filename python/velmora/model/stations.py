"""Stations: where to synthesise records, each with its kappa, Q exponent, Vs30 and random seed."""

from __future__ import annotations

import csv
import warnings
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

from .. import defaults
from .._files import MAX_STATION_TABLE_BYTES, read_text_bounded
from .._optional import require
from ..geometry.distances import distances, fault_corners_km
from ..scaling import van_houtte_2011
from ..seeds import station_seeds

if TYPE_CHECKING:
    from .fault import Fault


def _column(name: str, value: Any, n: int | None) -> np.ndarray:
    try:
        arr = np.array(value, dtype=np.float64)
    except (TypeError, ValueError):
        raise ValueError(f"stations: {name} must be numbers") from None
    if arr.ndim == 0 and n is not None:
        arr = np.full(n, float(arr))
    if arr.ndim != 1:
        raise ValueError(f"stations: {name} must be one-dimensional; got shape {arr.shape}")
    arr.setflags(write=False)
    return arr


@dataclass(frozen=True, eq=False)
class Stations:
    """A set of stations.

    Parameters
    ----------
    latitude_deg, longitude_deg:
        Coordinates (degrees), any numeric array-likes of one length.
    ids:
        Station names (unique, non-empty strings without whitespace). Default "S0000", "S0001", ...
    kappa_s:
        Site kappa (s), one per station or one for all. Default (None, or NaN for a station):
        from the station's Vs30 by Van Houtte, Drouet and Cotton (2011) where it has one, else
        0.04 s (`velmora.defaults`).
    q_frequency_exponent:
        Exponent eta of Q(f) = Q0 f^eta, one per station or one for all. Default 0.6.
    seed:
        Scenario seed the station seeds derive from (see `station_seeds`). Default None:
        `velmora.simulate` uses the scenario's seed.
    explicit_seeds:
        uint64 seeds given directly (overrides `seed`), for example to reproduce a run of the
        engine. Default None.
    vs30_m_s:
        Time-averaged shear velocity of the top 30 m (m/s), one per station or one for all;
        NaN for a station that sits on the crust as it is. Default None: every station does.
        `velmora.simulate` amplifies the records of stations with a Vs30 by the site term of
        that Vs30 relative to the crust's (`velmora.model.settings.SiteSettings`).

    Arrays are stored as read-only float64 copies; `engine_arrays` gives the engine's dtypes.
    """

    latitude_deg: np.ndarray
    longitude_deg: np.ndarray
    ids: tuple[str, ...] = ()
    kappa_s: Any = None
    q_frequency_exponent: Any = defaults.Q_FREQUENCY_EXPONENT
    seed: int | None = None
    explicit_seeds: np.ndarray | None = None
    vs30_m_s: Any = None

    def __post_init__(self) -> None:
        s = object.__setattr__
        lat = _column("latitude_deg", self.latitude_deg, None)
        n = len(lat)
        s(self, "latitude_deg", lat)
        s(self, "longitude_deg", _column("longitude_deg", self.longitude_deg, n))
        s(self, "vs30_m_s", _column("vs30_m_s", np.nan if self.vs30_m_s is None else self.vs30_m_s, n))
        s(self, "kappa_s", _column("kappa_s", np.nan if self.kappa_s is None else self.kappa_s, n))
        s(self, "q_frequency_exponent", _column("q_frequency_exponent", self.q_frequency_exponent, n))
        for name in ("longitude_deg", "kappa_s", "q_frequency_exponent", "vs30_m_s"):
            if len(getattr(self, name)) != n:
                raise ValueError(f"stations: {name} has {len(getattr(self, name))} values, latitude_deg {n}")
        vs30 = self.vs30_m_s
        if not (np.isnan(vs30) | (np.isfinite(vs30) & (vs30 > 0))).all():
            raise ValueError("stations: vs30_m_s must be positive (m/s), or NaN for a station on the crust as it is")
        if np.isnan(self.kappa_s).any():
            # Kappa not given: the typical kappa of the station's Vs30, or the default without one.
            typical = np.where(np.isnan(vs30), defaults.KAPPA_S, van_houtte_2011.kappa_s(np.nan_to_num(vs30, nan=1.0)))
            kappa = np.where(np.isnan(self.kappa_s), typical, self.kappa_s)
            kappa.setflags(write=False)
            s(self, "kappa_s", kappa)
        if not np.isfinite(lat).all() or (np.abs(lat) > 90).any():
            raise ValueError("stations: latitude_deg must be finite and within [-90, 90]")
        if not np.isfinite(self.longitude_deg).all():
            raise ValueError("stations: longitude_deg must be finite")
        if not (np.isfinite(self.kappa_s).all() and (self.kappa_s >= 0).all()):
            raise ValueError("stations: kappa_s must be finite and zero or positive")
        if not np.isfinite(self.q_frequency_exponent).all():
            raise ValueError("stations: q_frequency_exponent must be finite")
        width = max(4, len(str(max(n - 1, 0))))
        ids = tuple(str(i) for i in self.ids) if len(self.ids) else tuple(f"S{i:0{width}d}" for i in range(n))
        if len(ids) != n:
            raise ValueError(f"stations: {len(ids)} ids for {n} stations")
        if len(set(ids)) != n:
            dup = next(i for i in ids if ids.count(i) > 1)
            raise ValueError(f"stations: id {dup!r} appears more than once")
        if any(not i or any(c.isspace() for c in i) for i in ids):
            raise ValueError("stations: ids must be non-empty and without whitespace")
        s(self, "ids", ids)
        if self.seed is not None and (not isinstance(self.seed, (int, np.integer)) or self.seed < 0):
            raise ValueError(f"stations: seed must be a non-negative integer; got {self.seed!r}")
        if self.explicit_seeds is not None:
            try:
                seeds = np.array(self.explicit_seeds)
                if seeds.dtype.kind not in "ui" or (seeds < 0).any():
                    raise TypeError
                seeds = seeds.astype(np.uint64)
            except (TypeError, ValueError):
                raise ValueError("stations: explicit_seeds must be non-negative integers") from None
            if seeds.shape != (n,):
                raise ValueError(f"stations: {seeds.size} explicit seeds for {n} stations")
            seeds.setflags(write=False)
            s(self, "explicit_seeds", seeds)

    def __len__(self) -> int:
        return len(self.latitude_deg)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Stations):
            return NotImplemented
        same = self.ids == other.ids and self.seed == other.seed
        for name in ("latitude_deg", "longitude_deg", "kappa_s", "q_frequency_exponent"):
            same = same and np.array_equal(getattr(self, name), getattr(other, name))
        same = same and np.array_equal(self.vs30_m_s, other.vs30_m_s, equal_nan=True)
        a, b = self.explicit_seeds, other.explicit_seeds
        return bool(same and ((a is None and b is None) or (a is not None and b is not None and np.array_equal(a, b))))

    __hash__ = None  # type: ignore[assignment]

    @property
    def seeds(self) -> np.ndarray:
        """uint64 seeds: `explicit_seeds`, else derived from `seed` and each station's index."""
        if self.explicit_seeds is not None:
            return self.explicit_seeds
        if self.seed is None:
            raise ValueError("stations have no seed yet: give seed= or explicit_seeds=, "
                             "or run them with velmora.simulate")
        return station_seeds(self.seed, np.arange(len(self)))

    def with_seed(self, seed: int) -> Stations:
        """These stations with their seeds fixed from `seed` (unchanged when they already have
        a seed or explicit seeds)."""
        if self.explicit_seeds is not None or self.seed is not None:
            return self
        return Stations(self.latitude_deg, self.longitude_deg, self.ids, self.kappa_s,
                        self.q_frequency_exponent, seed=seed, vs30_m_s=self.vs30_m_s)

    def subset(self, index: Any) -> Stations:
        """The stations at `index` (a slice, integer array or boolean mask), keeping the seeds
        they have in the full set."""
        idx = np.arange(len(self))[index]
        seeds = self.seeds if (self.seed is not None or self.explicit_seeds is not None) else None
        return Stations(self.latitude_deg[idx], self.longitude_deg[idx], tuple(self.ids[i] for i in idx),
                        self.kappa_s[idx], self.q_frequency_exponent[idx],
                        explicit_seeds=None if seeds is None else seeds[idx], vs30_m_s=self.vs30_m_s[idx])

    def engine_arrays(self, seed: int | None = None) -> dict[str, np.ndarray]:
        """The five keyword arrays of `_velmora.Simulator.run_stations` (float32 / uint64,
        C-contiguous), seeds from `seed` when the stations have none."""
        stations = self if seed is None else self.with_seed(seed)
        return {
            "latitude_deg": np.ascontiguousarray(self.latitude_deg, np.float32),
            "longitude_deg": np.ascontiguousarray(self.longitude_deg, np.float32),
            "station_seed": np.ascontiguousarray(stations.seeds, np.uint64),
            "kappa_s": np.ascontiguousarray(self.kappa_s, np.float32),
            "q_frequency_exponent": np.ascontiguousarray(self.q_frequency_exponent, np.float32),
        }

    # -- constructors ------------------------------------------------------------------------

    @classmethod
    def grid(cls, latitude_range_deg: tuple[float, float], longitude_range_deg: tuple[float, float],
             shape: tuple[int, int], **kwargs: Any) -> Stations:
        """A regular grid of `shape` = (n_latitude, n_longitude) points spanning the two ranges
        (degrees, ends included), rows south to north. Other keywords as in the class."""
        n_lat, n_lon = (int(x) for x in shape)
        if n_lat < 1 or n_lon < 1:
            raise ValueError(f"stations: grid shape must be at least (1, 1); got {shape}")
        lat, lon = np.meshgrid(np.linspace(*latitude_range_deg, n_lat), np.linspace(*longitude_range_deg, n_lon),
                               indexing="ij")
        return cls(lat.ravel(), lon.ravel(), **kwargs)

    @classmethod
    def rings(cls, fault: Fault, distances_km: npt.ArrayLike, azimuths_deg: npt.ArrayLike, *,
              metric: str = "rjb", **kwargs: Any) -> Stations:
        """Stations at every (distance, azimuth) pair around a fault.

        Parameters
        ----------
        fault:
            The fault.
        distances_km:
            Distances (km): Joyner-Boore distances for `metric` "rjb" (the default; rays start
            at the centre of the surface projection and the station is placed where Rjb reaches
            the distance, so 0 puts it above the fault), epicentral distances for "epicentral".
        azimuths_deg:
            Directions, clockwise from north (degrees).
        **kwargs:
            As in the class; ids default to "R{distance}A{azimuth}".
        """
        dist = np.asarray(distances_km, np.float64).ravel()
        azi = np.asarray(azimuths_deg, np.float64).ravel()
        if not (np.isfinite(dist).all() and (dist >= 0).all() and np.isfinite(azi).all()):
            raise ValueError("stations: ring distances must be finite and non-negative, azimuths finite")
        dd, aa = (x.ravel() for x in np.meshgrid(dist, azi, indexing="ij"))
        corners, frame = fault_corners_km(fault)
        if metric == "epicentral":
            centre = np.zeros(2)
        elif metric == "rjb":
            centre = corners[:, :2].mean(axis=0)
        else:
            raise ValueError(f"stations: metric must be 'rjb' or 'epicentral'; got {metric!r}")
        ue, un = np.sin(np.radians(aa)), np.cos(np.radians(aa))
        if metric == "epicentral":
            r = dd
        else:
            def rjb_at(r: np.ndarray) -> np.ndarray:
                lat, lon = frame.to_deg(centre[0] + r * ue, centre[1] + r * un)
                return distances(fault, lat, lon).rjb_km

            reach = float(np.ptp(corners[:, :2], axis=0).max()) + 1.0
            lo, hi = np.zeros_like(dd), dd + reach
            for _ in range(60):
                mid = (lo + hi) / 2
                below = rjb_at(mid) < dd
                lo, hi = np.where(below, mid, lo), np.where(below, hi, mid)
            r = np.where(dd == 0, 0.0, hi)
        lat, lon = frame.to_deg(centre[0] + r * ue, centre[1] + r * un)
        kwargs.setdefault("ids", tuple(f"R{d:g}A{a:g}" for d, a in zip(dd, aa, strict=True)))
        return cls(lat, lon, **kwargs)

    @classmethod
    def from_csv(cls, path: str | Path, **kwargs: Any) -> Stations:
        """Stations from a CSV file with a header line, or an FDSN station text export.

        Columns (names in any case): `id` (or `station`; optional), `latitude_deg` (or `lat`,
        `latitude`), `longitude_deg` (or `lon`, `longitude`), and optionally `kappa_s`,
        `q_frequency_exponent`, `vs30_m_s` (or `vs30`) and `seed` (uint64 seeds, all or none).
        With a `network` (or `net`) column the ids are NET.STA, with a `location` column too
        NET.STA.LOC (an empty location is left out). Missing optional columns take the class
        defaults (or `kwargs`); an empty `vs30_m_s` or `kappa_s` cell is a station without one
        (NaN, see the class).

        The columns network exports carry besides (elevation, depth, site name, start and end
        times, channel, azimuth, dip, sample rate, ...) are ignored; any other unknown column is
        ignored with a warning naming it. Rows repeating an id at the same coordinates (one row
        per channel, or per epoch, in exports) count once.

        FDSN station text (pipe-separated, header line starting with "#", as web services
        export ``format=text``) is read the same way.
        """
        path = Path(path)
        try:
            text = read_text_bounded(path, MAX_STATION_TABLE_BYTES, "station table")
        except OSError as exc:
            raise ValueError(f"cannot read stations {path}: {exc.strerror or exc}") from None
        lines = [line for line in text.splitlines() if line.strip()]
        if lines and lines[0].lstrip().startswith("#") and "|" in lines[0]:
            # FDSN station text: the header is the first line, after its "#".
            rows = [[v.strip() for v in r] for r in csv.reader([lines[0].lstrip()[1:]] + lines[1:], delimiter="|")]
        else:
            rows = [r for r in csv.reader(lines) if r and not r[0].lstrip().startswith("#")]
        if not rows:
            raise ValueError(f"{path}: empty station file")
        header = [h.strip().lower() for h in rows[0]]
        aliases = {"lat": "latitude_deg", "latitude": "latitude_deg", "lon": "longitude_deg",
                   "longitude": "longitude_deg", "station": "id", "kappa": "kappa_s", "net": "network",
                   "loc": "location", "vs30": "vs30_m_s"}
        header = [aliases.get(h, h) for h in header]
        known = {"id", "latitude_deg", "longitude_deg", "kappa_s", "q_frequency_exponent", "seed", "network",
                 "location", "vs30_m_s"}
        unknown = [h for h in header if h not in known and h not in cls.EXPORT_COLUMNS]
        if unknown:
            warnings.warn(f"{path}: ignored column(s) {', '.join(repr(h) for h in unknown)}; the columns read are "
                          f"{', '.join(sorted(known))}", stacklevel=2)
        for needed in ("latitude_deg", "longitude_deg"):
            if needed not in header:
                raise ValueError(f"{path}: missing column {needed!r}")
        cols: dict[str, list[str]] = {h: [] for h in header if h in known}
        for k, row in enumerate(rows[1:], start=2):
            if len(row) != len(header):
                raise ValueError(f"{path}: line {k} has {len(row)} values, the header {len(header)}")
            for h, v in zip(header, row, strict=True):
                if h in cols:
                    cols[h].append(v.strip())
        if "network" in cols and "id" in cols:
            loc = cols.get("location", [""] * len(cols["id"]))
            cols["id"] = [".".join(p for p in (n, s, lo) if p) if lo else f"{n}.{s}"
                          for n, s, lo in zip(cols["network"], cols["id"], loc, strict=True)]
        if "id" in cols:
            # One row per channel or epoch of a station at one place: keep the first.
            seen: set[tuple[str, str, str]] = set()
            keep = []
            for k, key in enumerate(zip(cols["id"], cols["latitude_deg"], cols["longitude_deg"], strict=True)):
                if key not in seen:
                    seen.add(key)
                    keep.append(k)
            cols = {h: [v[k] for k in keep] for h, v in cols.items()}

        def numbers(name: str, *, blank: bool = False) -> list[float]:
            out = []
            for k, v in enumerate(cols[name], start=2):
                if blank and not v:
                    out.append(np.nan)
                    continue
                try:
                    out.append(float(v))
                except ValueError:
                    raise ValueError(f"{path}: line {k}: {name} {v!r} is not a number") from None
            return out

        kw: dict[str, Any] = dict(kwargs)
        if "id" in cols:
            kw["ids"] = tuple(cols["id"])
        for name in ("kappa_s", "q_frequency_exponent", "vs30_m_s"):
            if name in cols:
                kw[name] = numbers(name, blank=name != "q_frequency_exponent")
        if "seed" in cols:
            try:
                kw["explicit_seeds"] = np.array([int(v) for v in cols["seed"]], dtype=np.uint64)
            except (ValueError, OverflowError):
                raise ValueError(f"{path}: seeds must be integers in [0, 2^64)") from None
        try:
            return cls(np.asarray(numbers("latitude_deg")), np.asarray(numbers("longitude_deg")), **kw)
        except ValueError as exc:
            raise ValueError(f"{path}: {exc}") from None

    def to_csv(self, path: str | Path) -> None:
        """Write the stations (with resolved seeds when they have any) as CSV."""
        has_seeds = self.seed is not None or self.explicit_seeds is not None
        has_vs30 = not np.isnan(self.vs30_m_s).all()
        with Path(path).open("w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["id", "latitude_deg", "longitude_deg", "kappa_s", "q_frequency_exponent"]
                       + (["vs30_m_s"] if has_vs30 else []) + (["seed"] if has_seeds else []))
            seeds = self.seeds if has_seeds else None
            for i in range(len(self)):
                row = [self.ids[i], repr(float(self.latitude_deg[i])), repr(float(self.longitude_deg[i])),
                       repr(float(self.kappa_s[i])), repr(float(self.q_frequency_exponent[i]))]
                if has_vs30:
                    row.append("" if np.isnan(self.vs30_m_s[i]) else repr(float(self.vs30_m_s[i])))
                w.writerow(row + ([str(int(seeds[i]))] if seeds is not None else []))

    # -- station metadata of networks ----------------------------------------------------------

    #: Columns of network station exports that `from_csv` ignores without a warning.
    EXPORT_COLUMNS = frozenset({
        "elevation", "elevation_m", "depth", "depth_m", "sitename", "site_name", "site", "name", "description",
        "starttime", "endtime", "start_time", "end_time", "start", "end", "channel", "azimuth", "dip",
        "sensordescription", "scale", "scalefreq", "scaleunits", "samplerate", "sample_rate"})

    @classmethod
    def from_inventory(cls, inventory: Any, *, time: Any = None, **kwargs: Any) -> Stations:
        """Stations from an ObsPy `Inventory` (StationXML), one per network and station code.

        Parameters
        ----------
        inventory:
            An `obspy.Inventory` at station or channel level.
        time:
            Keep only station epochs active at this time (anything `obspy.UTCDateTime` takes).
            Default None: every epoch; a station listed in several epochs takes the coordinates
            of the one that starts last.
        **kwargs:
            As in the class.

        Ids are NET.STA, or the velmora id of stations velmora wrote (its `station_id` extra
        item, else its description "velmora station id ..."). From velmora's own StationXML,
        kappa_s, q_frequency_exponent and the seeds come back too (unless given in `kwargs`).
        Elevations are not kept: records are computed at the free surface.
        """
        obspy = require("obspy", "reading stations from StationXML")
        when = None if time is None else obspy.UTCDateTime(time)
        chosen: dict[str, Any] = {}
        for network in inventory:
            for station in network:
                if when is not None and not station.is_active(time=when):
                    continue
                extra = getattr(station, "extra", None) or {}
                if "station_id" in extra:
                    sid = str(extra["station_id"]["value"])
                elif (station.description or "").startswith(cls._VELMORA_DESCRIPTION):
                    sid = station.description[len(cls._VELMORA_DESCRIPTION):]
                else:
                    sid = f"{network.code}.{station.code}"
                start = station.start_date or obspy.UTCDateTime(0)
                if sid not in chosen or start >= (chosen[sid].start_date or obspy.UTCDateTime(0)):
                    chosen[sid] = station
        if not chosen:
            raise ValueError("the inventory holds no stations" + (f" active at {when}" if when else "")
                             + ": check its networks or the time")
        ids = tuple(chosen)
        stations = list(chosen.values())
        kw: dict[str, Any] = {"ids": ids}
        extras = [getattr(s, "extra", None) or {} for s in stations]
        for name, key in (("kappa_s", "kappa_s"), ("q_frequency_exponent", "q_frequency_exponent"),
                          ("explicit_seeds", "seed")):
            if all(key in e for e in extras):
                values = [e[key]["value"] for e in extras]
                kw[name] = (np.array([int(v) for v in values], dtype=np.uint64) if name == "explicit_seeds"
                            else [float(v) for v in values])
        kw.update(kwargs)
        return cls(np.array([s.latitude for s in stations], np.float64),
                   np.array([s.longitude for s in stations], np.float64), **kw)

    #: How velmora's StationXML describes its stations (followed by the id).
    _VELMORA_DESCRIPTION = "velmora station id "

    @classmethod
    def from_stationxml(cls, path: str | Path, *, time: Any = None, **kwargs: Any) -> Stations:
        """Stations from a StationXML file (see `from_inventory` for `time`, ids and kwargs)."""
        obspy = require("obspy", "reading stations from StationXML")
        path = Path(path)
        if not path.exists():
            raise ValueError(f"no such StationXML file: {path}")
        return cls.from_inventory(obspy.read_inventory(str(path), format="STATIONXML"), time=time, **kwargs)
