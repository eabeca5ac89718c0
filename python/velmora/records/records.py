"""Simulated records with everything needed to use them: time axis, stations, distances,
the scenario and its provenance."""

from __future__ import annotations

import dataclasses
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np

from ..model.stations import Stations
from ..scenario import Scenario
from . import io
from .fields import COMPONENTS, STATION_FIELDS

if TYPE_CHECKING:
    import obspy
    import pandas

@dataclass(frozen=True, eq=False)
class Records:
    """Three-component acceleration records of a set of stations.

    Attributes
    ----------
    acceleration_cm_s2:
        float32 array (3, n_station, n_time): ground acceleration (cm/s^2); axis 0 the
        components E090 (east), N000 (north), vertical (up), axis 1 the stations in order,
        axis 2 time, sample k at `time_s[k]` = k x `dt_s` after the origin time.
    dt_s:
        Sample interval (s).
    station_ids:
        Station names.
    latitude_deg, longitude_deg:
        Station coordinates (degrees).
    seeds:
        uint64 seed of each station's random streams.
    kappa_s, q_frequency_exponent:
        Each station's kappa (s) and Q(f) exponent.
    epicentral_km, hypocentral_km, rrup_km, rjb_km, rx_km:
        Distances to the fault (km), computed as described in `velmora.geometry.distances`.
    scenario:
        The scenario (with its record length set).
    fingerprint:
        The scenario's fingerprint.
    velmora_version:
        Version of the package that made the records.
    components:
        ("E090", "N000", "vertical").
    """

    acceleration_cm_s2: np.ndarray
    dt_s: float
    station_ids: tuple[str, ...]
    latitude_deg: np.ndarray
    longitude_deg: np.ndarray
    seeds: np.ndarray
    kappa_s: np.ndarray
    q_frequency_exponent: np.ndarray
    epicentral_km: np.ndarray
    hypocentral_km: np.ndarray
    rrup_km: np.ndarray
    rjb_km: np.ndarray
    rx_km: np.ndarray
    scenario: Scenario
    fingerprint: str
    velmora_version: str
    components: tuple[str, ...] = COMPONENTS
    processing: tuple[str, ...] = ()

    def __post_init__(self) -> None:
        acc = self.acceleration_cm_s2
        if acc.dtype != np.float32 or acc.ndim != 3 or acc.shape[0] != 3:
            raise ValueError(f"acceleration_cm_s2 must be float32 shaped (3, n_station, n_time); "
                             f"got {acc.dtype} {acc.shape}")
        n = acc.shape[1]
        object.__setattr__(self, "station_ids", tuple(str(s) for s in self.station_ids))
        if len(self.station_ids) != n:
            raise ValueError(f"{len(self.station_ids)} station ids for {n} stations")
        for name, dtype in STATION_FIELDS.items():
            arr: np.ndarray = np.asarray(getattr(self, name), dtype=dtype)
            if arr.shape != (n,):
                raise ValueError(f"{name} must hold one value per station ({n}); got shape {arr.shape}")
            object.__setattr__(self, name, arr)
        object.__setattr__(self, "dt_s", float(self.dt_s))
        object.__setattr__(self, "components", tuple(self.components))
        object.__setattr__(self, "processing", tuple(str(p) for p in self.processing))

    # -- shape and axes ----------------------------------------------------------------------

    @property
    def n_station(self) -> int:
        """Number of stations."""
        return int(self.acceleration_cm_s2.shape[1])

    @property
    def n_time(self) -> int:
        """Samples per record."""
        return int(self.acceleration_cm_s2.shape[2])

    @property
    def time_s(self) -> np.ndarray:
        """Time of each sample after the origin time (s), float64."""
        return np.arange(self.n_time) * self.dt_s

    @property
    def origin_time(self) -> str:
        """The scenario's origin time (ISO 8601 UTC): the time of sample 0."""
        return self.scenario.origin_time

    @property
    def stations(self) -> Stations:
        """The stations, with their seeds, as a `velmora.Stations`."""
        return Stations(self.latitude_deg, self.longitude_deg, self.station_ids, self.kappa_s,
                        self.q_frequency_exponent, explicit_seeds=self.seeds)

    def __len__(self) -> int:
        return self.n_station

    def __repr__(self) -> str:
        return (f"Records({self.n_station} stations x {self.n_time} samples at {self.dt_s} s, "
                f"Mw {self.scenario.moment_magnitude:.2f}, fingerprint {self.fingerprint[:12]})")

    def subset(self, index: Any) -> Records:
        """The records of the stations at `index` (slice, integer array or boolean mask)."""
        idx = np.arange(self.n_station)[index]
        changes: dict[str, Any] = {name: getattr(self, name)[idx] for name in STATION_FIELDS}
        changes["station_ids"] = tuple(self.station_ids[i] for i in idx)
        changes["acceleration_cm_s2"] = np.ascontiguousarray(self.acceleration_cm_s2[:, idx])
        return dataclasses.replace(self, **changes)

    @classmethod
    def concatenate(cls, parts: list[Records]) -> Records:
        """One `Records` of the stations of several, in order; every part must come from the
        same scenario (fingerprint), sample interval, record length, package version and
        processing."""
        if not parts:
            raise ValueError("nothing to concatenate")
        first = parts[0]
        for p in parts[1:]:
            if (p.fingerprint, p.dt_s, p.n_time, p.velmora_version, p.processing) != (
                    first.fingerprint, first.dt_s, first.n_time, first.velmora_version, first.processing):
                raise ValueError("records of different scenarios, sampling, lengths, versions or processing cannot "
                                 "be concatenated")
        changes: dict[str, Any] = {name: np.concatenate([getattr(p, name) for p in parts]) for name in STATION_FIELDS}
        changes["station_ids"] = tuple(i for p in parts for i in p.station_ids)
        changes["acceleration_cm_s2"] = np.concatenate([p.acceleration_cm_s2 for p in parts], axis=1)
        return dataclasses.replace(first, **changes)

    def equals(self, other: object) -> bool:
        """True when both hold identical bytes and metadata."""
        if not isinstance(other, Records):
            return False
        same = (
            self.acceleration_cm_s2.shape == other.acceleration_cm_s2.shape
            and self.acceleration_cm_s2.tobytes() == other.acceleration_cm_s2.tobytes()
            and self.dt_s == other.dt_s
            and self.station_ids == other.station_ids
            and self.scenario == other.scenario
            and self.fingerprint == other.fingerprint
            and self.velmora_version == other.velmora_version
            and self.components == other.components
            and self.processing == other.processing
        )
        return same and all(
            getattr(self, n).tobytes() == getattr(other, n).tobytes() for n in STATION_FIELDS)

    __eq__ = equals
    __hash__ = None  # type: ignore[assignment]

    # -- measures ------------------------------------------------------------------------------

    def intensity_measures(self, **kwargs: Any) -> pandas.DataFrame:
        """Intensity measures of every station, one row per station (a pandas.DataFrame; needs
        the `measures` extra): `velmora.measures.intensity_measures(self, **kwargs)`.

        Keywords (see there): periods_s (extra oscillator periods in s, added to the 100
        standard periods 0.01-10 s unless standard_periods=False), damping (fraction of
        critical, default 0.05), fourier (add Fourier amplitude spectra in cm/s, default
        False), smoothing_bandwidth (Konno-Ohmachi b for them, default None: unsmoothed),
        threads (default every core). Units are in the column names: PGA and PSA in cm/s²,
        PGV in cm/s, PGD in cm, Arias intensity in m/s, durations in s; the station ids,
        coordinates and distances lead the table."""
        from ..measures import intensity_measures

        return intensity_measures(self, **kwargs)

    def report(self, path: str | Path, **kwargs: Any) -> Path:
        """Write one self-contained HTML page about these records (map, waveforms, measures and
        spectra against the NGA-West2 models, residuals, durations, scatter); returns its path.
        Keywords as `velmora.report.write_report` (needs the `plot` and `compare` extras)."""
        # The report belongs to the analysis layer, loaded at call time only.
        from ..analysis.report import write_report

        return write_report(self, path, **kwargs)

    # -- files ---------------------------------------------------------------------------------

    def save(self, path: str | Path, format: str | None = None) -> Path:
        """Save to `path`, written whole or not at all; returns the path written.

        Formats (default from the suffix): "hdf5" (.h5; needs h5py), "npz" (.npz plus a .json
        beside it), "asdf" (.asdf with StationXML and QuakeML; needs pyasdf), "mseed" (.mseed,
        with NAME.xml StationXML and NAME.quakeml beside it), "sac" (a folder, samples in nm/s²
        as SAC defines IACC), "at2" (a folder of PEER AT2 files in g). `Records.load` reads
        hdf5, npz and asdf back identically; the others are read with ObsPy or `read_at2`."""
        return io.save(self, Path(path), format)

    @classmethod
    def load(cls, path: str | Path) -> Records:
        """Records saved by `save` (format from the suffix)."""
        return cls(**io.load(Path(path)))

    def to_obspy(self) -> obspy.Stream:
        """An ObsPy `Stream` of 3 x n_station traces (see `velmora.records.io.obspy.to_stream`)."""
        return io.obspy.to_stream(self)

    def write_at2(self, directory: str | Path, stations: Any = None) -> list[Path]:
        """PEER AT2 files (acceleration in g), one per station and component, into
        `directory` (see `velmora.records.io.peer.write_at2`). `stations`: indices or ids
        (default all). Returns the paths written."""
        return io.peer.write_at2(self, Path(directory), stations)
