"""velmora: stochastic ground-motion synthesis (the package API is assembled at merge)."""
