"""Broadband records: velmora's high frequencies joined to deterministic low-frequency synthetics.

Finite-difference and wavenumber-integration codes compute the long periods of a rupture well and
the short ones not at all; velmora's stochastic records are the opposite. `merge` keeps each
below / above a crossover frequency (default 1 Hz)::

    import velmora.broadband
    result = velmora.broadband.merge(records, "lowfreq/*.sac", units="m/s")
    result.records                # a velmora.Records like any other, broadband
    result.processing             # ("broadband: low-frequency ... below 1 Hz ...",)

Low-frequency input
-------------------
One of:

- an ObsPy ``Stream`` (or ``Trace``);
- a file, a folder of files, a glob pattern or a list of those: MiniSEED, SAC or anything else
  ``obspy.read`` reads, and ASDF (``.h5``, ``.hdf5``, ``.asdf``; needs pyasdf);
- a mapping of station id to `LowFrequencyRecord`: arrays with their own sampling interval,
  start time, component codes and units.

Traces belong to the record's station whose id, or whose SEED station code in
`velmora.records.io.stationxml.seed_codes`, is the trace's station code (or whose id is in
``stats.velmora.station_id``, as in records written by velmora). Network and location are not
used. Input stations that match no record are listed in `MergeResult.unmatched`; a record
station without input is refused.

Units: acceleration in ``"cm/s^2"`` or ``"m/s^2"``, or velocity in ``"cm/s"`` or ``"m/s"``,
which is differentiated (fourth-order central differences on the record's sampling, error
(ω·dt)⁴/30: 1.3e-4 at 2 Hz and 0.02 s). Traces written by velmora carry their units; for other
traces pass ``units``.

Orientation (SEED Reference Manual 2.4, Appendix A): codes E, N and Z, or 1 and 2 with the
azimuths given. Azimuths (clockwise from north) and dips (down from horizontal; -90 is up) come
from ``inventory`` (an ObsPy Inventory; ASDF files supply their StationXML), else from SAC
headers ``cmpaz`` / ``cmpinc``, else from `LowFrequencyRecord`. An E or N component must lie
within `ORIENTATION_TOLERANCE_DEG` of east or north (or of west or south: a reversed sensor, SEED
convention), Z within it of vertical (dip -90, or +90 reversed), horizontals within it of
horizontal and of each other's perpendicular; the horizontals are then rotated to east and north
with their actual azimuths. R/T, 3 and other codes are refused: rotate to Z/N/E or Z/1/2 first.

Alignment: sample k of a series is at its start time + k·dt, start times counted from the
scenario's origin time (``Trace.stats.starttime`` minus `Records.origin_time`, or
`LowFrequencyRecord.start_s`). The series is resampled to the record's interval by polyphase
filtering (``scipy.signal.resample_poly``; the ratio of the intervals must be p/q with p and q
at most `MAX_RESAMPLING_FACTOR`), shifted by any fraction of a sample by band-limited (Fourier)
interpolation and cut to the record. It must cover the record, from the origin time to the last
sample, within half a sample; with ``pad=True`` the uncovered part is taken as zero instead.

Filters
-------
The two are weighted in frequency with zero-phase (real, non-negative) gains G_lp, G_hp built on
the Butterworth magnitude of order n (default 4), x = f / f_c:

``"power"`` (default)
    G_lp = 1/sqrt(1 + x^2n), G_hp = x^n/sqrt(1 + x^2n): the magnitudes of the Butterworth low-
    and high-pass, applied without phase. G_lp² + G_hp² = 1 at every frequency, so the sum of
    two *independent* inputs keeps the mean of their power spectra: no notch at the crossover.
    Near 1 Hz a stochastic record's random phases are unrelated to a deterministic synthetic's,
    which makes this the right choice for velmora's records. Two *coherent* inputs (the same
    motion in both) add to G_lp + G_hp ≤ √2 times it, √2 at f_c.
``"amplitude"``
    G_lp = 1/(1 + x^2n), G_hp = x^2n/(1 + x^2n): what a forward-backward (filtfilt) Butterworth
    pair gives. G_lp + G_hp = 1, so a coherent input passes unchanged, but two independent inputs
    lose half their power at f_c (amplitude × 1/√2). For inputs that agree in phase across the
    crossover, e.g. two renderings of one deterministic model.

Both are applied by FFT over the record padded with zeros (at least `PAD_CROSSOVER_PERIODS`
crossover periods, and at least the record's length), so the filters' two-sided impulse
responses do not wrap around. The output is float32 acceleration in cm/s², with every other
field of the input `Records` unchanged.
"""

from __future__ import annotations

