#include "args.hpp"

#include <climits>
#include <format>
#include <string>

#include "pyref.hpp"

namespace velmora {
namespace {

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
std::string join_names(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) {
      if (names.size() == 2)
        out += " and ";
      else
        out += (k + 1 == names.size()) ? ", and " : ", ";
    }
    out += '\'';
    out += names[k];
    out += '\'';
  }
  return out;
}

std::size_t positional_count(const Signature& sig) {
  std::size_t n = 0;
  for (const Param& p : sig.params) n += p.keyword_only ? 0 : 1;
  return n;
}

// Binds positional arguments, then keywords (looked up in `keyword` order), then reports
// missing ones. Positional-or-keyword parameters always precede keyword-only ones.
template <class KeywordAt>
bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, Py_ssize_t nkw,
                    KeywordAt keyword_at, std::span<PyObject*> out) {
  const std::size_t npos = positional_count(sig);
  for (PyObject*& o : out) o = nullptr;
  if (static_cast<std::size_t>(nargs) > npos) {
    PyErr_Format(PyExc_TypeError, "%s takes %zu positional arguments but %zd %s given", sig.call,
                 npos, nargs, nargs == 1 ? "was" : "were");
    return false;
  }
  for (Py_ssize_t k = 0; k < nargs; ++k) out[k] = args[k];
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    keyword_at(k, key, value);
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError, "%s keywords must be strings", sig.call);
      return false;
    }
    std::size_t index = sig.params.size();
    for (std::size_t p = 0; p < sig.params.size(); ++p) {
      if (PyUnicode_EqualToUTF8(key, sig.params[p].name)) {
        index = p;
        break;
      }
    }
    if (index == sig.params.size()) {
      PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", sig.call, key);
      return false;
    }
    if (out[index] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", sig.call,
                   sig.params[index].name);
      return false;
    }
    out[index] = value;
  }
  for (bool keyword_only : {false, true}) {
    std::vector<const char*> missing;
    for (std::size_t p = 0; p < sig.params.size(); ++p)
      if (sig.params[p].keyword_only == keyword_only && out[p] == nullptr)
        missing.push_back(sig.params[p].name);
    if (!missing.empty()) {
      PyErr_Format(PyExc_TypeError, "%s missing %zu required %s %s: %s", sig.call, missing.size(),
                   keyword_only ? "keyword" : "positional",
                   missing.size() == 1 ? "argument" : "arguments", join_names(missing).c_str());
      return false;
    }
  }
  return true;
}

PyObject* qualified_type_name(PyObject* obj) { return PyType_GetQualName(Py_TYPE(obj)); }

bool not_an_instance(PyObject* obj, const char* class_name) {
  if (obj == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", class_name);
    return false;
  }
  PyRef type_name(qualified_type_name(obj));
  if (!type_name) return false;
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", type_name.get(),
               class_name);
  return false;
}

bool with_note(bool ok, const char* name) {
  if (!ok) add_processing_note(name);
  return ok;
}

bool convert_i32(PyObject* obj, std::int32_t& out) {
  // Integer conversion through __index__: floats are refused with TypeError.
  PyRef index(PyNumber_Index(obj));
  if (!index) return false;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (v == -1 && PyErr_Occurred()) return false;
  if (overflow != 0 || v < INT32_MIN || v > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
    return false;
  }
  out = static_cast<std::int32_t>(v);
  return true;
}

// A numpy.ma.MaskedArray (or subclass). Only asked of ndarray subclasses; numpy.ma is
// looked up among the loaded modules, since no masked array exists before it is imported.
bool is_masked(PyObject* obj) {
  if (PyArray_CheckExact(obj)) return false;
  PyRef core;
  if (PyDict_GetItemStringRef(PyImport_GetModuleDict(), "numpy.ma.core", core.put()) <= 0) {
    PyErr_Clear();
    return false;
  }
  PyRef masked(PyObject_GetAttrString(core.get(), "MaskedArray"));
  if (!masked) {
    PyErr_Clear();
    return false;
  }
  const int is = PyObject_IsInstance(obj, masked.get());
  if (is < 0) PyErr_Clear();
  return is == 1;
}

}  // namespace

void add_processing_note(const char* name) {
  PyRef exc(PyErr_GetRaisedException());
  if (!exc) return;
  PyRef note(PyUnicode_FromFormat("while processing '%s'", name));
  if (note) {
    PyRef result(PyObject_CallMethod(exc.get(), "add_note", "O", note.get()));
    if (!result) {
      // The note could not be attached; keep the original exception.
      PyErr_Clear();
    }
  } else {
    PyErr_Clear();
  }
  PyErr_SetRaisedException(exc.release());
}

bool parse_args(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> out) {
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  PyObject* const* items = &PyTuple_GET_ITEM(args, 0);
  if (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0)
    return bind_arguments(sig, items, nargs, 0, [](Py_ssize_t, PyObject*&, PyObject*&) {}, out);
  // Snapshot the dict so that keyword order is the caller's order.
  PyRef pairs(PyDict_Items(kwargs));
  if (!pairs) return false;
  return bind_arguments(
      sig, items, nargs, PyList_GET_SIZE(pairs.get()),
      [&](Py_ssize_t k, PyObject*& key, PyObject*& value) {
        PyObject* pair = PyList_GET_ITEM(pairs.get(), k);
        key = PyTuple_GET_ITEM(pair, 0);
        value = PyTuple_GET_ITEM(pair, 1);
      },
      out);
  // `pairs` keeps the values alive only for this call; the dict itself holds them too.
}

