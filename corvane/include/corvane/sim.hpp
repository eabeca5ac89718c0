#pragma once
// Former location, kept while code that includes it moves to the new one.
#include "corvane/synthesis/detail/station_run.hpp"
#include "corvane/synthesis/simulator.hpp"
#include "corvane/synthesis/streams.hpp"