import dataclasses
import glob
import math
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass
from fractions import Fraction
from os import PathLike
from pathlib import Path
from typing import TYPE_CHECKING, Any, Literal, NamedTuple, get_args

import numpy as np

from ._optional import require
from .records import Records
from .records.io.stationxml import seed_codes

if TYPE_CHECKING:
    import obspy

__all__ = [
    "DEFAULT_CROSSOVER_HZ",
    "DEFAULT_FILTER",
    "DEFAULT_ORDER",
    "FILTERS",
    "UNITS",
    "Crossover",
    "LowFrequencyRecord",
    "MergeResult",
    "crossover_gains",
    "merge",
]

Filter = Literal["power", "amplitude"]
#: The complementary filter pairs (see the module notes).
FILTERS: tuple[str, ...] = get_args(Filter)

#: Crossover frequency (Hz): where deterministic low-frequency synthetics of crustal models
#: usually stop being reliable and stochastic records start to be.
DEFAULT_CROSSOVER_HZ = 1.0
#: Butterworth order of the crossover filters: 24 dB per octave for the "power" pair.
DEFAULT_ORDER = 4
#: The complementary pair for independent inputs (see the module notes).
DEFAULT_FILTER: Filter = "power"

#: Largest Butterworth order accepted: beyond it the filters ring for tens of periods.
MAX_ORDER = 16
#: Largest deviation (degrees) of an E/N/Z component from east/north/vertical, of a horizontal
#: from horizontal, and of two horizontals from perpendicular: the limit below which SEED names
#: components N, E, Z (SEED Reference Manual 2.4, Appendix A).
ORIENTATION_TOLERANCE_DEG = 5.0
#: Largest up or down factor of the polyphase resampling; beyond it the filter gets impractically
#: long and the sampling intervals are better brought to a simple ratio first.
MAX_RESAMPLING_FACTOR = 1000
#: Relative difference within which the ratio of two sampling intervals counts as p/q.
RATIO_RELATIVE_TOLERANCE = 1e-9
#: Zero padding of the filtering FFT in crossover periods: beyond it the impulse responses of
#: the pairs have decayed to below 1e-9 of their peaks (order 16; 1e-12 for order 4), so nothing
#: wraps around.
PAD_CROSSOVER_PERIODS = 32.0
#: The crossover must lie at most at this fraction of either input's Nyquist frequency, so that
#: both inputs hold the whole transition band (the order-4 low-pass still passes 6 % at 2 f_c).
MAX_CROSSOVER_OVER_NYQUIST = 0.5
#: Fractional sample shifts smaller than this (in samples) are not applied.
SHIFT_TOLERANCE_SAMPLES = 1e-6

#: Accepted units: factor to cm/s² (or cm/s) and whether the series is velocity.
UNITS: dict[str, tuple[float, bool]] = {
    "cm/s^2": (1.0, False),
    "m/s^2": (100.0, False),
    "cm/s": (1.0, True),
    "m/s": (100.0, True),
    "nm/s^2": (1e-7, False),
}
#: SAC's code of IDEP for acceleration, which SAC defines in nm/s².
_SAC_IACC = 8
#: Other spellings of the accepted units.
_UNIT_ALIASES = {"cm/s2": "cm/s^2", "cm/s**2": "cm/s^2", "cm/s²": "cm/s^2", "m/s2": "m/s^2",
                 "m/s**2": "m/s^2", "m/s²": "m/s^2"}
#: Nominal azimuth (degrees clockwise from north) of the horizontal SEED orientation codes.
_NOMINAL_AZIMUTH_DEG = {"E": 90.0, "N": 0.0}
#: Suffixes read as ASDF files.
_ASDF_SUFFIXES = (".h5", ".hdf5", ".asdf")
#: Coefficients of the fourth-order central first difference over samples k-2 ... k+2
#: (Fornberg 1988, Math. Comp. 51(184), Table 1), to be divided by dt.
_DIFFERENCE_4 = np.array([1.0, -8.0, 0.0, 8.0, -1.0]) / 12.0


