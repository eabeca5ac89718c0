// The _velmora extension: configuration, slip-model, velocity-model and simulator classes
// over the corvane core. Every class is an immutable, non-subclassable heap type holding one
// core value; construction happens in __new__ only.

#define VELMORA_NUMPY_IMPORT
#include "args.hpp"
// args.hpp must come first: it includes Python.h and the NumPy API.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <format>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "corvane/check.hpp"
#include "corvane/config.hpp"
#include "corvane/format.hpp"
#include "corvane/input.hpp"
#include "corvane/ray.hpp"
#include "corvane/sim.hpp"
#include "pyref.hpp"

namespace velmora {
namespace {

using corvane::format_number;
using corvane::HfConfig;
using corvane::InputLayer;
using corvane::PathParameters;
using corvane::RecordParameters;
using corvane::Segment;
using corvane::SiteParameters;
using corvane::SourceParameters;
using corvane::StochModel;

// ---------------------------------------------------------------------------------------------
// The internal-check exception: a BaseException subclass, made on first use, never a module
// attribute. Its single argument is the failed check's message.

PyObject* internal_error_type() {
  static PyMutex lock;
  static PyObject* type = nullptr;
  PyMutex_Lock(&lock);
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc("_velmora.InternalCheckError",
                                     "An internal consistency check of the simulation core failed.",
                                     PyExc_BaseException, nullptr);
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
// Value checks. Each refusal is a ValueError "{name} must be …; got {value}" raised before
// anything is computed; `refuse` returns nullptr so a constructor can `return refuse(...)`.

PyObject* refuse(const std::string& message) {
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return nullptr;
}

bool positive_finite(double x) { return x > 0.0 && std::isfinite(x); }
bool not_negative_finite(double x) { return x >= 0.0 && std::isfinite(x); }
bool finite(double x) { return std::isfinite(x); }

// One scalar rule: the parameter, what it must be, and the test.
struct ScalarRule {
  const char* name;
  const char* must_be;
  bool (*ok)(double);
};

// The first scalar breaking its rule, as the ValueError's message.
template <class T, std::size_t N>
std::optional<std::string> first_broken(const ScalarRule (&rules)[N], const T (&values)[N]) {
  for (std::size_t k = 0; k < N; ++k)
    if (!rules[k].ok(static_cast<double>(values[k])))
      return std::format("{} must be {}; got {}", rules[k].name, rules[k].must_be,
                         format_number(values[k]));
  return std::nullopt;
}

constexpr const char* kPositiveFinite = "positive and finite";

// ---------------------------------------------------------------------------------------------
// Instance layout and lifetime shared by every class.

template <class Inner>
struct Box {
  PyObject_HEAD Inner inner;
};

struct PySourceParameters : Box<SourceParameters> {};
struct PyPathParameters : Box<PathParameters> {};
struct PySiteParameters : Box<SiteParameters> {};
struct PyRecordParameters : Box<RecordParameters> {};
struct PyHfConfig : Box<HfConfig> {};
struct PyFaultSegment : Box<Segment> {};
struct PySlipModel : Box<StochModel> {};
// The velocity model keeps the Moho-cut layer list as supplied, before any air layer.
struct PyVelocityModel {
  PyObject_HEAD std::vector<InputLayer> input;
};

template <class T, auto Field = &T::inner>
void box_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  std::destroy_at(&(reinterpret_cast<T*>(self)->*Field));
  type->tp_free(self);
  Py_DECREF(type);
}

template <class T, class Inner, auto Field = &T::inner>
PyObject* box_new(PyTypeObject* type, Inner&& value) {
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  std::construct_at(&(reinterpret_cast<T*>(self)->*Field), std::forward<Inner>(value));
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

PyTypeObject* make_type(TypeSlot& slot, PyType_Spec& type_spec) {
  PyMutex_Lock(&slot.lock);
  if (slot.type == nullptr)
    slot.type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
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
    // A sigma of 0 or less keeps its meaning: no rupture-velocity perturbation.
    static constexpr ScalarRule kRules[] = {
        {"corner_frequency_constant", kPositiveFinite, positive_finite},
        {"corner_frequency_alpha", "finite and not negative", not_negative_finite},
        {"rupture_velocity_fraction", kPositiveFinite, positive_finite},
        {"rupture_velocity_shallow", kPositiveFinite, positive_finite},
        {"rupture_velocity_deep", kPositiveFinite, positive_finite},
        {"rupture_velocity_sigma", "finite (0 or less switches the perturbation off)", finite},
    };
    const float values[] = {v[0], v[1], v[2], v[3], v[4], v[5]};
    if (auto broken = first_broken(kRules, values)) return refuse(*broken);
    return box_new<PySourceParameters>(type,
                                       SourceParameters{v[0], v[1], {v[2], v[3], v[4], v[5]}});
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
    if (codes.empty())
      return refuse("rayset must hold at least one ray code; got an empty sequence");
    // Codes count surface-Moho round trips; the tracer follows at most kMaxRoundTrips of them.
    constexpr std::int32_t kLargestCode = 2 + 2 * corvane::kMaxRoundTrips;
    for (std::size_t k = 0; k < codes.size(); ++k)
      if (codes[k] < 0 || codes[k] > kLargestCode)
        return refuse(std::format(
            "rayset codes must be between 0 and {} (0 a straight ray, odd upgoing, even "
            "reflected at the Moho, each further 2 one more surface-Moho round trip); got {} at "
            "position {}",
            kLargestCode, codes[k], k));
    PathParameters path{{}, *model};
    path.rayset.reserve(codes.size());
    for (std::int32_t c : codes) path.rayset.push_back(corvane::RayType{c});
    return box_new<PyPathParameters>(type, std::move(path));
  });
}

PyType_Slot path_parameters_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(path_parameters_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<PyPathParameters>)},
    {Py_tp_doc,
     const_cast<char*>("PathParameters(*, rayset, path_duration_model)\n--\n\n"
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
    if (!positive_finite(fmax))
      return refuse("fmax_hz must be positive and finite; got " + format_number(fmax));
    return box_new<PySiteParameters>(type, SiteParameters{fmax});
  });
}

