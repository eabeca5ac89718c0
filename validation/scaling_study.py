"""How the short- and long-period motion of the engine scales with the source description.

    tools/devenv python3 validation/scaling_study.py [--out scaling-output] [--sections ...]
        [--seeds 3] [--threads 2]

Sections (each writes `<section>.csv` to the output folder and can be run alone):

- theory: the short-period Fourier level of the engine's subfault sum, derived in closed form
  (`velmora.engine.source_rule`), for the faults of the other sections: the equivalent Brune
  point-source stress of a uniform subfault stress, by fault size, subfault size and slip.
- discretisation: RotD50 PSA residuals (0.05-0.3 s) against the four NGA-West2 models for
  one moment and stress with different subfault sizes (2, 1 km), area relations (Wells &
  Coppersmith 1994, Hanks & Bakun 2008, Leonard 2010) and fault shapes, under both source rules,
  over several slip seeds.
- depth: the same rupture with its top at 0, 4 and 8 km, for several shallow rupture-velocity
  factors, beside the models' change with Ztor.
- magnitude: Mw 5.5, 6.5, 7.3 and 7.6 (the calibration set's; `--magnitudes` gives others)
  with the package defaults: residual per period band.
- grid: Mw 5.0, 6.0, 7.0 and 7.8 with the top at 0, 4 and 8 km (`--magnitudes` and `--tops`
  give others), package defaults otherwise: the magnitude and depth scaling held apart, since
  the default faults of the magnitude section put small ruptures deeper than large ones.
- duration: D5-75 and D5-95 against Afshari & Stewart (2016) for each path-duration model,
  near (Rrup < 10 km) and far (10-100 km).
- shape: residual per period on the calibration set for kappa and stress pairs of about the
  same short-period level (the kappa-stress trade-off tilts the spectrum).
- report: figures (PNG) and the tables, in Markdown, from the CSVs (docs/scaling.md quotes them).

Residuals are ln(simulated) - mean of the four models' ln medians; each case is the mean over
the stations with Rrup 10-100 km (rings at Rjb 2-90 km, 4 azimuths) and over the slip seeds.
"""

from __future__ import annotations

import argparse
import dataclasses
import math
import sys
import time
import tomllib
from collections.abc import Iterator
from pathlib import Path

import numpy as np
import pandas as pd
import velmora
from velmora import Hypocentre, Segment, compare, defaults
from velmora.engine.grids import moment_weights
from velmora.engine.source_rule import equivalent_point_source_stress_bars, heterogeneity_factor
from velmora.scaling.area_relations import AREA_RELATIONS
from velmora.scaling.wells_coppersmith_1994 import rupture_width_km

HERE = Path(__file__).resolve().parent

#: Oscillator periods (s) of the study: the short-period band, the intermediate and long periods.
PERIODS_S = (0.05, 0.075, 0.1, 0.15, 0.2, 0.3, 0.5, 0.75, 1.0, 2.0, 3.0)

#: Period bands (s) summarised in the tables.
BANDS_S = {"0.05-0.3 s": (0.05, 0.3), "0.5-0.75 s": (0.5, 0.75), "1 s": (1.0, 1.0), "2-3 s": (2.0, 3.0)}

#: Station rings: Joyner-Boore distances (km) x azimuths (degrees from strike).
RJB_KM = (2.0, 6.0, 12.0, 20.0, 30.0, 45.0, 65.0, 90.0)
AZIMUTHS_DEG = (45.0, 135.0, 225.0, 315.0)

#: Rupture-distance range (km) of the band means.
RRUP_RANGE_KM = (10.0, 100.0)

#: Magnitudes of the magnitude section: the calibration set's.
MAGNITUDE_SECTION_MAGNITUDES = (5.5, 6.5, 7.3, 7.6)

#: Magnitudes and fault tops (km) of the grid section: those the depth and magnitude aims name.
GRID_MAGNITUDES = (5.0, 6.0, 7.0, 7.8)
GRID_TOPS_KM = (0.0, 4.0, 8.0)