@dataclass(frozen=True)
class LowFrequencyRecord:
    """Low-frequency synthetics of one station as arrays.

    Attributes
    ----------
    data:
        Array (n_component, n_time): one row per entry of `components`.
    dt_s:
        Sample interval (s).
    units:
        One of `UNITS`: "cm/s^2", "m/s^2" (acceleration), "cm/s", "m/s" (velocity).
    start_s:
        Time of sample 0 after the scenario's origin time (s); negative when it starts before.
        Default 0.
    components:
        SEED orientation code of each row: E, N, Z, or 1, 2 with `azimuth_deg`.
        Default ("E", "N", "Z").
    azimuth_deg:
        Azimuth of each row's positive direction (degrees clockwise from north; None where
        unknown). Needed for 1 and 2; checked for E and N. Default None: none known.
    dip_deg:
        Dip of each row (degrees down from horizontal: -90 up, +90 down; None where unknown).
        Default None: horizontal for E, N, 1, 2 and up for Z.
    """

    data: np.ndarray
    dt_s: float
    units: str
    start_s: float = 0.0
    components: tuple[str, ...] = ("E", "N", "Z")
    azimuth_deg: tuple[float | None, ...] | None = None
    dip_deg: tuple[float | None, ...] | None = None


@dataclass(frozen=True)
class Crossover:
    """The crossover of a merge: frequency (Hz), complementary filter pair and Butterworth order."""

    frequency_hz: float
    filter: Filter
    order: int

    def describe(self) -> str:
        """One line for a record's processing history."""
        rule = "|G_lp|^2 + |G_hp|^2 = 1" if self.filter == "power" else "G_lp + G_hp = 1"
        return (f"broadband: low-frequency synthetics below {self.frequency_hz:g} Hz, velmora above; "
                f"zero-phase Butterworth order {self.order}, {self.filter}-complementary ({rule})")


class MergeResult(NamedTuple):
    """What `merge` returns.

    Attributes
    ----------
    records:
        The broadband records: the input `Records` with its acceleration replaced.
    processing:
        Lines describing what was done, oldest first (the crossover and its filters).
    crossover:
        The crossover as data.
    unmatched:
        Station codes of the low-frequency input that matched no record station (ignored).
    """

    records: Records
    processing: tuple[str, ...]
    crossover: Crossover
    unmatched: tuple[str, ...]


@dataclass(frozen=True)
class _Channel:
    """One low-frequency component of one station, as given."""

    label: str
    code: str
    data: np.ndarray
    dt_s: float
    start_s: float
    units: str
    azimuth_deg: float | None
    dip_deg: float | None


LowFrequencyInput = Any
"""ObsPy Stream or Trace, path(s), or a mapping of station id to `LowFrequencyRecord`."""


# -- the filters -------------------------------------------------------------------------------


def crossover_gains(frequency_hz: Any, crossover_hz: float = DEFAULT_CROSSOVER_HZ,
                    filter: Filter = DEFAULT_FILTER, order: int = DEFAULT_ORDER) -> tuple[np.ndarray, np.ndarray]:
    """The zero-phase gains (G_lp, G_hp) of the crossover filters at `frequency_hz`.

    Parameters
    ----------
    frequency_hz:
        Frequencies (Hz), any shape; the gains are even in frequency.
    crossover_hz:
        Crossover frequency f_c (Hz), default 1.
    filter:
        "power" (G_lp² + G_hp² = 1) or "amplitude" (G_lp + G_hp = 1); default "power".
    order:
        Butterworth order n, default 4.

    Returns
    -------
    Two float64 arrays shaped like `frequency_hz`: the low-pass and high-pass gains.
    """
    crossover = _crossover(crossover_hz, filter, order)
    x = np.abs(np.asarray(frequency_hz, dtype=np.float64)) / crossover.frequency_hz
    # x^(2n) overflows only far beyond any record's Nyquist frequency; the limits are then exact.
    with np.errstate(over="ignore"):
        xn = x**crossover.order
        x2n = xn * xn
    if crossover.filter == "power":
        low = 1.0 / np.sqrt(1.0 + x2n)
        high = np.where(np.isinf(x2n), 1.0, xn * low)
    else:
        low = 1.0 / (1.0 + x2n)
        high = np.where(np.isinf(x2n), 1.0, x2n * low)
    return low, high


def _crossover(crossover_hz: Any, filter: Any, order: Any) -> Crossover:
    f = float(crossover_hz)
    if not (math.isfinite(f) and f > 0.0):
        raise ValueError(f"crossover_hz must be a positive frequency in Hz, e.g. 1.0; got {crossover_hz!r}")
    if filter not in FILTERS:
        raise ValueError(f"filter must be one of {', '.join(FILTERS)}; got {filter!r}")
    if isinstance(order, bool) or not isinstance(order, (int, np.integer)) or not 1 <= order <= MAX_ORDER:
        raise ValueError(f"order must be a whole number from 1 to {MAX_ORDER}, e.g. 4; got {order!r}")
    return Crossover(f, filter, int(order))


# -- merging -----------------------------------------------------------------------------------