PyType_Slot site_parameters_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(site_parameters_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<PySiteParameters>)},
    {Py_tp_doc,
     const_cast<char*>("SiteParameters(*, fmax_hz)\n--\n\n"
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
    if (!parse_args({"RecordParameters.__new__()", kRecordParams}, args, kwargs, a)) return nullptr;
    float duration, dt;
    if (!to_f32(a[0], "duration_s", duration) || !to_f32(a[1], "dt", dt)) return nullptr;
    static constexpr ScalarRule kRules[] = {
        {"duration_s", "finite and not negative", not_negative_finite},
        {"dt", kPositiveFinite, positive_finite},
    };
    const float values[] = {duration, dt};
    if (auto broken = first_broken(kRules, values)) return refuse(*broken);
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
    {Py_tp_doc,
     const_cast<char*>(
         "HfConfig(*, source, path, site, record)\n--\n\n"
         "Everything needed to simulate, with nothing about where the inputs came from.")},
    {0, nullptr}};
PyType_Spec hf_config_spec = {"builtins.HfConfig", sizeof(PyHfConfig), 0, kTypeFlags,
                              hf_config_slots};
TypeSlot hf_config_slot{};
PyTypeObject* hf_config_type() { return make_type(hf_config_slot, hf_config_spec); }

// ---------------------------------------------------------------------------------------------
// FaultSegment

PyTypeObject* fault_segment_type();
PyTypeObject* slip_model_type();
PyTypeObject* velocity_model_type();

constexpr Param kSegmentParams[] = {
    {"longitude_deg", true},
    {"latitude_deg", true},
    {"strike_deg", true},
    {"dip_deg", true},
    {"rake_deg", true},
    {"top_depth_km", true},
    {"subfault_length_km", true},
    {"subfault_width_km", true},
    {"hypocentre_along_strike_km", true},
    {"hypocentre_down_dip_km", true},
    {"slip", true},
    {"rise_time_s", true},
    {"rupture_time_s", true},
    {"stress_drop_bars", true},
};
constexpr std::size_t kSegmentScalars = 10;

// Element [r, c] of a two-dimensional float32 array of any strides, read in logical order.
float grid_at(PyArrayObject* grid, npy_intp r, npy_intp c) {
  const char* p = static_cast<const char*>(PyArray_DATA(grid)) + r * PyArray_STRIDE(grid, 0) +
                  c * PyArray_STRIDE(grid, 1);
  float value;
  std::memcpy(&value, p, sizeof value);  // views may be misaligned
  return value;
}

std::string shape_text(PyArrayObject* grid) {
  return std::format("({}, {})", PyArray_DIM(grid, 0), PyArray_DIM(grid, 1));
}

// Row-major walk; returns the first value failing `ok` with its cell as "[row, column]".
struct Cell {
  float value;
  std::string at;
};
template <class Ok>
std::optional<Cell> first_failing(PyArrayObject* grid, Ok ok) {
  for (npy_intp r = 0; r < PyArray_DIM(grid, 0); ++r)
    for (npy_intp c = 0; c < PyArray_DIM(grid, 1); ++c)
      if (const float x = grid_at(grid, r, c); !ok(x))
        return Cell{x, std::format("[{}, {}]", r, c)};
  return std::nullopt;
}

PyObject* fault_segment_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, std::size(kSegmentParams)> a;
    if (!parse_args({"FaultSegment.__new__()", kSegmentParams}, args, kwargs, a)) return nullptr;
    std::array<float, kSegmentScalars> x;
    for (std::size_t k = 0; k < kSegmentScalars; ++k)
      if (!to_f32(a[k], kSegmentParams[k].name, x[k])) return nullptr;
    std::array<PyArrayObject*, 4> g;  // slip, rise, rupture, stress drop
    for (std::size_t k = 0; k < g.size(); ++k) {
      g[k] = to_array(a[kSegmentScalars + k], NPY_FLOAT32, 2,
                      kSegmentParams[kSegmentScalars + k].name);
      if (g[k] == nullptr) return nullptr;
    }
    const auto [slip, rise, rupture, stress] = g;
    const bool same_shape = [&] {
      for (PyArrayObject* other : {rise, rupture, stress})
        if (PyArray_DIM(other, 0) != PyArray_DIM(slip, 0) ||
            PyArray_DIM(other, 1) != PyArray_DIM(slip, 1))
          return false;
      return true;
    }();
    if (!same_shape) {
      const std::string message = std::format(
          "slip {}, rise_time_s {}, rupture_time_s {} and stress_drop_bars {} must have the same "
          "shape -- they describe the same subfaults",
          shape_text(slip), shape_text(rise), shape_text(rupture), shape_text(stress));
      PyErr_SetString(PyExc_ValueError, message.c_str());
      return nullptr;
    }
    if (auto bad = first_failing(stress, [](float s) { return s > 0.0f && std::isfinite(s); })) {
      const std::string message = "stress_drop_bars must be positive and finite everywhere; got " +
                                  format_number(bad->value) + " at " + bad->at;
      PyErr_SetString(PyExc_ValueError, message.c_str());
      return nullptr;
    }
    // A single non-finite slip or time would turn every record of a run into NaN or misplace
    // its arrivals without any error, so they are refused here.
    for (std::size_t k = 0; k < 3; ++k) {
      if (auto bad = first_failing(g[k], [](float s) { return std::isfinite(s); })) {
        const std::string message = std::format("{} must be finite everywhere; got {} at {}",
                                                kSegmentParams[kSegmentScalars + k].name,
                                                format_number(bad->value), bad->at);
        PyErr_SetString(PyExc_ValueError, message.c_str());
        return nullptr;
      }
    }
    const npy_intp rows = PyArray_DIM(slip, 0);
    const npy_intp columns = PyArray_DIM(slip, 1);
    if (rows == 0 || columns == 0) {
      PyErr_SetString(PyExc_ValueError, "a segment needs at least one subfault; got an empty grid");
      return nullptr;
    }
    // The geometry, in declared order. The plane is laid out with east and north scales
    // measured one degree from its origin; within a degree of a pole the northward probe
    // crosses it and the eastward one shrinks towards nothing, so such origins are refused.
    static constexpr ScalarRule kGeometry[kSegmentScalars] = {
        {"longitude_deg", "finite", finite},
        {"latitude_deg",
         "finite and within [-89, 89] (the fault plane is laid out on a local grid "
         "that cannot reach over a pole)",
         [](double x) { return x >= -89.0 && x <= 89.0; }},
        {"strike_deg", "finite", finite},
        {"dip_deg", "above 0 and at most 90", [](double x) { return x > 0.0 && x <= 90.0; }},
        {"rake_deg", "finite", finite},
        {"top_depth_km", "finite and not negative (the top edge cannot lie above the ground)",
         not_negative_finite},
        {"subfault_length_km", kPositiveFinite, positive_finite},
        {"subfault_width_km", kPositiveFinite, positive_finite},
        {"hypocentre_along_strike_km", "finite", finite},
        {"hypocentre_down_dip_km", "finite", finite},
    };
    float geometry[kSegmentScalars];
    std::copy(x.begin(), x.end(), geometry);
    if (auto broken = first_broken(kGeometry, geometry)) return refuse(*broken);
    std::vector<corvane::Subfault> cells;
    cells.reserve(static_cast<std::size_t>(rows * columns));
    for (npy_intp r = 0; r < rows; ++r)
      for (npy_intp c = 0; c < columns; ++c)
        cells.push_back({corvane::Slip{grid_at(slip, r, c)}, grid_at(rise, r, c),
                         grid_at(rupture, r, c), grid_at(stress, r, c)});
    Segment segment = Segment::make(
        /*fault_lon_deg=*/x[0], /*fault_lat_deg=*/x[1],
        /*along_strike_count=*/static_cast<std::uint64_t>(columns),
        /*down_dip_count=*/static_cast<std::uint64_t>(rows), /*subfault_length_km=*/x[6],
        /*subfault_width_km=*/x[7], /*strike_deg=*/x[2], /*dip_deg=*/x[3], /*rake_deg=*/x[4],
        /*top_depth_km=*/x[5], /*hypocentre_along_strike_km=*/x[8],
        /*hypocentre_down_dip_km=*/x[9], std::move(cells));
    return box_new<PyFaultSegment>(type, std::move(segment));
  });
}

