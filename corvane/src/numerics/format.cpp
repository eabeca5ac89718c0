#include "corvane/numerics/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace corvane {
namespace {

// Shortest round-trip digits come from the scientific form; they are then laid out
// positionally (fixed notation would print every digit of a large binary value instead).
template <class T>
std::string shortest_positional(T value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view text(buffer, end);
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits.push_back(c);
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  // digits d0 d1 d2 ... represent d0.d1d2... x 10^exponent
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, point);
    out.push_back('.');
    out += digits.substr(point);
  }
  return out;
}

}  // namespace

std::string format_number(float value) { return shortest_positional(value); }
std::string format_number(double value) { return shortest_positional(value); }

}  // namespace corvane
