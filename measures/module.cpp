// The private extension module _velmora_measures: intensity-measure kernels on NumPy arrays of
// acceleration (cm/s², float32 or float64, the time axis last and contiguous). Every call
// validates its arguments with the interpreter held, then widens and computes without it; the
// module keeps no state, so calls may run on any number of threads at once.

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#define PY_ARRAY_UNIQUE_SYMBOL velmora_measures_ARRAY_API
#include <numpy/arrayobject.h>

#include <cmath>
#include <exception>
#include <format>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../bindings/pyref.hpp"
#include "measures.hpp"

namespace velmora::measures {
namespace {

// The extension modules share one owner of Python references.
using velmora::PyRef;

// A validated array of records: `ndim` axes, the last one time and contiguous.
struct RecordArray {
  PyArrayObject* array = nullptr;
  int ndim = 0;
  npy_intp shape[3] = {1, 1, 1};
  npy_intp strides[3] = {0, 0, 0};
  bool is_float = false;  // float32, else float64

  const char* row(npy_intp i, npy_intp j) const {
    const char* base = static_cast<const char*>(PyArray_DATA(array));
    if (ndim == 3) return base + i * strides[0] + j * strides[1];
    if (ndim == 2) return base + j * strides[0];
    return base;
  }
  npy_intp n_time() const { return shape[ndim - 1]; }
};

bool to_records(PyObject* obj, int ndim, RecordArray& out) {
  if (!PyArray_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "acceleration must be a numpy.ndarray, not %T", obj);
    return false;
  }
  auto* array = reinterpret_cast<PyArrayObject*>(obj);
  const int type = PyArray_TYPE(array);
  if (type != NPY_FLOAT32 && type != NPY_FLOAT64) {
    PyErr_SetString(PyExc_TypeError, "acceleration must have dtype float32 or float64");
    return false;
  }
  if (PyArray_NDIM(array) != ndim) {
    PyErr_Format(PyExc_ValueError, "acceleration must have %d dimensions, not %d", ndim,
                 PyArray_NDIM(array));
    return false;
  }
  if (!PyArray_ISALIGNED(array) || !PyArray_ISNOTSWAPPED(array)) {
    PyErr_SetString(PyExc_ValueError, "acceleration must be aligned and in native byte order");
    return false;
  }
  out.array = array;
  out.ndim = ndim;
  out.is_float = type == NPY_FLOAT32;
  for (int d = 0; d < ndim; ++d) {
    out.shape[d] = PyArray_DIM(array, d);
    out.strides[d] = PyArray_STRIDE(array, d);
  }
  if (out.n_time() > 1 && out.strides[ndim - 1] != PyArray_ITEMSIZE(array)) {
    PyErr_SetString(PyExc_ValueError, "acceleration must be contiguous along its last (time) axis");
    return false;
  }
  if (out.n_time() < 2) {
    PyErr_SetString(PyExc_ValueError, "acceleration needs at least 2 samples per record");
    return false;
  }
  return true;
}

// A 1-D float64 array of finite positive values, copied.
bool to_positive_vector(PyObject* obj, const char* name, std::vector<double>& out) {
  PyRef array(PyArray_FROMANY(obj, NPY_FLOAT64, 1, 1, NPY_ARRAY_CARRAY_RO));
  if (!array) return false;
  auto* a = reinterpret_cast<PyArrayObject*>(array.get());
  const double* data = static_cast<const double*>(PyArray_DATA(a));
  out.assign(data, data + PyArray_DIM(a, 0));
  for (double v : out) {
    if (!(std::isfinite(v) && v > 0.0)) {
      PyErr_Format(PyExc_ValueError, "%s must be finite and positive", name);
      return false;
    }
  }
  return true;
}

bool check_dt(double dt_s) {
  if (!(std::isfinite(dt_s) && dt_s > 0.0)) {
    PyErr_SetString(PyExc_ValueError, "dt_s must be finite and positive");
    return false;
  }
  return true;
}

// Widens one record to double; false when a sample is not finite.
bool widen(const RecordArray& r, npy_intp i, npy_intp j, std::vector<double>& out) {
  const npy_intp n = r.n_time();
  out.resize(static_cast<std::size_t>(n));
  const char* row = r.row(i, j);
  bool finite = true;
  if (r.is_float) {
    const float* x = reinterpret_cast<const float*>(row);
    for (npy_intp k = 0; k < n; ++k) {
      out[k] = x[k];
      finite &= std::isfinite(x[k]);
    }
  } else {
    const double* x = reinterpret_cast<const double*>(row);
    for (npy_intp k = 0; k < n; ++k) {
      out[k] = x[k];
      finite &= std::isfinite(x[k]);
    }
  }
  return finite;
}

// Outcome of the part of a call that runs without the interpreter.
struct Outcome {
  std::string value_error;  // a bad sample found
  bool no_memory = false;
  std::string failure;