PyType_Slot fault_segment_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(fault_segment_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<PyFaultSegment>)},
    {Py_tp_doc, const_cast<char*>(
                    "FaultSegment(*, longitude_deg, latitude_deg, strike_deg, dip_deg, rake_deg, "
                    "top_depth_km, subfault_length_km, subfault_width_km, "
                    "hypocentre_along_strike_km, hypocentre_down_dip_km, slip, rise_time_s, "
                    "rupture_time_s, stress_drop_bars)\n--\n\n"
                    "One fault segment: geometry plus the four subfault grids.\n\n"
                    "Grids are `(down_dip, along_strike)` for `slip`/`rise`/`trup`/"
                    "`stress_drop_bars` and the\nrow order the `.stoch` format itself uses.")},
    {0, nullptr}};
PyType_Spec fault_segment_spec = {"builtins.FaultSegment", sizeof(PyFaultSegment), 0, kTypeFlags,
                                  fault_segment_slots};
TypeSlot fault_segment_slot{};
PyTypeObject* fault_segment_type() { return make_type(fault_segment_slot, fault_segment_spec); }

// ---------------------------------------------------------------------------------------------
// SlipModel

constexpr Param kSlipModelParams[] = {{"segments", false}};

PyObject* slip_model_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, 1> a;
    if (!parse_args({"SlipModel.__new__()", kSlipModelParams}, args, kwargs, a)) return nullptr;
    std::vector<Segment> segments;
    const bool ok = for_each_item(
        a[0], "segments", [&](std::size_t n) { segments.reserve(n); },
        [&](PyObject* item) {
          if (!is_instance(item, fault_segment_type(), "FaultSegment")) return false;
          segments.push_back(inner_of<PyFaultSegment>(item));
          return true;
        });
    if (!ok) return nullptr;
    if (segments.empty()) {
      PyErr_SetString(PyExc_ValueError, "a slip model needs at least one segment");
      return nullptr;
    }
    return box_new<PySlipModel>(type, StochModel::make(std::move(segments)));
  });
}

