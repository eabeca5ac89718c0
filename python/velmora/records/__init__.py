"""Simulated records with their metadata (`Records`) and their files (`io`)."""

from __future__ import annotations

from .fields import COMPONENTS, STATION_FIELDS
from .records import Records

__all__ = ["COMPONENTS", "STATION_FIELDS", "Records"]