#: Epicentre of every case (degrees).
LONGITUDE_DEG, LATITUDE_DEG = -118.0, 34.0


def crust_from_config(path: Path = HERE / "config.toml") -> velmora.VelocityModel:
    """The validation crust (Vs30 760 m/s over a southern-California crust)."""
    c = tomllib.loads(path.read_text())["crust"]
    return velmora.VelocityModel(c["thickness_km"], c["vp_km_s"], c["vs_km_s"], name=c["name"])


def rectangle(magnitude: float, length_km: float, width_km: float, top_km: float, subfault_km: float, *,
              dip_deg: float = 90.0, rake_deg: float = 180.0) -> velmora.Fault:
    """A one-segment fault of a given size, hypocentre at mid-length and 0.6 of the width."""
    seg = Segment(LONGITUDE_DEG, LATITUDE_DEG, 0.0, dip_deg, rake_deg, length_km, width_km, top_km)
    return velmora.Fault((seg,), Hypocentre(0, 0.0, defaults.HYPOCENTRE_DOWN_DIP_FRACTION * width_km),
                         subfault_km=subfault_km, magnitude=magnitude)


def sized(magnitude: float, relation: str, top_km: float, subfault_km: float, *, aspect: float | None = None,
          mechanism: str = "strike-slip") -> velmora.Fault:
    """A vertical strike-slip rectangle with the area of `relation`: width from Wells and
    Coppersmith (1994) (or length/width = `aspect`), rounded to whole subfaults."""
    area = AREA_RELATIONS[relation](magnitude, mechanism)
    width = math.sqrt(area / aspect) if aspect else min(rupture_width_km(magnitude, mechanism), math.sqrt(area))
    n_down = max(1, round(width / subfault_km))
    n_along = max(1, round(area / (n_down * subfault_km ** 2)))
    return rectangle(magnitude, n_along * subfault_km, n_down * subfault_km, top_km, subfault_km)


def run_case(fault: velmora.Fault, crust: velmora.VelocityModel, seed: int, threads: int,
             source: velmora.SourceSettings | None = None, path: velmora.PathSettings | None = None,
             kappa_s: float = defaults.KAPPA_S,
             azimuths_deg: tuple[float, ...] = AZIMUTHS_DEG) -> compare.Comparison:
    """Simulate the rings of stations and compare them with the models."""
    scenario = velmora.Scenario(fault, crust, source=source or velmora.SourceSettings(),
                                path=path or velmora.PathSettings(), seed=seed)
    stations = velmora.Stations.rings(fault, RJB_KM, list(azimuths_deg), kappa_s=kappa_s)
    records = velmora.simulate(scenario, stations, threads=threads, progress=False)
    return compare.compare_records(records, periods_s=PERIODS_S)


def band_means(comparison: compare.Comparison, lo_km: float = RRUP_RANGE_KM[0],
               hi_km: float = RRUP_RANGE_KM[1]) -> dict[str, float]:
    """Mean residual per period band over the stations with lo_km <= Rrup <= hi_km."""
    rrup = comparison.stations["rrup_km"].to_numpy()
    table = comparison.spectra[comparison.spectra["im"] != compare.PGA_LABEL]
    d = rrup[table["station"].to_numpy()]
    table = table[(d >= lo_km) & (d <= hi_km)]
    out = {}
    for name, (a, b) in BANDS_S.items():
        rows = table[(table["period_s"] >= a) & (table["period_s"] <= b)]
        out[name] = float(rows["residual"].mean()) if len(rows) else math.nan
    return out