PyObject* slip_model_subfault_count(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(inner_of<PySlipModel>(self).subfault_count);
}

PyGetSetDef slip_model_getset[] = {{"subfault_count", slip_model_subfault_count, nullptr,
                                    "Total subfaults across all segments", nullptr},
                                   {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyType_Slot slip_model_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(slip_model_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<PySlipModel>)},
    {Py_tp_getset, slip_model_getset},
    {Py_tp_doc, const_cast<char*>("SlipModel(segments)\n--\n\n"
                                  "A whole slip model: one or more [`PyFaultSegment`].")},
    {0, nullptr}};
PyType_Spec slip_model_spec = {"builtins.SlipModel", sizeof(PySlipModel), 0, kTypeFlags,
                               slip_model_slots};
TypeSlot slip_model_slot{};
PyTypeObject* slip_model_type() { return make_type(slip_model_slot, slip_model_spec); }

// ---------------------------------------------------------------------------------------------
// VelocityModel1D

constexpr Param kVelocityParams[] = {
    {"thickness_km", true},  {"vp_km_s", true},          {"vsh_km_s", true},
    {"density_g_cm3", true}, {"quality_factor_p", true}, {"quality_factor_s", true},
    {"vs_moho_km_s", true},
};

// The simulator puts its air layer above a top layer thicker than this (km) and faster than
// this (km/s); corvane::insert_air_layer holds the same two limits.
constexpr float kThinnestCrustKm = 0.001f;
constexpr double kAirLikeVpKmS = 0.01;