  template <class F>
  void run(F&& f) {
    Py_BEGIN_ALLOW_THREADS;
    try {
      f();
    } catch (const std::bad_alloc&) {
      no_memory = true;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    Py_END_ALLOW_THREADS;
  }
  bool raise() const {
    if (no_memory) {
      PyErr_NoMemory();
      return true;
    }
    if (!failure.empty()) {
      PyErr_SetString(PyExc_RuntimeError, failure.c_str());
      return true;
    }
    if (!value_error.empty()) {
      PyErr_SetString(PyExc_ValueError, value_error.c_str());
      return true;
    }
    return false;
  }
};

std::string non_finite(npy_intp component, npy_intp record) {
  return std::format("acceleration holds NaN or infinite samples (component {}, record {})",
                     component, record);
}

PyObject* new_array(int nd, const npy_intp* dims) {
  return PyArray_ZEROS(nd, const_cast<npy_intp*>(dims), NPY_FLOAT64, 0);
}

double* data_of(const PyRef& a) {
  return static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(a.get())));
}

bool check_damping(double damping) {
  if (!(damping > 0.0 && damping < 1.0)) {
    PyErr_SetString(PyExc_ValueError, "damping must lie strictly between 0 and 1");
    return false;
  }
  return true;
}

// The calling thread's engine for these options: consecutive calls alike (a thread pool's
// chunks, a loop over stations) share its coefficients, transform plans and buffers.
Spectra& spectra_for(const SpectraOptions& options) {
  struct Cached {
    SpectraOptions options;
    std::unique_ptr<Spectra> engine;
  };
  thread_local Cached cached;
  const SpectraOptions& o = cached.options;
  if (!cached.engine || o.periods_s != options.periods_s || o.damping != options.damping ||
      o.dt_s != options.dt_s || o.n_time != options.n_time || o.n_comp != options.n_comp ||
      o.rotd != options.rotd) {
    cached.engine.reset();
    cached.engine = std::make_unique<Spectra>(options);
    cached.options = options;
  }
  return *cached.engine;
}

// spectra(acceleration, dt_s, periods_s, damping, rotd) -> dict
PyObject* spectra(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"acceleration", "dt_s", "periods_s", "damping", "rotd", nullptr};
  PyObject *acc_obj, *periods_obj;
  double dt_s, damping;
  int rotd;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OdOdp:spectra", const_cast<char**>(names),
                                   &acc_obj, &dt_s, &periods_obj, &damping, &rotd))
    return nullptr;
  RecordArray r;
  std::vector<double> periods;
  if (!to_records(acc_obj, 3, r) || !check_dt(dt_s) || !check_damping(damping) ||
      !to_positive_vector(periods_obj, "periods_s", periods))
    return nullptr;
  const npy_intp n_comp = r.shape[0], n_rec = r.shape[1];
  if (n_comp < 1 || n_comp > 3 || (rotd && n_comp < 2)) {
    PyErr_SetString(
        PyExc_ValueError,
        "acceleration must hold 1 to 3 components (2 or 3 for RotD, the horizontals first)");
    return nullptr;
  }
  const npy_intp n_period = static_cast<npy_intp>(periods.size());
  const npy_intp psa_dims[3] = {n_comp, n_rec, n_period};
  const npy_intp rotd_dims[2] = {n_rec, n_period};
  PyRef psa(new_array(3, psa_dims));
  PyRef r50(rotd ? new_array(2, rotd_dims) : nullptr);
  PyRef r100(rotd ? new_array(2, rotd_dims) : nullptr);
  if (!psa || (rotd && (!r50 || !r100))) return nullptr;
  double* psa_out = data_of(psa);
  double* r50_out = rotd ? data_of(r50) : nullptr;
  double* r100_out = rotd ? data_of(r100) : nullptr;

  Outcome outcome;
  outcome.run([&] {
    if (n_rec == 0 || n_period == 0) return;
    Spectra& engine = spectra_for({periods, damping, dt_s, static_cast<std::size_t>(r.n_time()),
                                   static_cast<std::size_t>(n_comp), rotd != 0});
    std::vector<std::vector<double>> rows(n_comp);
    std::vector<const double*> pointers(n_comp);
    std::vector<double> station_psa(n_comp * n_period);
    for (npy_intp s = 0; s < n_rec; ++s) {
      for (npy_intp c = 0; c < n_comp; ++c) {
        if (!widen(r, c, s, rows[c])) {
          outcome.value_error = non_finite(c, s);
          return;
        }
        pointers[c] = rows[c].data();
      }
      engine.run(pointers, station_psa,
                 std::span<double>(rotd ? r50_out + s * n_period : nullptr, rotd ? n_period : 0),
                 std::span<double>(rotd ? r100_out + s * n_period : nullptr, rotd ? n_period : 0));
      for (npy_intp c = 0; c < n_comp; ++c)
        std::copy_n(station_psa.data() + c * n_period, n_period,
                    psa_out + (c * n_rec + s) * n_period);
    }
  });
  if (outcome.raise()) return nullptr;
  if (!rotd) return Py_BuildValue("{s:O}", "psa", psa.get());
  return Py_BuildValue("{s:O,s:O,s:O}", "psa", psa.get(), "rotd50", r50.get(), "rotd100",
                       r100.get());
}