bool parse_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargsf,
                    PyObject* kwnames, std::span<PyObject*> out) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  return bind_arguments(
      sig, args, nargs, nkw,
      [&](Py_ssize_t k, PyObject*& key, PyObject*& value) {
        key = PyTuple_GET_ITEM(kwnames, k);
        value = args[nargs + k];
      },
      out);
}

bool to_f32(PyObject* obj, const char* name, float& out) {
  double v;
  if (!to_f64(obj, name, v)) return false;
  out = static_cast<float>(v);  // out-of-range values become infinities
  return true;
}

bool to_f64(PyObject* obj, const char* name, double& out) {
  out = PyFloat_AsDouble(obj);
  return with_note(!(out == -1.0 && PyErr_Occurred()), name);
}

bool to_flag(PyObject* obj, const char* name, bool& out) {
  if (!PyBool_Check(obj)) {
    not_an_instance(obj, "bool");
    add_processing_note(name);
    return false;
  }
  out = obj == Py_True;
  return true;
}

bool to_i32(PyObject* obj, const char* name, std::int32_t& out) {
  return with_note(convert_i32(obj, out), name);
}

bool for_each_item(PyObject* obj, const char* name, const std::function<void(std::size_t)>& reserve,
                   const std::function<bool(PyObject*)>& item) {
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "a string is not accepted where a sequence is expected");
    return with_note(false, name);
  }
  if (!PySequence_Check(obj)) return with_note(not_an_instance(obj, "Sequence"), name);
  // Only a capacity hint: a failure is ignored, and so is a hint too large to trust (an object
  // may claim any length; reserving it could fail or exhaust memory before one item is read).
  constexpr Py_ssize_t kLargestReserve = 1 << 16;
  const Py_ssize_t hint = PyObject_LengthHint(obj, 0);
  if (hint < 0)
    PyErr_Clear();
  else if (hint <= kLargestReserve)
    reserve(static_cast<std::size_t>(hint));
  PyRef it(PyObject_GetIter(obj));
  if (!it) return with_note(false, name);
  while (PyRef element{PyIter_Next(it.get())}) {
    if (!item(element.get())) return with_note(false, name);
  }
  return with_note(!PyErr_Occurred(), name);
}

bool to_i32_list(PyObject* obj, const char* name, std::vector<std::int32_t>& out) {
  out.clear();
  return for_each_item(
      obj, name, [&](std::size_t n) { out.reserve(n); },
      [&](PyObject* element) {
        std::int32_t v;
        if (!convert_i32(element, v)) return false;
        out.push_back(v);
        return true;
      });
}

bool is_instance(PyObject* obj, PyTypeObject* type, const char* class_name) {
  return PyObject_TypeCheck(obj, type) || not_an_instance(obj, class_name);
}

bool to_instance(PyObject* obj, PyTypeObject* type, const char* class_name, const char* name) {
  return with_note(is_instance(obj, type, class_name), name);
}

PyArrayObject* to_array(PyObject* obj, int typenum, int ndim, const char* name) {
  if (PyArray_Check(obj)) {
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    if (PyArray_NDIM(arr) == ndim) {
      const PyRef want(reinterpret_cast<PyObject*>(PyArray_DescrFromType(typenum)));
      if (!want) return nullptr;
      if (PyArray_EquivTypes(PyArray_DESCR(arr), reinterpret_cast<PyArray_Descr*>(want.get()))) {
        if (!is_masked(obj)) return arr;
        PyErr_Format(PyExc_ValueError,
                     "%s must be an ndarray without a mask; got a masked array, whose mask would "
                     "be ignored (fill or drop the masked entries first, e.g. numpy.ma.filled)",
                     name);
        add_processing_note(name);
        return nullptr;
      }
    }
  }
  not_an_instance(obj, "ndarray");
  add_processing_note(name);
  return nullptr;
}

bool require_parallel(std::span<PyArrayObject* const> arrays, std::span<const char* const> names,
                      const char* item) {
  for (PyArrayObject* arr : arrays) {
    if (PyArray_SIZE(arr) == 0) continue;
    const int flags = PyArray_FLAGS(arr);
    const bool contiguous = (flags & (NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_F_CONTIGUOUS)) != 0;
    if (contiguous && (flags & NPY_ARRAY_ALIGNED) != 0) continue;
    PyErr_SetString(PyExc_TypeError, "The given array is not contiguous or is misaligned.");
    return false;
  }
  // A short array would leave entries without a value, which then pass for real ones (a
  // station's record of zeros): refuse instead.
  const npy_intp length = PyArray_DIM(arrays[0], 0);
  bool same = true;
  std::string lengths;
  std::string parameters;
  for (std::size_t k = 0; k < arrays.size(); ++k) {
    same = same && PyArray_DIM(arrays[k], 0) == length;
    lengths += std::format("{}{}", k == 0 ? "" : ", ", PyArray_DIM(arrays[k], 0));
    parameters += std::format("{}{}", k == 0 ? "" : ", ", names[k]);
  }
  if (same) return true;
  const std::string message =
      std::format("every {0} property must have one entry per {0}. Got lengths [{1}] for ({2})",
                  item, lengths, parameters);
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return false;
}

}  // namespace velmora