template <class T>
const T* data_of(PyArrayObject* arr) {
  return static_cast<const T*>(PyArray_DATA(arr));
}

PyObject* velocity_model_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, std::size(kVelocityParams)> a;
    if (!parse_args({"VelocityModel1D.__new__()", kVelocityParams}, args, kwargs, a))
      return nullptr;
    constexpr int kTypes[6] = {NPY_FLOAT32, NPY_FLOAT64, NPY_FLOAT64,
                               NPY_FLOAT64, NPY_FLOAT32, NPY_FLOAT32};
    std::array<PyArrayObject*, 6> arr;
    for (std::size_t k = 0; k < arr.size(); ++k) {
      arr[k] = to_array(a[k], kTypes[k], 1, kVelocityParams[k].name);
      if (arr[k] == nullptr) return nullptr;
    }
    double vs_moho_km_s;
    if (!to_f64(a[6], "vs_moho_km_s", vs_moho_km_s)) return nullptr;
    constexpr const char* kNames[] = {"thickness_km",  "vp_km_s",          "vsh_km_s",
                                      "density_g_cm3", "quality_factor_p", "quality_factor_s"};
    if (!require_parallel(arr, kNames, "layer")) return nullptr;
    const npy_intp n = PyArray_DIM(arr[0], 0);
    std::vector<InputLayer> layers;
    layers.reserve(static_cast<std::size_t>(n));
    for (npy_intp i = 0; i < n; ++i)
      layers.push_back({0.0f, data_of<float>(arr[0])[i], data_of<double>(arr[1])[i],
                        data_of<double>(arr[2])[i], data_of<double>(arr[3])[i],
                        data_of<float>(arr[4])[i], data_of<float>(arr[5])[i]});
    auto model = corvane::build_velocity_model(layers, vs_moho_km_s);
    if (!model) {
      PyErr_SetString(PyExc_ValueError, model.error().message().c_str());
      return nullptr;
    }
    if (!positive_finite(vs_moho_km_s))
      return refuse("vs_moho_km_s must be positive and finite; got " + format_number(vs_moho_km_s));
    // Every layer given, the ones below the Moho included: NaN or non-positive properties
    // turn records into NaN or zeros.
    for (std::size_t k = 0; k < arr.size(); ++k) {
      const bool thickness = k == 0;
      for (npy_intp i = 0; i < n; ++i) {
        const double x =
            kTypes[k] == NPY_FLOAT32 ? data_of<float>(arr[k])[i] : data_of<double>(arr[k])[i];
        if (thickness ? not_negative_finite(x) : positive_finite(x)) continue;
        const std::string value = kTypes[k] == NPY_FLOAT32
                                      ? format_number(data_of<float>(arr[k])[i])
                                      : format_number(data_of<double>(arr[k])[i]);
        return refuse(
            std::format("{} must be {} in every layer; got {} in layer {}", kVelocityParams[k].name,
                        thickness ? "finite and not negative" : kPositiveFinite, value, i));
      }
    }
    // A first layer this slow is taken for the air above the ground: no air layer is put on
    // top, and every source inside it would sit above the receiver.
    if (!(layers[0].vp_km_s > kAirLikeVpKmS))
      return refuse(std::format(
          "vp_km_s must be above {} km/s in the first layer, or it is taken for the air above the "
          "ground; got {}",
          format_number(kAirLikeVpKmS), format_number(layers[0].vp_km_s)));
    // Without a layer at the Moho velocity the last layer would become the half-space while
    // keeping the depth of its base, misplacing every source below the interface above it.
    const bool reached = std::ranges::any_of(
        layers, [&](const InputLayer& l) { return l.vsh_km_s >= vs_moho_km_s; });
    if (!reached) {
      double fastest = 0.0;
      for (const InputLayer& l : layers) fastest = std::max(fastest, l.vsh_km_s);
      return refuse(std::format(
          "vsh_km_s must reach vs_moho_km_s = {} km/s in a layer below the first, the half-space "
          "below the Moho; got at most {} km/s: add the half-space as a last layer with vsh_km_s "
          "of at least {}",
          format_number(vs_moho_km_s), format_number(fastest), format_number(vs_moho_km_s)));
    }
    // A ray needs a layer between the receiver and the half-space. The receiver sits at the
    // base of the top layer, or of the air layer put above a top layer thicker than 1 m, so the
    // layers above the half-space must be thicker than that together.
    const float above_km = model->back().depth_km;
    if (!(above_km > kThinnestCrustKm && std::isfinite(above_km)))
      return refuse(std::format(
          "thickness_km must add up to more than {} km above the half-space (layer {}), so "
          "that a layer lies between the surface and the half-space; got {} km",
          format_number(kThinnestCrustKm), model->size() - 1, format_number(above_km)));
    return box_new<PyVelocityModel, std::vector<InputLayer>, &PyVelocityModel::input>(
        type, std::move(*model));
  });
}

