#pragma once
// Argument parsing and conversion shared by every constructor and by run_stations.
// Parsing binds arguments to a fixed table of named, required parameters with the
// interpreter's own TypeError wording; conversions then run in declared order and a failure
// keeps its own exception, gaining the note "while processing '<name>'".
//
// Every function returns false (or nullptr) with a Python exception set on failure.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#ifndef VELMORA_NUMPY_IMPORT
#define NO_IMPORT_ARRAY
#endif
#define PY_ARRAY_UNIQUE_SYMBOL velmora_ARRAY_API
#include <numpy/arrayobject.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velmora {

struct Param {
  const char* name;
  bool keyword_only;
};

struct Signature {
  const char* call;  // "HfConfig.__new__()", "Simulator.run_stations()"
  std::span<const Param> params;
};

// tp_new style: a positional tuple and an optional keyword dict. `out` receives borrowed
// references, one per parameter.
bool parse_args(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> out);

// Vectorcall style (METH_FASTCALL | METH_KEYWORDS).
bool parse_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargsf,
                    PyObject* kwnames, std::span<PyObject*> out);

// Conversions. `name` is the parameter name used in the note.
bool to_f32(PyObject* obj, const char* name, float& out);
bool to_f64(PyObject* obj, const char* name, double& out);
bool to_i32(PyObject* obj, const char* name, std::int32_t& out);
bool to_flag(PyObject* obj, const char* name, bool& out);
bool to_i32_list(PyObject* obj, const char* name, std::vector<std::int32_t>& out);
// Any sequence except a string, iterated; `item` converts one element (false with an
// exception set stops). `reserve` receives the length hint, when there is one.
bool for_each_item(PyObject* obj, const char* name, const std::function<void(std::size_t)>& reserve,
                   const std::function<bool(PyObject*)>& item);
// Like to_instance, without the note (for items of a sequence being converted).
bool is_instance(PyObject* obj, PyTypeObject* type, const char* class_name);
bool to_instance(PyObject* obj, PyTypeObject* type, const char* class_name, const char* name);
// An ndarray (or subclass) of exactly `ndim` dimensions whose dtype is equivalent to
// `typenum`; nothing is cast. Returns the array borrowed.
PyArrayObject* to_array(PyObject* obj, int typenum, int ndim, const char* name);

// Arrays read side by side, one entry per `item` ("layer", "station"), named by `names`.
// First each must hold contiguous (C or Fortran) and aligned data, an empty array always
// passing: the first that does not raises TypeError (without a note). Then all must have the
// length of the first, or ValueError "every {item} property must have one entry per {item}.
// Got lengths [...] for (...)" is raised.
bool require_parallel(std::span<PyArrayObject* const> arrays, std::span<const char* const> names,
                      const char* item);

// Attaches "while processing '<name>'" to the exception being raised.
void add_processing_note(const char* name);

}  // namespace velmora