// trajectory(acceleration (2, n_time), dt_s, periods_s, period_index, damping)
//   -> (displacement (2, m), step_s)
PyObject* trajectory(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"acceleration", "dt_s",    "periods_s",
                                "period_index", "damping", nullptr};
  PyObject *acc_obj, *periods_obj;
  double dt_s, damping;
  Py_ssize_t index;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OdOnd:trajectory", const_cast<char**>(names),
                                   &acc_obj, &dt_s, &periods_obj, &index, &damping))
    return nullptr;
  RecordArray r;
  std::vector<double> periods;
  if (!to_records(acc_obj, 2, r) || !check_dt(dt_s) || !check_damping(damping) ||
      !to_positive_vector(periods_obj, "periods_s", periods))
    return nullptr;
  if (r.shape[0] != 2) {
    PyErr_SetString(PyExc_ValueError, "acceleration must hold the 2 horizontal components");
    return nullptr;
  }
  if (index < 0 || index >= static_cast<Py_ssize_t>(periods.size())) {
    PyErr_SetString(PyExc_IndexError, "period_index out of range");
    return nullptr;
  }
  std::vector<std::vector<double>> out;
  double step_s = 0.0;
  Outcome outcome;
  outcome.run([&] {
    std::vector<std::vector<double>> rows(2);
    for (npy_intp c = 0; c < 2; ++c)
      if (!widen(r, 0, c, rows[c])) {
        outcome.value_error = non_finite(c, 0);
        return;
      }
    const double* pointers[2] = {rows[0].data(), rows[1].data()};
    Spectra engine({periods, damping, dt_s, static_cast<std::size_t>(r.n_time()), 2, true});
    step_s = engine.trajectory(pointers, static_cast<std::size_t>(index), out);
  });
  if (outcome.raise()) return nullptr;
  const npy_intp dims[2] = {2, static_cast<npy_intp>(out[0].size())};
  PyRef u(new_array(2, dims));
  if (!u) return nullptr;
  std::copy(out[0].begin(), out[0].end(), data_of(u));
  std::copy(out[1].begin(), out[1].end(), data_of(u) + dims[1]);
  return Py_BuildValue("(Od)", u.get(), step_s);
}