PyObject* velocity_model_layer_count(PyObject* self, void*) {
  return PyLong_FromSize_t(reinterpret_cast<PyVelocityModel*>(self)->input.size());
}

PyGetSetDef velocity_model_getset[] = {{"layer_count", velocity_model_layer_count, nullptr,
                                        "Layers remaining after Moho truncation.", nullptr},
                                       {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyType_Slot velocity_model_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(velocity_model_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<PyVelocityModel, &PyVelocityModel::input>)},
    {Py_tp_getset, velocity_model_getset},
    {Py_tp_doc,
     const_cast<char*>("VelocityModel1D(*, thickness_km, vp_km_s, vsh_km_s, density_g_cm3, "
                       "quality_factor_p, quality_factor_s, vs_moho_km_s)\n--\n\n"
                       "The 1-D velocity model, already truncated at the Moho.")},
    {0, nullptr}};
PyType_Spec velocity_model_spec = {"builtins.VelocityModel1D", sizeof(PyVelocityModel), 0,
                                   kTypeFlags, velocity_model_slots};
TypeSlot velocity_model_slot{};
PyTypeObject* velocity_model_type() { return make_type(velocity_model_slot, velocity_model_spec); }

// ---------------------------------------------------------------------------------------------
// Simulator

struct PySimulator : Box<corvane::Simulator> {};

PyTypeObject* simulator_type();

constexpr Param kSimulatorParams[] = {
    {"config", false}, {"slip_model", false}, {"velocity_model", false}};

PyObject* simulator_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, 3> a;
    if (!parse_args({"Simulator.__new__()", kSimulatorParams}, args, kwargs, a)) return nullptr;
    if (!to_instance(a[0], hf_config_type(), "HfConfig", "config") ||
        !to_instance(a[1], slip_model_type(), "SlipModel", "slip_model") ||
        !to_instance(a[2], velocity_model_type(), "VelocityModel1D", "velocity_model"))
      return nullptr;
    auto simulator =
        corvane::Simulator::make(inner_of<PyHfConfig>(a[0]), inner_of<PySlipModel>(a[1]),
                                 reinterpret_cast<PyVelocityModel*>(a[2])->input);
    if (!simulator) {
      PyErr_SetString(PyExc_ValueError, simulator.error().message().c_str());
      return nullptr;
    }
    return box_new<PySimulator>(type, std::move(*simulator));
  });
}

// Owner of the output block: the array's base object, which frees it with the array.
void free_block(PyObject* capsule) {
  std::free(PyCapsule_GetPointer(capsule, "velmora.record_block"));
}

constexpr Param kRunParams[] = {{"latitude_deg", true},
                                {"longitude_deg", true},
                                {"station_seed", true},
                                {"kappa_s", true},
                                {"q_frequency_exponent", true}};

// One RuntimeWarning for a batch whose records lost arrivals after their end. The overrun of a
// subfault dismissed whole is measured from its earliest possible start, so the duration given
// is a lower bound.
bool warn_late_arrivals(std::uint64_t clipped, std::uint64_t stations, float worst_overrun_s,
                        std::uint64_t n_time, float dt_s) {
  const double overrun_s = std::ceil(static_cast<double>(worst_overrun_s) * 100.0) / 100.0;
  const double needed_s =
      std::ceil(static_cast<double>(n_time) * static_cast<double>(dt_s) + overrun_s + dt_s);
  const std::string message = std::format(
      "{} of {} stations lost arrivals whose envelope peak falls after the record end, the "
      "worst by {} s; a duration_s of at least {} would hold them (the records are returned "
      "as computed)",
      clipped, stations, format_number(overrun_s), format_number(needed_s));
  return PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) == 0;
}