def merge(records: Records, low_frequency: LowFrequencyInput, crossover_hz: float = DEFAULT_CROSSOVER_HZ, *,
          filter: Filter = DEFAULT_FILTER, order: int = DEFAULT_ORDER, units: str | None = None,
          inventory: obspy.Inventory | None = None, asdf_tag: str | None = None,
          pad: bool = False) -> MergeResult:
    """Broadband records: `low_frequency` below the crossover, `records` above it.

    Parameters
    ----------
    records:
        velmora's records (acceleration in cm/s²); their sampling, length, stations and metadata
        are kept.
    low_frequency:
        ObsPy Stream or Trace; a MiniSEED, SAC or ASDF file, a folder, a glob pattern or a list
        of those; or a mapping of station id to `LowFrequencyRecord` (see the module notes).
    crossover_hz:
        Crossover frequency f_c (Hz), default 1. At most half of either input's Nyquist
        frequency.
    filter:
        "power" (default) or "amplitude": the complementary pair (see the module notes).
    order:
        Butterworth order of the pair (1 to 16), default 4.
    units:
        Units of traces that do not carry their own (traces written by velmora do): "cm/s^2",
        "m/s^2", "cm/s" or "m/s". Default None: every trace must carry its units.
    inventory:
        ObsPy Inventory with the orientation (azimuth, dip) of the traces, default None.
    asdf_tag:
        Waveform tag to read from ASDF files, default None: the only tag in the file.
    pad:
        True: take the low-frequency motion as zero where it does not cover the record. Default
        False: such input is refused.

    Returns
    -------
    MergeResult
        (records, processing, crossover, unmatched).

    Raises
    ------
    ValueError
        Input that cannot be aligned (start, length, sampling) or oriented, naming the station
        and component; missing stations or components; bad settings.
    """
    if not isinstance(records, Records):
        raise TypeError(f"records must be a velmora.Records, not {type(records).__name__}")
    crossover = _crossover(crossover_hz, filter, order)
    if units is not None:
        units = _units(units, "units")
    hf_nyquist_hz = 0.5 / records.dt_s
    if crossover.frequency_hz > MAX_CROSSOVER_OVER_NYQUIST * hf_nyquist_hz:
        raise ValueError(f"crossover_hz {crossover.frequency_hz:g} Hz is above half the records' Nyquist "
                         f"frequency ({hf_nyquist_hz:g} Hz); choose a lower crossover")
    by_station, unmatched = _gather(records, low_frequency, units, inventory, asdf_tag)
    missing = [sid for sid in records.station_ids if sid not in by_station]
    if missing:
        shown = ", ".join(repr(s) for s in missing[:5]) + (" ..." if len(missing) > 5 else "")
        raise ValueError(f"no low-frequency input for {len(missing)} of {records.n_station} stations ({shown}); "
                         f"give input for every station, or merge records.subset(...) of those that have it")

    n_time = records.n_time
    pad_samples = max(n_time, math.ceil(PAD_CROSSOVER_PERIODS / (crossover.frequency_hz * records.dt_s)))
    n_fft = _fast_length(n_time + pad_samples)
    low_gain, high_gain = crossover_gains(np.fft.rfftfreq(n_fft, records.dt_s), crossover.frequency_hz,
                                          crossover.filter, crossover.order)
    out = np.empty_like(records.acceleration_cm_s2)
    for i, sid in enumerate(records.station_ids):
        low = _station_motion(sid, by_station[sid], records, crossover, pad)
        high = records.acceleration_cm_s2[:, i].astype(np.float64)
        spectrum = low_gain * np.fft.rfft(low, n_fft) + high_gain * np.fft.rfft(high, n_fft)
        out[:, i] = np.fft.irfft(spectrum, n_fft)[:, :n_time]
    processing = (crossover.describe(),)
    merged = dataclasses.replace(records, acceleration_cm_s2=out, processing=records.processing + processing)
    return MergeResult(merged, processing, crossover, unmatched)


def _fast_length(n: int) -> int:
    """A length of at least n that the FFT handles quickly."""
    scipy_fft = require("scipy.fft", "merging broadband records")
    return int(scipy_fft.next_fast_len(n, real=True))


def _units(value: Any, where: str) -> str:
    text = str(value).strip().replace(" ", "")
    text = _UNIT_ALIASES.get(text, text)
    if text not in UNITS:
        raise ValueError(f"{where}: unknown units {value!r}; give one of {', '.join(UNITS)}")
    return text


# -- gathering the input -----------------------------------------------------------------------


