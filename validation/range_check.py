"""The package's defaults on ruptures that `make validate` does not hold, and below its magnitudes.

    tools/devenv python3 validation/range_check.py [--out range-output] [--seeds 3]

Faults placed from a magnitude with the package's defaults (one per row of `CASES`: other
magnitudes, mechanisms, dips, top depths and area relations than the calibration and held-out
sets, including Mw 4.5 and 4.8 below the checked range and Mw 7.9 above it) on the validation
crust, stations on rings of Rjb 5-90 km at four azimuths, several slip seeds. For each case the
mean residual (ln RotD50 - mean of the four NGA-West2 models' ln medians) over Rrup 10-100 km:
0.05-0.3 s, 1 s and 2-3 s. Writes `range.csv` and prints a Markdown table.
"""

from __future__ import annotations

import argparse
import sys
import tomllib
import warnings
from pathlib import Path

import pandas as pd
import velmora
from velmora import compare

sys.path.insert(0, str(Path(__file__).parent))
from heldout import crust_from_config  # validation/heldout.py

HERE = Path(__file__).parent

#: (Mw, rake, dip, top depth (km) or None for the default, area relation).
CASES = [
    (4.5, 0.0, 90.0, None, "wells_coppersmith_1994"),
    (4.8, -90.0, 60.0, 12.0, "leonard_2010"),
    (5.2, 90.0, 15.0, 2.0, "hanks_bakun_2008"),
    (6.3, 45.0, 70.0, 10.0, "wells_coppersmith_1994"),
    (6.7, 135.0, 80.0, 0.0, "leonard_2010"),
    (7.1, -60.0, 35.0, 3.0, "hanks_bakun_2008"),
    (7.9, 90.0, 25.0, 1.0, "wells_coppersmith_1994"),
]
PERIODS_S = [0.05, 0.1, 0.2, 0.3, 0.5, 1.0, 2.0, 3.0]
RJB_KM = [5.0, 15.0, 30.0, 60.0, 90.0]
AZIMUTHS_DEG = [22.5, 112.5, 202.5, 292.5]
RRUP_KM = (10.0, 100.0)


def run_case(case: tuple, crust: velmora.VelocityModel, seeds: int) -> dict:
    magnitude, rake, dip, top, area = case
    fault = velmora.Fault.from_magnitude(magnitude, longitude_deg=-118.0, latitude_deg=34.0, strike_deg=30.0,
                                         dip_deg=dip, rake_deg=rake, area_relation=area,
                                         **({} if top is None else {"top_depth_km": top}))
    parts = []
    for seed in range(1, seeds + 1):
        scenario = velmora.Scenario(fault, crust, seed=seed)
        stations = velmora.Stations.rings(fault, RJB_KM, AZIMUTHS_DEG)
        records = velmora.simulate(scenario, stations, progress=False)
        c = compare.compare_records(records, periods_s=PERIODS_S)
        rrup = c.stations["rrup_km"].to_numpy()
        s = c.spectra[c.spectra["im"] != compare.PGA_LABEL]
        parts.append(s.assign(rrup_km=rrup[s["station"].to_numpy()]))
    t = pd.concat(parts)
    t = t[(t.rrup_km >= RRUP_KM[0]) & (t.rrup_km < RRUP_KM[1])]
    return {"Mw": magnitude, "rake_deg": rake, "dip_deg": dip, "top_km": fault.segments[0].top_depth_km,
            "area_relation": area, "length_km": fault.length_km, "width_km": fault.width_km,
            "0.05-0.3 s": t[t.period_s <= 0.3].residual.mean(), "1 s": t[t.period_s == 1.0].residual.mean(),
            "2-3 s": t[t.period_s >= 2.0].residual.mean()}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default="range-output")
    parser.add_argument("--seeds", type=int, default=3)
    args = parser.parse_args(argv)
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    # Going outside the checked magnitudes is the point here.
    warnings.filterwarnings("ignore", message=r"Mw .* is outside Mw", category=UserWarning)
    crust = crust_from_config(tomllib.loads((HERE / "config.toml").read_text()))
    rows = []
    for case in CASES:
        rows.append(run_case(case, crust, args.seeds))
        print(rows[-1], flush=True)
    table = pd.DataFrame(rows)
    tmp = out / ".range.csv.tmp"
    table.to_csv(tmp, index=False)
    tmp.replace(out / "range.csv")
    print(f"Mean residual over Rrup {RRUP_KM[0]:g}-{RRUP_KM[1]:g} km and {args.seeds} slip seeds:")
    print(table.round(2).to_string(index=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