template <class T>
std::vector<T> copy_of(PyArrayObject* arr) {
  const T* data = static_cast<const T*>(PyArray_DATA(arr));
  return std::vector<T>(data, data + PyArray_SIZE(arr));
}

PyObject* simulator_run_stations(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                                 PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, 5> a;
    if (!parse_fastcall({"Simulator.run_stations()", kRunParams}, args, nargsf, kwnames, a))
      return nullptr;
    constexpr int kTypes[5] = {NPY_FLOAT32, NPY_FLOAT32, NPY_UINT64, NPY_FLOAT32, NPY_FLOAT32};
    std::array<PyArrayObject*, 5> arr;
    for (std::size_t k = 0; k < arr.size(); ++k) {
      arr[k] = to_array(a[k], kTypes[k], 1, kRunParams[k].name);
      if (arr[k] == nullptr) return nullptr;
    }
    constexpr const char* kNames[] = {"latitude_deg", "longitude_deg", "station_seed", "kappa_s",
                                      "q_frequency_exponent"};
    if (!require_parallel(arr, kNames, "station")) return nullptr;
    const npy_intp n_station = PyArray_DIM(arr[0], 0);
    // The run reads private copies: another thread may write the caller's arrays meanwhile.
    const auto latitude = copy_of<float>(arr[0]);
    const auto longitude = copy_of<float>(arr[1]);
    const auto seed = copy_of<std::uint64_t>(arr[2]);
    const auto kappa = copy_of<float>(arr[3]);
    const auto q_exponent = copy_of<float>(arr[4]);
    // Station values, array by array, before any station runs. A kappa of 0 or less keeps its
    // meaning: the fmax filter instead of kappa.
    {
      struct StationRule {
        const char* name;
        const char* must_be;
        const std::vector<float>* values;
        bool (*ok)(double);
      };
      const StationRule rules[] = {
          {"latitude_deg", "finite and within [-90, 90]", &latitude,
           [](double x) { return x >= -90.0 && x <= 90.0; }},
          {"longitude_deg", "finite", &longitude, finite},
          {"kappa_s", "finite (0 or less selects the fmax filter)", &kappa, finite},
          {"q_frequency_exponent", "finite", &q_exponent, finite},
      };
      for (const StationRule& rule : rules)
        for (std::size_t i = 0; i < rule.values->size(); ++i)
          if (const float x = (*rule.values)[i]; !rule.ok(x))
            return refuse(std::format("{} must be {}; got {} at station {}", rule.name,
                                      rule.must_be, format_number(x), i));
    }

    const corvane::Simulator& simulator = inner_of<PySimulator>(self);
    const std::uint64_t n_time = simulator.ndata();
    const auto stations = static_cast<std::uint64_t>(n_station);

    float* block = nullptr;
    std::exception_ptr failure;
    // Arrivals whose envelope peak fell after the record end, over the batch.
    std::uint64_t stations_clipped = 0;
    float worst_overrun_s = 0.0f;
    PyThreadState* thread = PyEval_SaveThread();
    try {
      // The product of the non-zero axis lengths and its size in bytes must fit a signed
      // 64-bit size before anything is allocated or run.
      std::uint64_t count = 3;
      bool overflow = false;
      for (std::uint64_t axis : {stations, n_time})
        if (axis != 0) overflow = overflow || __builtin_mul_overflow(count, axis, &count);
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      corvane::check(!overflow && count <= kMax / sizeof(float), [&] {
        return std::format("an output of 3 x {} x {} samples does not fit a signed 64-bit size",
                           stations, n_time);
      });
      const std::uint64_t total = 3 * stations * n_time;
      block = static_cast<float*>(std::calloc(total == 0 ? 1 : total, sizeof(float)));
      if (block != nullptr) {
        for (std::uint64_t i = 0; i < stations; ++i) {
          const corvane::Station station{longitude[i], latitude[i], std::format("station-{}", i),
                                         kappa[i], q_exponent[i]};
          const corvane::Simulation run = simulator.run(station, seed[i]);
          if (run.clipping.peaks_lost != 0) {
            ++stations_clipped;
            worst_overrun_s = std::max(worst_overrun_s, run.clipping.worst_overrun_s);
          }
          // An empty record has no data pointer, and memcpy must not be handed a null one.
          if (n_time != 0)
            for (std::uint64_t c = 0; c < 3; ++c)
              std::memcpy(block + (c * stations + i) * n_time, run.acc.data() + c * n_time,
                          n_time * sizeof(float));
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }
    PyEval_RestoreThread(thread);
    if (failure) {
      std::free(block);
      std::rethrow_exception(failure);
    }
    if (block == nullptr) return PyErr_NoMemory();
    if (stations_clipped != 0 && !warn_late_arrivals(stations_clipped, stations, worst_overrun_s,
                                                     n_time, simulator.run_scalars().dt)) {
      std::free(block);  // the warning was turned into an error
      return nullptr;
    }

    PyRef owner(PyCapsule_New(block, "velmora.record_block", free_block));
    if (!owner) {
      std::free(block);
      return nullptr;
    }
    npy_intp dims[3] = {3, n_station, static_cast<npy_intp>(n_time)};
    PyRef out(PyArray_New(&PyArray_Type, 3, dims, NPY_FLOAT32, nullptr, block, 0, NPY_ARRAY_CARRAY,
                          nullptr));
    if (!out) return nullptr;  // the capsule still frees the block
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(out.get()), owner.release()) < 0)
      return nullptr;
    return out.release();
  });
}