def _gather(records: Records, source: Any, units: str | None, inventory: Any,
            asdf_tag: str | None) -> tuple[dict[str, list[_Channel]], tuple[str, ...]]:
    """The low-frequency channels of each record station, and the input stations matching none."""
    if isinstance(source, Mapping):
        return _from_arrays(records, source)
    if isinstance(source, (str, PathLike)) or (
            isinstance(source, Sequence) and source and all(isinstance(s, (str, PathLike)) for s in source)):
        paths = [source] if isinstance(source, (str, PathLike)) else list(source)
        stream, inventory = _read(paths, inventory, asdf_tag)
        return _from_stream(records, stream, units, inventory)
    obspy = require("obspy", "merging low-frequency ObsPy traces")
    if isinstance(source, obspy.Trace):
        source = obspy.Stream([source])
    if isinstance(source, obspy.Stream):
        return _from_stream(records, source, units, inventory)
    raise TypeError(f"low_frequency must be an ObsPy Stream or Trace, a path or list of paths, or a mapping of "
                    f"station id to LowFrequencyRecord; got {type(source).__name__}")


def _from_arrays(records: Records, source: Mapping[Any, Any]) -> tuple[dict[str, list[_Channel]], tuple[str, ...]]:
    known = set(records.station_ids)
    out: dict[str, list[_Channel]] = {}
    for key, rec in source.items():
        sid = str(key)
        if sid not in known:
            continue
        if not isinstance(rec, LowFrequencyRecord):
            raise TypeError(f"station {sid!r}: low-frequency arrays must be given as a LowFrequencyRecord, "
                            f"not {type(rec).__name__}")
        data = np.asarray(rec.data, dtype=np.float64)
        codes = tuple(str(c).upper() for c in rec.components)
        if data.ndim != 2 or data.shape[0] != len(codes):
            raise ValueError(f"station {sid!r}: data must be shaped (n_component, n_time) with one row per "
                             f"component {codes}; got {data.shape}")
        for name, values in (("azimuth_deg", rec.azimuth_deg), ("dip_deg", rec.dip_deg)):
            if values is not None and len(values) != len(codes):
                raise ValueError(f"station {sid!r}: {name} needs one value (or None) per component {codes}; "
                                 f"got {len(values)}")
        azimuths = _optional_floats(rec.azimuth_deg, len(codes))
        dips = _optional_floats(rec.dip_deg, len(codes))
        unit = _units(rec.units, f"station {sid!r}")
        out[sid] = [_Channel(f"row {k}", code, data[k], float(rec.dt_s), float(rec.start_s), unit, azimuths[k], dips[k])
                    for k, code in enumerate(codes)]
    unmatched = tuple(sorted(str(k) for k in source if str(k) not in known))
    return out, unmatched


def _optional_floats(values: Sequence[float | None] | None, n: int) -> list[float | None]:
    """n values as floats (None where unknown; all None without values)."""
    if values is None:
        return [None] * n
    return [None if v is None else float(v) for v in values]


#: Suffixes of metadata files that velmora writes beside waveforms.
_METADATA_SUFFIXES = (".xml", ".quakeml")


def _read(paths: Iterable[str | PathLike[str]], inventory: Any, asdf_tag: str | None) -> tuple[Any, Any]:
    """One Stream of every file (ASDF files add their StationXML to the inventory)."""
    obspy = require("obspy", "reading low-frequency waveform files")
    stream = obspy.Stream()
    for item in paths:
        path = Path(item)
        if path.is_dir():
            # Station and event metadata written beside waveforms (StationXML, QuakeML) is not
            # waveform data; a StationXML there gives the orientations.
            files = sorted(p for p in path.iterdir() if p.is_file() and p.suffix.lower() not in _METADATA_SUFFIXES)
            for meta in sorted(path.glob("*.xml")):
                part = obspy.read_inventory(str(meta))
                inventory = part if inventory is None else inventory + part
            if not files:
                raise ValueError(f"{path}: the folder holds no files")
        elif path.exists():
            files = [path]
        else:
            files = sorted(Path(p) for p in glob.glob(str(path)))
            if not files:
                raise FileNotFoundError(f"no low-frequency file matches {str(path)!r}")
        for f in files:
            if f.suffix.lower() in _ASDF_SUFFIXES:
                part, part_inventory = _read_asdf(f, asdf_tag)
                stream += part
                if part_inventory is not None:
                    inventory = part_inventory if inventory is None else inventory + part_inventory
            else:
                stream += obspy.read(str(f))
    return stream, inventory


