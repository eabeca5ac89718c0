"""Tests of the velmora package."""