// motion(acceleration (n_rec, n_time), dt_s) -> dict of (n_rec,) arrays
PyObject* motion(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"acceleration", "dt_s", nullptr};
  PyObject* acc_obj;
  double dt_s;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Od:motion", const_cast<char**>(names), &acc_obj,
                                   &dt_s))
    return nullptr;
  RecordArray r;
  if (!to_records(acc_obj, 2, r) || !check_dt(dt_s)) return nullptr;
  const npy_intp n_rec = r.shape[0];
  constexpr int kFields = 7;
  static const char* fields[kFields] = {"pga_cm_s2", "pgv_cm_s", "pgd_cm",  "arias_m_s",
                                        "d5_75_s",   "d5_95_s",  "cav_cm_s"};
  PyRef arrays[kFields];
  double* out[kFields];
  for (int f = 0; f < kFields; ++f) {
    arrays[f] = PyRef(new_array(1, &n_rec));
    if (!arrays[f]) return nullptr;
    out[f] = data_of(arrays[f]);
  }
  Outcome outcome;
  outcome.run([&] {
    std::vector<double> row, scratch;
    for (npy_intp s = 0; s < n_rec; ++s) {
      if (!widen(r, 0, s, row)) {
        outcome.value_error = non_finite(0, s);
        return;
      }
      const GroundMotion m = ground_motion(row, dt_s, scratch);
      const double values[kFields] = {m.pga_cm_s2, m.pgv_cm_s, m.pgd_cm,  m.arias_m_s,
                                      m.d5_75_s,   m.d5_95_s,  m.cav_cm_s};
      for (int f = 0; f < kFields; ++f) out[f][s] = values[f];
    }
  });
  if (outcome.raise()) return nullptr;
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  for (int f = 0; f < kFields; ++f)
    if (PyDict_SetItemString(dict.get(), fields[f], arrays[f].get()) < 0) return nullptr;
  return dict.release();
}

// integrate(acceleration (n_rec, n_time), dt_s) -> (velocity, displacement)
PyObject* integrate_records(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"acceleration", "dt_s", nullptr};
  PyObject* acc_obj;
  double dt_s;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Od:integrate", const_cast<char**>(names),
                                   &acc_obj, &dt_s))
    return nullptr;
  RecordArray r;
  if (!to_records(acc_obj, 2, r) || !check_dt(dt_s)) return nullptr;
  const npy_intp dims[2] = {r.shape[0], r.n_time()};
  PyRef vel(new_array(2, dims)), disp(new_array(2, dims));
  if (!vel || !disp) return nullptr;
  double* v = data_of(vel);
  double* d = data_of(disp);
  Outcome outcome;
  outcome.run([&] {
    std::vector<double> row;
    const std::size_t n = static_cast<std::size_t>(dims[1]);
    for (npy_intp s = 0; s < dims[0]; ++s) {
      if (!widen(r, 0, s, row)) {
        outcome.value_error = non_finite(0, s);
        return;
      }
      integrate(row, dt_s, std::span<double>(v + s * n, n), std::span<double>(d + s * n, n));
    }
  });
  if (outcome.raise()) return nullptr;
  return Py_BuildValue("(OO)", vel.get(), disp.get());
}

// fourier(acceleration (n_rec, n_time), dt_s) -> (frequency_hz, amplitude (n_rec, n_bin))
PyObject* fourier(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"acceleration", "dt_s", nullptr};
  PyObject* acc_obj;
  double dt_s;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Od:fourier", const_cast<char**>(names), &acc_obj,
                                   &dt_s))
    return nullptr;
  RecordArray r;
  if (!to_records(acc_obj, 2, r) || !check_dt(dt_s)) return nullptr;
  const npy_intp n = r.n_time();
  const npy_intp n_bin = n / 2 + 1;
  const npy_intp dims[2] = {r.shape[0], n_bin};
  PyRef freq(new_array(1, &n_bin)), amp(new_array(2, dims));
  if (!freq || !amp) return nullptr;
  double* f = data_of(freq);
  double* a = data_of(amp);
  for (npy_intp k = 0; k < n_bin; ++k)
    f[k] = static_cast<double>(k) / (static_cast<double>(n) * dt_s);
  Outcome outcome;
  outcome.run([&] {
    Transforms transforms;
    std::vector<double> row;
    for (npy_intp s = 0; s < dims[0]; ++s) {
      if (!widen(r, 0, s, row)) {
        outcome.value_error = non_finite(0, s);
        return;
      }
      transforms.amplitude_spectrum(row, dt_s, std::span<double>(a + s * n_bin, n_bin));
    }
  });
  if (outcome.raise()) return nullptr;
  return Py_BuildValue("(OO)", freq.get(), amp.get());
}

