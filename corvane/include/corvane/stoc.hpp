#pragma once
// Former location, kept while code that includes it moves to the new one.
#include "corvane/spectrum/arrival_spectra.hpp"
#include "corvane/spectrum/plan.hpp"
#include "corvane/spectrum/target.hpp"
#include "corvane/spectrum/window.hpp"
