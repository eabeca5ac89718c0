// The _velmora extension: configuration, slip-model, velocity-model and simulator classes
// over the corvane core. Every class is an immutable, non-subclassable heap type holding one
// core value; construction happens in __new__ only.

#define VELMORA_NUMPY_IMPORT
#include "args.hpp"
// args.hpp must come first: it includes Python.h and the NumPy API.

#include <array>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "corvane/check.hpp"
#include "corvane/config.hpp"
#include "pyref.hpp"

namespace velmora {
namespace {

using corvane::HfConfig;
using corvane::PathParameters;
using corvane::RecordParameters;
using corvane::SiteParameters;
using corvane::SourceParameters;

// ---------------------------------------------------------------------------------------------
// The internal-check exception: a BaseException subclass, made on first use, never a module
// attribute. Its single argument is the failed check's message.

PyObject* internal_error_type() {
  static PyMutex lock;
  static PyObject* type = nullptr;
  PyMutex_Lock(&lock);
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "_velmora.InternalCheckError",
        "An internal consistency check of the simulation core failed.", PyExc_BaseException,
        nullptr);
  }
  PyMutex_Unlock(&lock);
  return type;
}

void raise_internal(const char* message) {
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

// ---------------------------------------------------------------------------------------------
// Instance layout and lifetime shared by every class.

template <class Inner>
struct Box {
  PyObject_HEAD
  Inner inner;
};

struct PySourceParameters : Box<SourceParameters> {};
struct PyPathParameters : Box<PathParameters> {};
struct PySiteParameters : Box<SiteParameters> {};
struct PyRecordParameters : Box<RecordParameters> {};
struct PyHfConfig : Box<HfConfig> {};

template <class T>
void box_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  std::destroy_at(&reinterpret_cast<T*>(self)->inner);
  type->tp_free(self);
  Py_DECREF(type);
}

template <class T, class Inner>
PyObject* box_new(PyTypeObject* type, Inner&& value) {
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  std::construct_at(&reinterpret_cast<T*>(self)->inner, std::forward<Inner>(value));
  return self;
}

template <class T>
const auto& inner_of(PyObject* obj) {
  return reinterpret_cast<T*>(obj)->inner;
}

// Type objects are made once per process and reused by every later import.
struct TypeSlot {
  PyMutex lock;
  PyTypeObject* type;
};

PyTypeObject* make_type(TypeSlot& slot, PyType_Spec& spec) {
  PyMutex_Lock(&slot.lock);
  if (slot.type == nullptr)
    slot.type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
  PyMutex_Unlock(&slot.lock);
  return slot.type;
}

constexpr unsigned kTypeFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;

// ---------------------------------------------------------------------------------------------
// SourceParameters

PyTypeObject* source_parameters_type();
PyTypeObject* path_parameters_type();
PyTypeObject* site_parameters_type();
PyTypeObject* record_parameters_type();
PyTypeObject* hf_config_type();

constexpr Param kSourceParams[] = {
    {"corner_frequency_constant", true}, {"corner_frequency_alpha", true},
    {"rupture_velocity_fraction", true}, {"rupture_velocity_shallow", true},
    {"rupture_velocity_deep", true},     {"rupture_velocity_sigma", true},
};

PyObject* source_parameters_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, std::size(kSourceParams)> a;
    if (!parse_args({"SourceParameters.__new__()", kSourceParams}, args, kwargs, a)) return nullptr;
    std::array<float, std::size(kSourceParams)> v;
    for (std::size_t k = 0; k < a.size(); ++k)
      if (!to_f32(a[k], kSourceParams[k].name, v[k])) return nullptr;
    return box_new<PySourceParameters>(type, SourceParameters{v[0], v[1], {v[2], v[3], v[4], v[5]}});
  });
}

