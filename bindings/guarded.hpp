#pragma once
// Entry points run their bodies through `guarded`, which turns core exceptions into Python
// ones: a failed internal check becomes the internal-check exception, a BaseException subclass
// made on first use and never a module attribute, whose single argument is the check's message.

#include <Python.h>

#include <exception>
#include <new>

#include "corvane/numerics/check.hpp"
#include "pyref.hpp"

namespace velmora {

inline PyObject* internal_error_type() {
  static ProcessRef type;
  return type.get_or_make([] {
    return PyErr_NewExceptionWithDoc("_velmora.InternalCheckError",
                                     "An internal consistency check of the simulation core failed.",
                                     PyExc_BaseException, nullptr);
  });
}

inline void raise_internal(const char* message) {
  PyObject* type = internal_error_type();
  if (type != nullptr) PyErr_SetString(type, message);
}

// Runs an entry point's body, turning core exceptions into Python ones.
template <class F>
PyObject* guarded(F&& body) {
  try {
    return body();
  } catch (const corvane::InternalError& e) {
    raise_internal(e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal(e.what());
  }
  return nullptr;
}

}  // namespace velmora