def duration_means(comparison: compare.Comparison) -> dict[str, float]:
    """Mean D5-75 and D5-95 residuals near (Rrup < 10 km) and far (10-100 km)."""
    assert comparison.durations is not None
    rrup = comparison.stations["rrup_km"].to_numpy()
    t = comparison.durations
    d = rrup[t["station"].to_numpy()]
    out = {}
    for im in ("D5-75", "D5-95"):
        near = t[(t["im"] == im) & (d < RRUP_RANGE_KM[0])]["residual"]
        far = t[(t["im"] == im) & (d >= RRUP_RANGE_KM[0]) & (d <= RRUP_RANGE_KM[1])]["residual"]
        out[f"{im} near"] = float(near.mean()) if len(near) else math.nan
        out[f"{im} far"] = float(far.mean()) if len(far) else math.nan
    return out


def model_ztor_change(magnitude: float, width_km: float, top_km: float) -> float:
    """Mean of the four models' ln PSA over 0.05-0.3 s at Rrup 15, 25, 45, 80 km (vertical
    strike-slip, Vs30 760 m/s) for a rupture whose top lies at `top_km`."""
    rup = compare.GmmRupture(magnitude, "SS", 90.0, top_km, top_km + width_km, width_km,
                             top_km + defaults.HYPOCENTRE_DOWN_DIP_FRACTION * width_km)
    rrup = np.array([15.0, 25.0, 45.0, 80.0])
    rjb = np.sqrt(np.maximum(rrup ** 2 - top_km ** 2, 0.0))
    t = compare.gmm_spectra(rup, rrup, rjb, rjb, 760.0, (0.05, 0.075, 0.1, 0.15, 0.2, 0.3))
    return float(t[t["im"] != compare.PGA_LABEL]["ln_median_g"].mean())


# -- sections ------------------------------------------------------------------------------------


def _seeds(n: int) -> range:
    return range(1, n + 1)


def discretisation_cases() -> Iterator[tuple[str, float, velmora.Fault]]:
    """(label, magnitude, fault) of the discretisation section: each area relation with 2 and
    1 km subfaults, and two more shapes of the Hanks and Bakun (2008) area."""
    for m, top in ((5.5, 4.0), (6.5, 1.0)):
        for relation in AREA_RELATIONS:
            for dl in (2.0, 1.0):
                yield f"{relation}, {dl:g} km", m, sized(m, relation, top, dl)
        dl = 1.0 if m < 6 else 2.0
        for aspect in (1.0, 2.5):
            yield (f"hanks_bakun_2008, L/W {aspect:g}, {dl:g} km", m,
                   sized(m, "hanks_bakun_2008", top, dl, aspect=aspect))


def section_theory(crust: velmora.VelocityModel, args: argparse.Namespace) -> pd.DataFrame:
    rows = []
    src = velmora.SourceSettings()
    for label, m, fault in discretisation_cases():
        for seed in _seeds(args.seeds):
            scenario = velmora.Scenario(fault, crust, source=dataclasses.replace(src, source_rule="subfault"),
                                        seed=seed)
            g = scenario.grids
            w = moment_weights(fault, crust, list(g.slip_cm))
            eq = equivalent_point_source_stress_bars(
                src.stress_parameter_bars, g.moment_dyn_cm, fault.subfault_km, w,
                src.rupture_velocity_fraction, src.corner_frequency_constant)
            rows.append(dict(case=label, magnitude=m, seed=seed, length_km=fault.length_km,
                             width_km=fault.width_km, subfault_km=fault.subfault_km, n=fault.subfault_count,
                             sum_w2_over_n=heterogeneity_factor(w) ** 2 / fault.subfault_count,
                             equivalent_stress_bars=eq))
    return pd.DataFrame(rows)


def section_discretisation(crust: velmora.VelocityModel, args: argparse.Namespace) -> pd.DataFrame:
    rows = []
    for rule in ("subfault", "point_source"):
        for label, m, fault in discretisation_cases():
            for seed in _seeds(args.seeds):
                src = velmora.SourceSettings(source_rule=rule)
                c = run_case(fault, crust, seed, args.threads, source=src)
                rows.append(dict(rule=rule, case=label, magnitude=m, seed=seed, length_km=fault.length_km,
                                 width_km=fault.width_km, top_km=fault.segments[0].top_depth_km,
                                 subfault_km=fault.subfault_km, **band_means(c)))
                print(rows[-1], flush=True)
    return pd.DataFrame(rows)


