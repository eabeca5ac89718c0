#pragma once
// Internal consistency checks. A failed check ends the current call by throwing
// InternalError; the extension turns it into its BaseException-derived exception, so a
// broken invariant never aborts the interpreter.

#include <cstdint>
#include <format>
#include <limits>
#include <stdexcept>
#include <string>

namespace corvane {

struct InternalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& message) { throw InternalError(message); }

// Throws InternalError(message()) unless `ok`; the message is built only on failure.
template <class MessageFn>
inline void check(bool ok, MessageFn&& message) {
  if (!ok) [[unlikely]]
    fail(message());
}

// Overflow-checked unsigned arithmetic for counts and sizes.
inline std::uint64_t checked_mul(std::uint64_t a, std::uint64_t b, const char* what) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) [[unlikely]]
    fail(std::format("arithmetic overflow in {}", what));
  return r;
}

inline std::uint64_t checked_add(std::uint64_t a, std::uint64_t b, const char* what) {
  std::uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) [[unlikely]]
    fail(std::format("arithmetic overflow in {}", what));
  return r;
}

}  // namespace corvane
