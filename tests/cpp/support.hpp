#pragma once
// Helpers shared by the core's tests.

#include <string>
#include <utility>

#include "corvane/numerics/check.hpp"

namespace corvane::test_support {

// The message of the InternalError that `fn` throws, or "<no internal error>" when it returns.
template <class Fn>
std::string internal_error_of(Fn&& fn) {
  try {
    std::forward<Fn>(fn)();
  } catch (const InternalError& e) {
    return e.what();
  }
  return "<no internal error>";
}

}  // namespace corvane::test_support