def section_depth(crust: velmora.VelocityModel, args: argparse.Namespace) -> pd.DataFrame:
    rows = []
    for m in (5.5, 6.5):
        for shallow in (0.6, 0.8, 1.0):
            for top in (0.0, 4.0, 8.0):
                fault = sized(m, "wells_coppersmith_1994", top, defaults.MAX_SUBFAULT_KM if m > 6 else 1.0)
                src = velmora.SourceSettings(rupture_velocity_shallow=shallow)
                for seed in _seeds(args.seeds):
                    c = run_case(fault, crust, seed, args.threads, source=src)
                    rows.append(dict(magnitude=m, shallow_factor=shallow, top_km=top, seed=seed,
                                     width_km=fault.width_km,
                                     model_band_ln=model_ztor_change(m, fault.width_km, top), **band_means(c)))
                    print(rows[-1], flush=True)
    return pd.DataFrame(rows)


def section_magnitude(crust: velmora.VelocityModel, args: argparse.Namespace) -> pd.DataFrame:
    rows = []
    for m in args.magnitudes or MAGNITUDE_SECTION_MAGNITUDES:
        for rake, dip in ((180.0, 90.0), (90.0, 45.0)):
            fault = velmora.Fault.from_magnitude(m, longitude_deg=LONGITUDE_DEG, latitude_deg=LATITUDE_DEG,
                                                 strike_deg=0.0, dip_deg=dip, rake_deg=rake)
            for seed in _seeds(args.seeds):
                c = run_case(fault, crust, seed, args.threads, azimuths_deg=tuple(args.azimuths))
                rows.append(dict(magnitude=m, rake_deg=rake, seed=seed, top_km=fault.segments[0].top_depth_km,
                                 length_km=fault.length_km, width_km=fault.width_km, **band_means(c),
                                 **{f"{k} (<10 km)": v for k, v in band_means(c, 0.0, 10.0).items()}))
                print(rows[-1], flush=True)
    return pd.DataFrame(rows)


def section_grid(crust: velmora.VelocityModel, args: argparse.Namespace) -> pd.DataFrame:
    rows = []
    for m in args.magnitudes or GRID_MAGNITUDES:
        for top in args.tops:
            for rake, dip in ((180.0, 90.0), (90.0, 45.0)):
                fault = velmora.Fault.from_magnitude(m, longitude_deg=LONGITUDE_DEG, latitude_deg=LATITUDE_DEG,
                                                     strike_deg=0.0, dip_deg=dip, rake_deg=rake, top_depth_km=top)
                for seed in _seeds(args.seeds):
                    c = run_case(fault, crust, seed, args.threads, azimuths_deg=tuple(args.azimuths))
                    rows.append(dict(magnitude=m, top_km=top, rake_deg=rake, seed=seed, length_km=fault.length_km,
                                     width_km=fault.width_km, **band_means(c)))
                    print(rows[-1], flush=True)
    return pd.DataFrame(rows)


def section_duration(crust: velmora.VelocityModel, args: argparse.Namespace) -> pd.DataFrame:
    rows = []
    for model in (0, 1, 11):
        for m in (5.5, 6.5, 7.3):
            fault = velmora.Fault.from_magnitude(m, longitude_deg=LONGITUDE_DEG, latitude_deg=LATITUDE_DEG,
                                                 strike_deg=0.0, dip_deg=90.0, rake_deg=180.0)
            for seed in _seeds(max(1, args.seeds - 1)):
                c = run_case(fault, crust, seed, args.threads, path=velmora.PathSettings(path_duration_model=model))
                rows.append(dict(path_duration_model=model, magnitude=m, seed=seed, **duration_means(c)))
                print(rows[-1], flush=True)
    return pd.DataFrame(rows)


