"""Imports of optional dependencies with an error that names the extra to install."""

from __future__ import annotations

import importlib
from types import ModuleType

EXTRAS = {"h5py": "hdf5", "obspy": "obspy", "tqdm": "progress", "tomli_w": "toml", "matplotlib": "plot",
          "pandas": "measures", "dask": "distributed", "distributed": "distributed", "scipy": "slip"}


def require(module: str, purpose: str) -> ModuleType:
    """Import `module`, or raise ImportError saying which extra provides it."""
    try:
        return importlib.import_module(module)
    except ImportError as exc:
        top = module.split(".")[0]
        extra = EXTRAS.get(top, top)
        raise ImportError(f"{purpose} needs {top}: pip install 'velmora[{extra}]'") from exc
