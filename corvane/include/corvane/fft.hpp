#pragma once
// Former location, kept while code that includes it moves to the new one.
#include "corvane/numerics/fft.hpp"
#include "corvane/spectrum/baseline.hpp"
