"""The package version: from the installed distribution's metadata, else from pyproject.toml.

Running from a source checkout (tools/devenv puts python/ on the path) there is no installed
distribution; the version then comes from the checkout's pyproject.toml so both ways agree.
"""

from __future__ import annotations

import importlib.metadata
import tomllib
from pathlib import Path

_PYPROJECT = Path(__file__).resolve().parents[2] / "pyproject.toml"


def _read_version() -> str:
    try:
        return importlib.metadata.version("velmora")
    except importlib.metadata.PackageNotFoundError:
        pass
    try:
        with _PYPROJECT.open("rb") as f:
            return str(tomllib.load(f)["project"]["version"])
    except (OSError, KeyError, tomllib.TOMLDecodeError):
        return "0+unknown"


__version__ = _read_version()
