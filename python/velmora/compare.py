"""`velmora.compare`, the name users import: the module `velmora.analysis.compare` itself."""

import sys

from .analysis import compare as _module

sys.modules[__name__] = _module