def period_means(comparison: compare.Comparison) -> dict[str, float]:
    """Mean residual per period over Rrup 10-100 km."""
    rrup = comparison.stations["rrup_km"].to_numpy()
    t = comparison.spectra[comparison.spectra["im"] != compare.PGA_LABEL]
    d = rrup[t["station"].to_numpy()]
    t = t[(d >= RRUP_RANGE_KM[0]) & (d <= RRUP_RANGE_KM[1])]
    return {f"{p:g} s": float(r.mean()) for p, r in t.groupby("period_s")["residual"]}


#: (kappa (s), stress parameter (bar)) pairs of the spectral-shape section.
KAPPA_STRESS = ((0.04, 120.0), (0.03, 85.0), (0.025, 70.0), (0.02, 60.0))


def section_shape(crust: velmora.VelocityModel, args: argparse.Namespace) -> pd.DataFrame:
    """Per-period residuals on the calibration set for kappa-stress pairs of about equal
    short-period level: the trade-off that tilts the spectrum."""
    rows = []
    for kappa, stress in KAPPA_STRESS:
        for m in (5.5, 6.5, 7.3):
            for rake, dip in ((180.0, 90.0), (90.0, 45.0)):
                fault = velmora.Fault.from_magnitude(m, longitude_deg=LONGITUDE_DEG, latitude_deg=LATITUDE_DEG,
                                                     strike_deg=0.0, dip_deg=dip, rake_deg=rake)
                for seed in _seeds(args.seeds):
                    c = run_case(fault, crust, seed, args.threads,
                                 source=velmora.SourceSettings(stress_parameter_bars=stress), kappa_s=kappa)
                    rows.append(dict(kappa_s=kappa, stress_bars=stress, magnitude=m, rake_deg=rake, seed=seed,
                                     **period_means(c)))
                    print(rows[-1], flush=True)
    return pd.DataFrame(rows)


SECTIONS = {
    "theory": section_theory,
    "discretisation": section_discretisation,
    "depth": section_depth,
    "magnitude": section_magnitude,
    "grid": section_grid,
    "duration": section_duration,
    "shape": section_shape,
}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default="scaling-output")
    parser.add_argument("--sections", nargs="*", default=[*SECTIONS, "report"])
    parser.add_argument("--seeds", type=int, default=3, help="slip seeds per case")
    parser.add_argument("--threads", type=int, default=None)
    parser.add_argument("--magnitudes", type=float, nargs="+", default=None,
                        help="Mw of the magnitude and grid sections (default: the calibration set's "
                             "5.5 6.5 7.3 7.6 for magnitude, 5 6 7 7.8 for grid)")
    parser.add_argument("--tops", type=float, nargs="+", default=list(GRID_TOPS_KM),
                        help="fault tops (km) of the grid section")
    # At 45 degrees from the strike a vertical strike-slip fault radiates almost no S below
    # about 0.5 Hz (SH and SV both near their nodes), which the models' average does not have.
    parser.add_argument("--azimuths", type=float, nargs="+", default=list(AZIMUTHS_DEG),
                        help="station azimuths (degrees) of the magnitude section; 22.5 112.5 202.5 "
                             "292.5 keep strike-slip rings off the long-period nodes")
    args = parser.parse_args(argv)
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    crust = crust_from_config()
    for name in args.sections:
        if name == "report":
            from scaling_report import write_report  # validation/scaling_report.py

            write_report(out)
            continue
        start = time.perf_counter()
        table = SECTIONS[name](crust, args)
        tmp = out / f".{name}.csv.tmp"
        table.to_csv(tmp, index=False)
        tmp.replace(out / f"{name}.csv")
        print(f"{name}: {len(table)} rows in {time.perf_counter() - start:.0f} s", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
