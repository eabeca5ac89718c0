"""The package's surface: a light `import velmora`, submodules on first use, and optional
dependencies that name their extra when missing."""

import subprocess
import sys
import textwrap

import pytest

HEAVY = ("pandas", "dask", "distributed", "zarr", "obspy", "pygmm", "matplotlib", "h5py", "scipy")


def python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          check=False, timeout=120)


def test_import_is_light_and_submodules_load_on_first_use():
    result = python(f"""
        import sys
        import velmora
        print(sorted(set({HEAVY!r}) & set(sys.modules)))
        assert velmora.calibrate_stress is velmora.analysis.calibration.calibrate_stress
        where = {{"measures": "measures", "plot": "analysis.plot", "compare": "analysis.compare",
                  "distributed": "distributed", "distances": "geometry.distances"}}
        for name, module in where.items():
            assert getattr(velmora, name).__name__ == "velmora." + module
        import velmora.compare, velmora.plot
        assert velmora.compare is sys.modules["velmora.analysis.compare"]
        assert velmora.plot is sys.modules["velmora.analysis.plot"]
        assert "measures" in dir(velmora)
        try:
            velmora.no_such_thing
        except AttributeError as e:
            print(e)
    """)
    assert result.returncode == 0, result.stderr
    loaded, missing = result.stdout.splitlines()
    assert loaded == "[]"
    assert missing == "module 'velmora' has no attribute 'no_such_thing'"


@pytest.mark.parametrize(("blocked", "code", "extra"), [
    ("pygmm", "import velmora.compare", "compare"),
    ("zarr", "import velmora.distributed", "distributed"),
    ("zarr", "import velmora.records.store", "store"),
    ("matplotlib", "import velmora.plot", "plot"),
    ("pandas", "import numpy, velmora.measures as m; m.intensity_measures(numpy.ones((3, 1, 8)), 0.01)",
     "measures"),
    ("h5py", "import pathlib, velmora.records.io as f; f.save(None, pathlib.Path('never.h5'))", "hdf5"),
])
def test_a_missing_optional_dependency_names_its_extra(blocked, code, extra):
    result = python(f"import sys; sys.modules[{blocked!r}] = None\n{code}")
    assert result.returncode == 1
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: ") and f"needs {blocked}: pip install 'velmora[{extra}]'" in last, last