PyType_Slot source_parameters_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(source_parameters_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<PySourceParameters>)},
    {Py_tp_doc, const_cast<char*>(
                    "SourceParameters(*, corner_frequency_constant, corner_frequency_alpha, "
                    "rupture_velocity_fraction, rupture_velocity_shallow, rupture_velocity_deep, "
                    "rupture_velocity_sigma)\n--\n\n"
                    "The earthquake source: how strong the high-frequency radiation is, and how "
                    "fast the\nrupture travels.")},
    {0, nullptr}};
PyType_Spec source_parameters_spec = {"builtins.SourceParameters", sizeof(PySourceParameters), 0,
                                      kTypeFlags, source_parameters_slots};
TypeSlot source_parameters_slot{};
PyTypeObject* source_parameters_type() {
  return make_type(source_parameters_slot, source_parameters_spec);
}

// ---------------------------------------------------------------------------------------------
// PathParameters

constexpr Param kPathParams[] = {{"rayset", true}, {"path_duration_model", true}};

PyObject* path_parameters_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, 2> a;
    if (!parse_args({"PathParameters.__new__()", kPathParams}, args, kwargs, a)) return nullptr;
    std::vector<std::int32_t> codes;
    std::int32_t deck;
    if (!to_i32_list(a[0], "rayset", codes) || !to_i32(a[1], "path_duration_model", deck))
      return nullptr;
    const auto model = corvane::PathDurationModel::from_deck(deck);
    if (!model) {
      PyErr_Format(PyExc_ValueError, "path_duration_model %d is not one of 0, 1, 2, 11, 12",
                   static_cast<int>(deck));
      return nullptr;
    }
    PathParameters path{{}, *model};
    path.rayset.reserve(codes.size());
    for (std::int32_t c : codes) path.rayset.push_back(corvane::RayType{c});
    return box_new<PyPathParameters>(type, std::move(path));
  });
}

PyType_Slot path_parameters_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(path_parameters_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<PyPathParameters>)},
    {Py_tp_doc, const_cast<char*>(
                    "PathParameters(*, rayset, path_duration_model)\n--\n\n"
                    "The path from source to site shared by every station: which rays, and how "
                    "duration grows\nwith distance.")},
    {0, nullptr}};
PyType_Spec path_parameters_spec = {"builtins.PathParameters", sizeof(PyPathParameters), 0,
                                    kTypeFlags, path_parameters_slots};
TypeSlot path_parameters_slot{};
PyTypeObject* path_parameters_type() {
  return make_type(path_parameters_slot, path_parameters_spec);
}

// ---------------------------------------------------------------------------------------------
// SiteParameters

constexpr Param kSiteParams[] = {{"fmax_hz", true}};

PyObject* site_parameters_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, 1> a;
    if (!parse_args({"SiteParameters.__new__()", kSiteParams}, args, kwargs, a)) return nullptr;
    float fmax;
    if (!to_f32(a[0], "fmax_hz", fmax)) return nullptr;
    return box_new<PySiteParameters>(type, SiteParameters{fmax});
  });
}

PyType_Slot site_parameters_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(site_parameters_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<PySiteParameters>)},
    {Py_tp_doc, const_cast<char*>(
                    "SiteParameters(*, fmax_hz)\n--\n\n"
                    "The near-surface parameters shared by every station.\n\n"
                    "Quarter-wavelength site amplification is always applied and is not a field "
                    "here.")},
    {0, nullptr}};
PyType_Spec site_parameters_spec = {"builtins.SiteParameters", sizeof(PySiteParameters), 0,
                                    kTypeFlags, site_parameters_slots};
TypeSlot site_parameters_slot{};
PyTypeObject* site_parameters_type() {
  return make_type(site_parameters_slot, site_parameters_spec);
}

// ---------------------------------------------------------------------------------------------
// RecordParameters

constexpr Param kRecordParams[] = {{"duration_s", true}, {"dt", true}};

PyObject* record_parameters_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, 2> a;
    if (!parse_args({"RecordParameters.__new__()", kRecordParams}, args, kwargs, a))
      return nullptr;
    float duration, dt;
    if (!to_f32(a[0], "duration_s", duration) || !to_f32(a[1], "dt", dt)) return nullptr;
    return box_new<PyRecordParameters>(type, RecordParameters{duration, dt});
  });
}