def _read_asdf(path: Path, tag: str | None) -> tuple[Any, Any]:
    """The waveforms of one tag of an ASDF file and the inventory of its stations (or None)."""
    obspy = require("obspy", "reading ASDF files")
    pyasdf = require("pyasdf", "reading ASDF files", extra="asdf")
    stream, inventory = obspy.Stream(), None
    with pyasdf.ASDFDataSet(str(path), mode="r") as ds:
        stations = list(ds.waveforms)
        tags = sorted({t for s in stations for t in s.get_waveform_tags()})
        if tag is None:
            if len(tags) != 1:
                raise ValueError(f"{path.name}: choose a waveform tag with asdf_tag= (the file has "
                                 f"{', '.join(tags) or 'none'})")
            tag = tags[0]
        elif tag not in tags:
            raise ValueError(f"{path.name}: no waveforms tagged {tag!r} (the file has {', '.join(tags) or 'none'})")
        for s in stations:
            if tag in s.get_waveform_tags():
                stream += s[tag]
            if "StationXML" in s.list():
                inventory = s.StationXML if inventory is None else inventory + s.StationXML
    return stream, inventory


def _from_stream(records: Records, stream: Any, units: str | None,
                 inventory: Any) -> tuple[dict[str, list[_Channel]], tuple[str, ...]]:
    obspy = require("obspy", "merging low-frequency ObsPy traces")
    origin = obspy.UTCDateTime(records.origin_time)
    keys: dict[str, str] = {}
    for record_id, codes in zip(records.station_ids, seed_codes(records.station_ids), strict=True):
        keys.setdefault(codes.station, record_id)
        keys[record_id] = record_id
    out: dict[str, list[_Channel]] = {}
    unmatched: set[str] = set()
    for trace in stream:
        st = trace.stats
        own = st.get("velmora", {})
        sid = keys.get(str(own.get("station_id", ""))) or keys.get(st.station)
        if sid is None:
            unmatched.add(st.station)
            continue
        label = trace.id
        if np.ma.isMaskedArray(trace.data):
            raise ValueError(f"station {sid!r}, trace {label}: the trace has gaps (masked samples); fill them "
                             f"first (Stream.merge(fill_value=...))")
        trace_units: str | None = None
        if own.get("units") is not None:
            trace_units = _units(own["units"], f"station {sid!r}, trace {label}")
            if units is not None and units != trace_units:
                raise ValueError(f"station {sid!r}, trace {label}: units={units!r} but the trace says "
                                 f"{trace_units!r}; drop units= or fix the trace")
        elif st.get("_format") == "SAC" and int(st.get("sac", {}).get("idep", 0)) == _SAC_IACC:
            trace_units = "nm/s^2"  # what SAC defines for IDEP = IACC, as velmora writes SAC
        chosen = trace_units or units
        if chosen is None:
            raise ValueError(f"station {sid!r}, trace {label}: the trace does not say its units; pass units= "
                             f"({', '.join(UNITS)})")
        azimuth, dip = _orientation(trace, inventory)
        out.setdefault(sid, []).append(_Channel(
            label, st.channel[-1:].upper(), np.asarray(trace.data, dtype=np.float64), float(st.delta),
            float(st.starttime - origin), chosen, azimuth, dip))
    return out, tuple(sorted(unmatched))


def _orientation(trace: Any, inventory: Any) -> tuple[float | None, float | None]:
    """(azimuth, dip) in degrees of a trace from the inventory, else its SAC header, else None."""
    if inventory is not None:
        try:
            found = inventory.get_orientation(trace.id, trace.stats.starttime)
        except Exception:  # noqa: BLE001 - ObsPy raises a bare Exception for channels it does not know
            found = None
        if found is not None:
            return float(found["azimuth"]), float(found["dip"])
    sac = trace.stats.get("sac", {})
    azimuth = sac.get("cmpaz")
    inclination = sac.get("cmpinc")  # SAC: degrees from vertical up; SEED dip: from horizontal, down
    return (None if azimuth is None else float(azimuth),
            None if inclination is None else float(inclination) - 90.0)


# -- one station ------------------------------------------------------------------------------


