"""Geometry on the Earth: local frames and geodesics (`geodesy`) and source-to-site distances
(`distances`). Works on any fault-like object; imports nothing else of the package."""