// konno_ohmachi(frequency_hz (n_bin,), amplitude (n_rec, n_bin), centre_hz (n_c,), bandwidth)
PyObject* smooth(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"frequency_hz", "amplitude", "centre_hz", "bandwidth", nullptr};
  PyObject *freq_obj, *amp_obj, *centre_obj;
  double bandwidth;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOd:konno_ohmachi", const_cast<char**>(names),
                                   &freq_obj, &amp_obj, &centre_obj, &bandwidth))
    return nullptr;
  if (!(std::isfinite(bandwidth) && bandwidth > 0.0)) {
    PyErr_SetString(PyExc_ValueError, "bandwidth must be finite and positive");
    return nullptr;
  }
  PyRef freq(PyArray_FROMANY(freq_obj, NPY_FLOAT64, 1, 1, NPY_ARRAY_CARRAY_RO));
  PyRef amp(freq ? PyArray_FROMANY(amp_obj, NPY_FLOAT64, 2, 2, NPY_ARRAY_CARRAY_RO) : nullptr);
  std::vector<double> centres;
  if (!freq || !amp || !to_positive_vector(centre_obj, "centre_hz", centres)) return nullptr;
  auto* fa = reinterpret_cast<PyArrayObject*>(freq.get());
  auto* aa = reinterpret_cast<PyArrayObject*>(amp.get());
  const npy_intp n_bin = PyArray_DIM(fa, 0), n_rec = PyArray_DIM(aa, 0);
  if (PyArray_DIM(aa, 1) != n_bin) {
    PyErr_SetString(PyExc_ValueError, "amplitude must have one column per frequency");
    return nullptr;
  }
  const double* f = static_cast<const double*>(PyArray_DATA(fa));
  for (npy_intp k = 0; k < n_bin; ++k)
    if (!std::isfinite(f[k]) || (k > 0 && f[k] <= f[k - 1])) {
      PyErr_SetString(PyExc_ValueError, "frequency_hz must be finite and increasing");
      return nullptr;
    }
  const npy_intp dims[2] = {n_rec, static_cast<npy_intp>(centres.size())};
  PyRef out(new_array(2, dims));
  if (!out) return nullptr;
  const double* a = static_cast<const double*>(PyArray_DATA(aa));
  double* o = data_of(out);
  Outcome outcome;
  outcome.run([&] {
    for (npy_intp s = 0; s < n_rec; ++s)
      konno_ohmachi(std::span<const double>(f, n_bin),
                    std::span<const double>(a + s * n_bin, n_bin), centres, bandwidth,
                    std::span<double>(o + s * dims[1], dims[1]));
  });
  if (outcome.raise()) return nullptr;
  return out.release();
}

PyMethodDef methods[] = {
    {"spectra", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(spectra)),
     METH_VARARGS | METH_KEYWORDS,
     "spectra(acceleration, dt_s, periods_s, damping, rotd) -> dict\n\n"
     "Pseudo-spectral acceleration (cm/s^2) of (n_comp, n_record, n_time) records, and with\n"
     "rotd the RotD50 and RotD100 of components 0 and 1."},
    {"trajectory", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(trajectory)),
     METH_VARARGS | METH_KEYWORDS,
     "trajectory(acceleration, dt_s, periods_s, period_index, damping) -> (u_cm, step_s)\n\n"
     "Oscillator displacement of two horizontals on the evaluation grid."},
    {"motion", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(motion)),
     METH_VARARGS | METH_KEYWORDS,
     "motion(acceleration, dt_s) -> dict\n\nPGA, PGV, PGD, Arias intensity, D5-75, D5-95, CAV."},
    {"integrate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(integrate_records)),
     METH_VARARGS | METH_KEYWORDS,
     "integrate(acceleration, dt_s) -> (velocity_cm_s, displacement_cm)"},
    {"fourier", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fourier)),
     METH_VARARGS | METH_KEYWORDS, "fourier(acceleration, dt_s) -> (frequency_hz, amplitude_cm_s)"},
    {"konno_ohmachi", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(smooth)),
     METH_VARARGS | METH_KEYWORDS,
     "konno_ohmachi(frequency_hz, amplitude, centre_hz, bandwidth) -> smoothed"},
    {nullptr, nullptr, 0, nullptr},
};

int exec_module(PyObject*) { return PyArray_ImportNumPyAPI() < 0 ? -1 : 0; }

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_velmora_measures",
    "Intensity-measure kernels of velmora (private; use velmora.measures).",
    0,
    methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace velmora::measures

PyMODINIT_FUNC PyInit__velmora_measures(void) {
  return PyModuleDef_Init(&velmora::measures::module_def);
}