PyMethodDef simulator_methods[] = {
    {"run_stations",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(simulator_run_stations)),
     METH_FASTCALL | METH_KEYWORDS,
     "run_stations($self, *, latitude_deg, longitude_deg, station_seed, kappa_s, "
     "q_frequency_exponent)\n--\n\n"
     "Simulate a batch of stations.\n\n"
     "Returns acceleration in cm/s^2, shaped `(3, n_station, n_time)` with components\n"
     "ordered 090/000/vertical."},
    {nullptr, nullptr, 0, nullptr}};

PyType_Slot simulator_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(simulator_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<PySimulator>)},
    {Py_tp_methods, simulator_methods},
    {Py_tp_doc,
     const_cast<char*>(
         "Simulator(config, slip_model, velocity_model)\n--\n\n"
         "A configured simulation, ready to run stations against.\n\n"
         "Built once per source; the station-independent work \u2014 the air layer, the "
         "slip-model\nnormalisation, the moment scaling \u2014 happens here rather than per "
         "station.\n\n"
         "# Threads, not processes\n\n"
         "`run_stations` releases the GIL and takes `self` read-only, so one of these can be "
         "shared across a\n"
         "**dask thread pool**. It is deliberately not picklable: `dask.distributed` would need "
         "to\n"
         "send it between processes, and a silent re-normalisation on the far side is a worse\n"
         "failure than a loud one here.")},
    {0, nullptr}};
PyType_Spec simulator_spec = {"builtins.Simulator", sizeof(PySimulator), 0, kTypeFlags,
                              simulator_slots};
TypeSlot simulator_slot{};
PyTypeObject* simulator_type() { return make_type(simulator_slot, simulator_spec); }

// ---------------------------------------------------------------------------------------------
// Module

struct Registration {
  const char* name;
  PyTypeObject* (*type)();
};

constexpr Registration kClasses[] = {
    {"FaultSegment", fault_segment_type},
    {"SlipModel", slip_model_type},
    {"VelocityModel1D", velocity_model_type},
    {"SourceParameters", source_parameters_type},
    {"PathParameters", path_parameters_type},
    {"SiteParameters", site_parameters_type},
    {"RecordParameters", record_parameters_type},
    {"HfConfig", hf_config_type},
    {"Simulator", simulator_type},
};

int velmora(PyObject* module) {
  if (PyArray_ImportNumPyAPI() < 0) return -1;
  for (const Registration& r : kClasses) {
    PyObject* type = reinterpret_cast<PyObject*>(r.type());
    if (type == nullptr) return -1;
    PyRef all;
    if (PyObject_GetOptionalAttrString(module, "__all__", all.put()) < 0) return -1;
    if (!all) {
      all = PyRef(PyList_New(0));
      if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return -1;
    }
    PyRef name(PyUnicode_FromString(r.name));
    if (!name || PyList_Append(all.get(), name.get()) < 0) return -1;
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
