#pragma once
// Owning reference to a Python object.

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

}  // namespace velmora