PyType_Slot record_parameters_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(record_parameters_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<PyRecordParameters>)},
    {Py_tp_doc, const_cast<char*>("RecordParameters(*, duration_s, dt)\n--\n\n"
                                  "The shape of the record to produce.")},
    {0, nullptr}};
PyType_Spec record_parameters_spec = {"builtins.RecordParameters", sizeof(PyRecordParameters), 0,
                                      kTypeFlags, record_parameters_slots};
TypeSlot record_parameters_slot{};
PyTypeObject* record_parameters_type() {
  return make_type(record_parameters_slot, record_parameters_spec);
}

// ---------------------------------------------------------------------------------------------
// HfConfig

constexpr Param kHfConfigParams[] = {
    {"source", true}, {"path", true}, {"site", true}, {"record", true}};

PyObject* hf_config_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, 4> a;
    if (!parse_args({"HfConfig.__new__()", kHfConfigParams}, args, kwargs, a)) return nullptr;
    if (!to_instance(a[0], source_parameters_type(), "SourceParameters", "source") ||
        !to_instance(a[1], path_parameters_type(), "PathParameters", "path") ||
        !to_instance(a[2], site_parameters_type(), "SiteParameters", "site") ||
        !to_instance(a[3], record_parameters_type(), "RecordParameters", "record"))
      return nullptr;
    return box_new<PyHfConfig>(
        type, HfConfig{inner_of<PySourceParameters>(a[0]), inner_of<PyPathParameters>(a[1]),
                       inner_of<PySiteParameters>(a[2]), inner_of<PyRecordParameters>(a[3])});
  });
}

PyType_Slot hf_config_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(hf_config_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<PyHfConfig>)},
    {Py_tp_doc, const_cast<char*>(
                    "HfConfig(*, source, path, site, record)\n--\n\n"
                    "Everything needed to simulate, with nothing about where the inputs came from.")},
    {0, nullptr}};
PyType_Spec hf_config_spec = {"builtins.HfConfig", sizeof(PyHfConfig), 0, kTypeFlags,
                              hf_config_slots};
TypeSlot hf_config_slot{};
PyTypeObject* hf_config_type() { return make_type(hf_config_slot, hf_config_spec); }

// ---------------------------------------------------------------------------------------------
// Module

struct Registration {
  const char* name;
  PyTypeObject* (*type)();
};

constexpr Registration kClasses[] = {
    {"SourceParameters", source_parameters_type},
    {"PathParameters", path_parameters_type},
    {"SiteParameters", site_parameters_type},
    {"RecordParameters", record_parameters_type},
    {"HfConfig", hf_config_type},
};

int velmora(PyObject* module) {
  if (PyArray_ImportNumPyAPI() < 0) return -1;
  for (const Registration& r : kClasses) {
    PyObject* type = reinterpret_cast<PyObject*>(r.type());
    if (type == nullptr) return -1;
    PyObject* all = nullptr;
    if (PyObject_GetOptionalAttrString(module, "__all__", &all) < 0) return -1;
    PyRef all_ref(all);
    if (!all_ref) {
      all_ref = PyRef(PyList_New(0));
      if (!all_ref || PyModule_AddObjectRef(module, "__all__", all_ref.get()) < 0) return -1;
    }
    PyRef name(PyUnicode_FromString(r.name));
    if (!name || PyList_Append(all_ref.get(), name.get()) < 0) return -1;
    if (PyModule_AddObjectRef(module, r.name, type) < 0) return -1;
  }
  return 0;
}

int velmora_exec(PyObject* module) {
  PyObject* ok = guarded([&]() -> PyObject* { return velmora(module) < 0 ? nullptr : Py_None; });
  return ok == nullptr ? -1 : 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(velmora_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_velmora", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace velmora

PyMODINIT_FUNC PyInit__velmora(void) { return PyModuleDef_Init(&velmora::module_def); }
