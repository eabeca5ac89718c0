"""Analysis of simulated records: comparison with the NGA-West2 models (`compare`), the stress
calibration (`calibration`) and figures (`plot`). Each loads its optional dependencies (pandas,
pygmm, matplotlib) when imported."""
