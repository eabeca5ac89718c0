"""Turning a scenario's plain data into the engine's objects: the subfault grids (`grids`), the
`_velmora` configuration, slip model and simulator, and the record length (`build`)."""
