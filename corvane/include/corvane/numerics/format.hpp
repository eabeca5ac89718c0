#pragma once
// Numbers inside messages: the shortest decimal that reads back as the same value at its own
// width, positional (never an exponent), no fractional part when integral; "NaN", "inf",
// "-inf", and "-0" for negative zero.

#include <string>

namespace corvane {

std::string format_number(float value);
std::string format_number(double value);

}  // namespace corvane
