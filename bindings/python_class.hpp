#pragma once
// The shape every class of the module shares, made from one description per class:
//
//   struct Example {
//     using Inner = CoreRecord;                          // held by value in each instance
//     static constexpr const char* name = "Example";     // full name "builtins.Example"
//     static constexpr Parameters parameters{...};       // the constructor's table (declare.hpp)
//     static constexpr const char* doc = "...";          // docstring after the signature line
//     static std::optional<Inner> make(const ArgsOf<decltype(parameters)>&);
//     static inline PyGetSetDef getset[] = {...};        // optional
//     static inline PyMethodDef methods[] = {...};       // optional (method_def)
//   };
//
// PythonClass<Example> adds the rest: the instance layout, __new__ (parse, convert, make, then
// store the value), dealloc, and the heap type, made once per process. Instances are complete
// when __new__ returns and never change. The type cannot be subclassed or changed, has no
// __dict__ or weak references, compares and hashes by identity and defines no pickling, so the
// interpreter refuses to pickle or copy an instance.

#include "declare.hpp"
// declare.hpp must come first: it includes Python.h and the NumPy API.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "guarded.hpp"
#include "pyref.hpp"

namespace velmora {

template <class Class>
struct Object {
  PyObject_HEAD typename Class::Inner inner;
};

// The core value of an instance already known to be of `Class`.
template <class Class>
const typename Class::Inner& inner_of(PyObject* obj) {
  return reinterpret_cast<Object<Class>*>(obj)->inner;
}

template <class Class>
class PythonClass {
 public:
  using Inner = typename Class::Inner;
  using Self = Object<Class>;
  using Constructor = Declared<Class>;

  // The type object, made on first use and reused by every later import; nullptr with an
  // exception set if it cannot be made.
  static PyTypeObject* type() {
    static ProcessRef cache;
    return reinterpret_cast<PyTypeObject*>(cache.get_or_make([] {
      static auto slots = make_slots();
      static PyType_Spec spec = {full_name.data(), sizeof(Self), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots.data()};
      return PyType_FromSpec(&spec);
    }));
  }

  // A new instance holding `value`, made without the constructor (for methods that derive one
  // instance from another); nullptr with an exception set on failure.
  static PyObject* wrap(Inner&& value) {
    PyTypeObject* t = type();
    if (t == nullptr) return nullptr;
    PyRef self(t->tp_alloc(t, 0));
    if (!self) return nullptr;
    std::construct_at(&reinterpret_cast<Self*>(self.get())->inner, std::move(value));
    return self.release();
  }

 private:
  static_assert(std::is_nothrow_move_constructible_v<Inner>,
                "an instance's value is moved into place after the object is allocated");

  static constexpr auto full_name =
      fixed_text([] { return "builtins." + std::string(Class::name); });

  static PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
      typename Constructor::Values values;
      if (!Constructor::parse(args, kwargs, values)) return nullptr;
      std::optional<Inner> inner = Class::make(std::move(values));
      if (!inner) return nullptr;
      PyRef self(type->tp_alloc(type, 0));
      if (!self) return nullptr;
      std::construct_at(&reinterpret_cast<Self*>(self.get())->inner, std::move(*inner));
      return self.release();
    });
  }

  static void tp_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    std::destroy_at(&reinterpret_cast<Self*>(self)->inner);
    type->tp_free(self);
    Py_DECREF(type);  // a heap type's instances each hold a reference to it
  }

  static std::array<PyType_Slot, 6> make_slots() {
    std::array<PyType_Slot, 6> slots{};  // zero entries end the list
    std::size_t n = 0;
    slots[n++] = {Py_tp_new, reinterpret_cast<void*>(&tp_new)};
    slots[n++] = {Py_tp_dealloc, reinterpret_cast<void*>(&tp_dealloc)};
    slots[n++] = {Py_tp_doc, const_cast<char*>(Constructor::doc.data())};
    if constexpr (requires { Class::getset; }) slots[n++] = {Py_tp_getset, Class::getset};
    if constexpr (requires { Class::methods; }) slots[n++] = {Py_tp_methods, Class::methods};
    return slots;
  }
};

// ---------------------------------------------------------------------------------------------
// Converters for instances of the module's own classes.

// An instance of `Class`; yields its core value, borrowed for the call.
template <class Class>
struct InstanceOf {
  const char* name;
  using Value = const typename Class::Inner*;
  bool convert(PyObject* obj, Value& out) const {
    if (!to_instance(obj, PythonClass<Class>::type(), Class::name, name)) return false;
    out = &inner_of<Class>(obj);
    return true;
  }
};

// Any sequence except a string whose items are all instances of `Class`; yields copies of
// their core values, in sequence order.
template <class Class>
struct SequenceOf {
  const char* name;
  using Value = std::vector<typename Class::Inner>;
  bool convert(PyObject* obj, Value& out) const {
    out.clear();
    return for_each_item(
        obj, name, [&](std::size_t n) { out.reserve(n); },
        [&](PyObject* item) {
          if (!is_instance(item, PythonClass<Class>::type(), Class::name)) return false;
          out.push_back(inner_of<Class>(item));
          return true;
        });
  }
};

// ---------------------------------------------------------------------------------------------
// Methods: a description like a class's (`owner`, `name`, `parameters`, `doc`) with
//   static PyObject* call(PyObject* self, const ArgsOf<decltype(parameters)>&);
// registered with the fast calling convention and keywords.

template <class Method>
PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    typename Declared<Method>::Values values;
    if (!Declared<Method>::parse(args, nargsf, kwnames, values)) return nullptr;
    return Method::call(self, values);
  });
}

template <class Method>
PyMethodDef method_def() {
  return {Method::name,
          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall<Method>)),
          METH_FASTCALL | METH_KEYWORDS, Declared<Method>::doc.data()};
}

}  // namespace velmora
