"""Imports of optional dependencies with an error that names the extra to install."""

from __future__ import annotations

import importlib
from types import ModuleType

#: The extra of pyproject.toml that installs each optional module.
EXTRAS = {"h5py": "hdf5", "obspy": "obspy", "matplotlib": "plot", "pandas": "measures", "dask": "distributed",
          "distributed": "distributed"}


def require(module: str, purpose: str) -> ModuleType:
    """Import `module`, or raise ImportError saying which extra provides it."""
    try:
        return importlib.import_module(module)
    except ImportError as exc:
        top = module.split(".")[0]
        if top in EXTRAS:
            raise ImportError(f"{purpose} needs {top}: pip install 'velmora[{EXTRAS[top]}]'") from exc
        raise ImportError(f"{purpose} needs {top}, a dependency of velmora: reinstall velmora") from exc
