#pragma once
// Owners of Python references. Every PyObject* the module holds is owned by one of these:
// PyRef for a reference scoped to a call, ProcessRef for the few objects made once and kept
// for the life of the process.

#include <Python.h>

#include <utility>

namespace velmora {

// Owning reference to a Python object: one Py_XDECREF on every exit path.
class PyRef {
 public:
  PyRef() = default;
  explicit PyRef(PyObject* owned) : p_(owned) {}  // steals the reference
  static PyRef borrow(PyObject* p) {
    Py_XINCREF(p);
    return PyRef(p);
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  PyRef& operator=(PyRef&& o) noexcept {
    if (this != &o) {
      Py_XDECREF(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~PyRef() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

  // For calls that return a new reference through an out-parameter: drops the reference held
  // so far and hands out the slot to write the new one into.
  PyObject** put() {
    Py_CLEAR(p_);
    return &p_;
  }

 private:
  PyObject* p_ = nullptr;
};

// A reference made on first use and then kept until the process ends: type objects and the
// internal-check exception, shared by every import of the module. It is never released, since
// no interpreter is left to release it to when static destructors run.
class ProcessRef {
 public:
  // The object, made by `make` (a new reference, or nullptr with an exception set, in which
  // case a later call tries again) on the first call that finds none.
  template <class Make>
  PyObject* get_or_make(Make make) {
    PyMutex_Lock(&lock_);
    if (p_ == nullptr) p_ = make();
    PyObject* p = p_;
    PyMutex_Unlock(&lock_);
    return p;
  }

 private:
  PyMutex lock_{};
  PyObject* p_ = nullptr;
};

}  // namespace velmora
