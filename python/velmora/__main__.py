"""`python -m velmora`: the command line (see `velmora.cli`)."""

from .cli import main

raise SystemExit(main())