def _station_motion(sid: str, channels: list[_Channel], records: Records, crossover: Crossover,
                    pad: bool) -> np.ndarray:
    """The low-frequency motion of one station on the record's samples: (3, n_time) float64
    acceleration in cm/s², east, north, up."""
    where = f"station {sid!r}"
    by_code: dict[str, list[_Channel]] = {}
    for ch in channels:
        by_code.setdefault(ch.code, []).append(ch)
    for code, group in by_code.items():
        if code not in ("E", "N", "Z", "1", "2"):
            raise ValueError(f"{where}, component {code or '?'} ({group[0].label}): only E, N, Z or 1, 2 with "
                             f"azimuths can be merged; rotate to Z/N/E first (e.g. ObsPy Stream.rotate)")
        if len(group) > 1:
            raise ValueError(f"{where}, component {code}: {len(group)} traces ({', '.join(c.label for c in group)}); "
                             f"give one per component (select a channel, or Stream.merge traces split by gaps)")
    horizontal = [c for c in ("E", "N", "1", "2") if c in by_code]
    if "Z" not in by_code or len(horizontal) != 2:
        have = "".join(sorted(by_code))
        need = "Z" if "Z" not in by_code else "two horizontals (E and N, or 1 and 2)"
        raise ValueError(f"{where}: the low-frequency input has components {have or 'none'}; component {need} "
                         f"is missing")
    h1, h2 = (by_code[c][0] for c in horizontal)
    az1, az2 = _horizontal_azimuth(where, h1), _horizontal_azimuth(where, h2)
    between = abs((az1 - az2 + 90.0) % 180.0 - 90.0)
    if abs(between - 90.0) > ORIENTATION_TOLERANCE_DEG:
        raise ValueError(f"{where}, components {h1.code} and {h2.code}: azimuths {az1:g} and {az2:g} degrees are "
                         f"{between:g} degrees apart, not perpendicular within {ORIENTATION_TOLERANCE_DEG:g}; "
                         f"check their orientation")
    vertical = by_code["Z"][0]
    sign = _vertical_sign(where, vertical)

    grid = [_on_grid(where, ch, records.dt_s, records.n_time, crossover, pad) for ch in (h1, h2, vertical)]
    # Each horizontal reads the ground motion's projection on its azimuth: solve for east, north.
    a1, a2 = math.radians(az1), math.radians(az2)
    projection = np.array([[math.sin(a1), math.cos(a1)], [math.sin(a2), math.cos(a2)]])
    east_north = np.linalg.solve(projection, np.stack(grid[:2]))
    return np.stack([east_north[0], east_north[1], sign * grid[2]])


def _horizontal_azimuth(where: str, ch: _Channel) -> float:
    """The azimuth (degrees) of a horizontal component, checked against its code and dip."""
    if ch.dip_deg is not None and abs(ch.dip_deg) > ORIENTATION_TOLERANCE_DEG:
        raise ValueError(f"{where}, component {ch.code} ({ch.label}): dip {ch.dip_deg:g} degrees is not "
                         f"horizontal; check its orientation")
    if ch.code in _NOMINAL_AZIMUTH_DEG:
        nominal = _NOMINAL_AZIMUTH_DEG[ch.code]
        if ch.azimuth_deg is None:
            return nominal
        # Off by 180 degrees is a reversed sensor, which the azimuth records (SEED convention).
        off = abs((ch.azimuth_deg - nominal + 90.0) % 180.0 - 90.0)
        if off > ORIENTATION_TOLERANCE_DEG:
            raise ValueError(f"{where}, component {ch.code} ({ch.label}): azimuth {ch.azimuth_deg:g} degrees, but "
                             f"{ch.code} means {nominal:g} within {ORIENTATION_TOLERANCE_DEG:g}; fix the azimuth or "
                             f"name the component 1/2")
        return ch.azimuth_deg
    if ch.azimuth_deg is None:
        raise ValueError(f"{where}, component {ch.code} ({ch.label}): the azimuth of a component {ch.code} is "
                         f"needed to rotate it to east and north; give it (inventory, SAC cmpaz or azimuth_deg)")
    return ch.azimuth_deg


def _vertical_sign(where: str, ch: _Channel) -> float:
    """+1 for a vertical component pointing up, -1 for one pointing down."""
    if ch.dip_deg is None or abs(ch.dip_deg + 90.0) <= ORIENTATION_TOLERANCE_DEG:
        return 1.0
    if abs(ch.dip_deg - 90.0) <= ORIENTATION_TOLERANCE_DEG:
        return -1.0
    raise ValueError(f"{where}, component Z ({ch.label}): dip {ch.dip_deg:g} degrees is not vertical (-90 up or "
                     f"90 down within {ORIENTATION_TOLERANCE_DEG:g}); check its orientation")


