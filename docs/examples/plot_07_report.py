"""
A run report
============

:func:`velmora.report.write_report` writes one self-contained HTML file about a run: the
scenario and its map, waveforms, PGA and PSA against distance beside the four NGA-West2 models,
response spectra, residuals, durations and the simulated scatter against the models' φ. The
figures are embedded, so the file can be mailed or archived on its own. Its figures are
matplotlib figures and :func:`velmora.report.report_figures` returns them, as here.
"""

import tempfile
from pathlib import Path

import velmora
from velmora import compare, report

crust = velmora.VelocityModel.from_arrays(
    thickness_km=[0.03, 0.07, 0.2, 0.7, 1.0, 3.0, 9.0, 10.0, 8.0, 0.0],
    vs_km_s=[0.76, 1.0, 1.4, 2.0, 2.8, 3.2, 3.5, 3.7, 3.9, 4.6],
    vp_km_s=[1.67, 2.0, 2.66, 3.6, 4.9, 5.54, 6.06, 6.4, 6.83, 8.1])
fault = velmora.Fault.from_magnitude(5.5, longitude_deg=-118.0, latitude_deg=34.0,
                                     strike_deg=30.0, dip_deg=50.0, rake_deg=90.0)
scenario = velmora.Scenario(fault, crust, seed=8, name="Mw 5.5 reverse",
                            record=velmora.RecordSettings(dt_s=0.02))
records = velmora.simulate(scenario, velmora.Stations.rings(fault, [4, 12, 25, 50], [0, 90, 180, 270]),
                           threads=2)

# The comparison with the models is made once here and shared by the page and the figures below.
periods_s = sorted({*compare.DEFAULT_PERIODS_S, *report.DISTANCE_PERIODS_S})
comparison = compare.compare_records(records, periods_s=periods_s)
path = report.write_report(records, Path(tempfile.mkdtemp()) / "report.html", comparison=comparison)
print(f"{path.name}: {path.stat().st_size / 1e6:.1f} MB, one file")

# %%
# Three of its figures: the measures against distance beside the models,
figures = {f.key: f.figure for f in report.report_figures(records, comparison)}
distance = figures["distance"]

# %%
# the residuals against period and distance,
residuals = figures["residuals"]

# %%
# and the simulated scatter against the models' within-event standard deviation.
scatter = figures["scatter"]
