#pragma once
// Former location, kept while code that includes it moves to the new one.
#include "corvane/model/layer.hpp"
#include "corvane/path/ray_state.hpp"