def _on_grid(where: str, ch: _Channel, dt_s: float, n_time: int, crossover: Crossover, pad: bool) -> np.ndarray:
    """One component resampled, differentiated if velocity, scaled to cm/s² and cut to the
    record's samples (n_time,) float64."""
    signal = require("scipy.signal", "resampling low-frequency synthetics")
    where = f"{where}, component {ch.code} ({ch.label})"
    data = ch.data
    if data.ndim != 1 or data.size < len(_DIFFERENCE_4):
        raise ValueError(f"{where}: a series needs at least {len(_DIFFERENCE_4)} samples; got shape {data.shape}")
    if not np.all(np.isfinite(data)):
        raise ValueError(f"{where}: the series holds NaN or infinite samples; repair them first")
    if not (math.isfinite(ch.dt_s) and ch.dt_s > 0.0):
        raise ValueError(f"{where}: the sample interval must be a positive number of seconds; got {ch.dt_s!r}")
    if not math.isfinite(ch.start_s):
        raise ValueError(f"{where}: the start time must be finite; got {ch.start_s!r}")
    lf_nyquist_hz = 0.5 / ch.dt_s
    if crossover.frequency_hz > MAX_CROSSOVER_OVER_NYQUIST * lf_nyquist_hz:
        raise ValueError(f"{where}: sampled at {ch.dt_s:g} s (Nyquist {lf_nyquist_hz:g} Hz), too coarse for a "
                         f"crossover at {crossover.frequency_hz:g} Hz; lower the crossover")

    # Coverage of the record's window [0, (n_time - 1) dt], within half a sample.
    end_s = ch.start_s + (data.size - 1) * ch.dt_s
    record_end_s = (n_time - 1) * dt_s
    tolerance_s = 0.5 * dt_s
    if end_s < -tolerance_s or ch.start_s > record_end_s + tolerance_s:
        raise ValueError(f"{where}: the series ({ch.start_s:g} to {end_s:g} s after the origin time) does not "
                         f"overlap the record (0 to {record_end_s:g} s); check its start time")
    if not pad and ch.start_s > tolerance_s:
        raise ValueError(f"{where}: the series starts {ch.start_s:g} s after the origin time, so it does not cover "
                         f"the record's start; give it from the origin time, or pad=True to take it as zero before")
    if not pad and end_s < record_end_s - tolerance_s:
        raise ValueError(f"{where}: the series ends {end_s:g} s after the origin time, before the record's end at "
                         f"{record_end_s:g} s; give a longer series, or pad=True to take it as zero after")

    ratio = ch.dt_s / dt_s
    up_down = Fraction(ratio).limit_denominator(MAX_RESAMPLING_FACTOR)
    up, down = up_down.numerator, up_down.denominator
    if up > MAX_RESAMPLING_FACTOR or abs(up / down - ratio) > RATIO_RELATIVE_TOLERANCE * ratio:
        raise ValueError(f"{where}: its sample interval {ch.dt_s:g} s and the record's {dt_s:g} s are not in a ratio "
                         f"p/q with p, q <= {MAX_RESAMPLING_FACTOR}; resample it to a simpler interval first")
    scale, is_velocity = UNITS[ch.units]
    series = data * scale
    if (up, down) != (1, 1):
        # "line" padding: the ends are continued straight, not dropped to zero, so a series that
        # ends in motion is not bent down at its last samples.
        series = signal.resample_poly(series, up, down, padtype="line")
    if is_velocity:
        series = _differentiate(series, dt_s)

    # Sample k is at start_s + k dt = (offset + k + fraction) dt.
    position = ch.start_s / dt_s
    offset = round(position)
    fraction = position - offset
    if abs(fraction) > SHIFT_TOLERANCE_SAMPLES:
        series = _delay(series, fraction)
    out = np.zeros(n_time)
    first = max(0, offset)
    last = min(n_time, offset + series.size)
    if last > first:
        out[first:last] = series[first - offset:last - offset]
    return out


def _differentiate(series: np.ndarray, dt_s: float) -> np.ndarray:
    """d/dt by fourth-order central differences, second-order ones at the two end samples."""
    out: np.ndarray = np.gradient(series, dt_s, edge_order=2)
    out[2:-2] = np.correlate(series, _DIFFERENCE_4, mode="valid") / dt_s
    return out


def _delay(series: np.ndarray, samples: float) -> np.ndarray:
    """The series delayed by a fraction of a sample by band-limited (Fourier) interpolation.

    The straight line through the end samples is taken out first and delayed exactly, so only
    a series that starts and ends at zero is shifted in frequency, without wrapping around."""
    n = series.size
    k = np.arange(n)
    line = series[0] + (series[-1] - series[0]) * k / (n - 1)
    rest = series - line
    n_fft = _fast_length(2 * n)
    frequency = np.fft.rfftfreq(n_fft)  # cycles per sample
    shifted: np.ndarray = np.fft.irfft(np.fft.rfft(rest, n_fft) * np.exp(-2j * np.pi * frequency * samples), n_fft)
    out: np.ndarray = shifted[:n] + series[0] + (series[-1] - series[0]) * (k - samples) / (n - 1)
    return out
