"""Imports of optional dependencies with an error that names the extra to install."""

from __future__ import annotations

import importlib
from types import ModuleType

#: The extra of pyproject.toml that installs each optional module (when the caller names none).
EXTRAS = {"h5py": "hdf5", "obspy": "obspy", "matplotlib": "plot", "pandas": "measures", "pygmm": "compare",
          "dask": "distributed", "distributed": "distributed", "zarr": "store",
          "pyasdf": "asdf"}


def missing(module: str, purpose: str, extra: str | None = None) -> ImportError:
    """The ImportError for `module` not being installed: what needs it and how to install it.

    extra: the extra of pyproject.toml to name (default: the one that installs `module`)."""
    top = module.split(".")[0]
    extra = extra or EXTRAS.get(top)
    if extra is not None:
        return ImportError(f"{purpose} needs {top}: pip install 'velmora[{extra}]'")
    return ImportError(f"{purpose} needs {top}, a dependency of velmora: reinstall velmora")


def require(module: str, purpose: str, extra: str | None = None) -> ModuleType:
    """Import `module`, or raise ImportError saying which extra provides it."""
    try:
        return importlib.import_module(module)
    except ImportError as exc:
        raise missing(module, purpose, extra) from exc
