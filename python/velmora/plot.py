"""`velmora.plot`, the name users import: the module `velmora.analysis.plot` itself."""

import sys

from .analysis import plot as _module

sys.modules[__name__] = _module
