// _velmora_bench: the bench-only companion of the station benchmark (bench/bench_stations.py).
//
// It rebuilds a scenario from the same plain description the benchmark hands to the public
// module, replays the station runs' arrival bookkeeping without synthesising anything, and
// times the floor of those arrivals: per arrival, the 3 x N standard normals of its three
// noise spectra (drawn from the arrival's own ray stream) and three forward plus three inverse
// transforms of length N, complex (the complex floor) or real-input and real-output (the real
// floor). Everything a run does beyond that is overhead over the floor.
//
//   floor(scenario, stations, repeats) -> dict(seconds, real_seconds, arrivals, samples, lengths,
//                                              census)
//   record(scenario, stations, index)  -> (bytes of the 3 x n_time record, census tuple)
//
// `record` runs one station through the core directly, so the benchmark can check that this
// module built the very simulator it measures (identical bits, identical census).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/model/config.hpp"
#include "corvane/model/inputs.hpp"
#include "corvane/numerics/check.hpp"
#include "corvane/numerics/draws.hpp"
#include "corvane/numerics/fft.hpp"
#include "corvane/path/geometry.hpp"
#include "corvane/spectrum/arrival_spectra.hpp"
#include "corvane/synthesis/detail/station_run.hpp"
#include "corvane/synthesis/simulator.hpp"
#include "corvane/synthesis/streams.hpp"

namespace {

// A Python-side error already set; unwinds to the entry point.
struct PythonError {};

PyObject* item(PyObject* dict, const char* key) {
  PyObject* value = PyDict_Check(dict) ? PyDict_GetItemString(dict, key) : nullptr;
  if (value == nullptr) {
    PyErr_Format(PyExc_KeyError, "the description has no '%s'", key);
    throw PythonError{};
  }
  return value;
}

double number(PyObject* dict, const char* key) {
  const double x = PyFloat_AsDouble(item(dict, key));
  if (x == -1.0 && PyErr_Occurred()) throw PythonError{};
  return x;
}

// A C-contiguous buffer of `ndim` dimensions whose items are `T` (checked by size and kind).
template <class T>
struct Array {
  Py_buffer view{};
  Array(PyObject* dict, const char* key, int ndim) {
    if (PyObject_GetBuffer(item(dict, key), &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0)
      throw PythonError{};
    const char kind =
        view.format[0] == '<' || view.format[0] == '=' ? view.format[1] : view.format[0];
    const bool floating = kind == 'f' || kind == 'd';
    const bool ok = view.ndim == ndim && view.itemsize == static_cast<Py_ssize_t>(sizeof(T)) &&
                    floating == std::is_floating_point_v<T>;
    if (!ok) {
      PyBuffer_Release(&view);
      PyErr_Format(PyExc_TypeError, "'%s' must be a %d-dimensional array of %zu-byte %s", key, ndim,
                   sizeof(T), std::is_floating_point_v<T> ? "floats" : "integers");
      throw PythonError{};
    }
  }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  ~Array() { PyBuffer_Release(&view); }
  const T* data() const { return static_cast<const T*>(view.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view.len / view.itemsize); }
  std::size_t dim(int k) const { return static_cast<std::size_t>(view.shape[k]); }
};

corvane::Segment make_segment(PyObject* d) {
  Array<float> slip(d, "slip", 2), rise(d, "rise_time_s", 2), rupture(d, "rupture_time_s", 2),
      stress(d, "stress_drop_bars", 2);
  const std::size_t rows = slip.dim(0), columns = slip.dim(1);
  std::vector<corvane::Subfault> cells;
  for (std::size_t k = 0; k < rows * columns; ++k)
    cells.push_back(
        {corvane::Slip{slip.data()[k]}, rise.data()[k], rupture.data()[k], stress.data()[k]});
  const auto f = [&](const char* key) { return static_cast<float>(number(d, key)); };
  return corvane::Segment::make(
      f("longitude_deg"), f("latitude_deg"), columns, rows, f("subfault_length_km"),
      f("subfault_width_km"), f("strike_deg"), f("dip_deg"), f("rake_deg"), f("top_depth_km"),
      f("hypocentre_along_strike_km"), f("hypocentre_down_dip_km"), std::move(cells));
}

std::vector<corvane::InputLayer> make_layers(PyObject* d) {
  Array<float> thickness(d, "thickness_km", 1), qp(d, "quality_factor_p", 1),
      qs(d, "quality_factor_s", 1);
  Array<double> vp(d, "vp_km_s", 1), vs(d, "vsh_km_s", 1), rho(d, "density_g_cm3", 1);
  std::vector<corvane::InputLayer> layers;
  for (std::size_t i = 0; i < thickness.size(); ++i)
    layers.push_back({0.0f, thickness.data()[i], vp.data()[i], vs.data()[i], rho.data()[i],
                      qp.data()[i], qs.data()[i]});
  auto model = corvane::build_velocity_model(layers, number(d, "vs_moho_km_s"));
  if (!model) throw std::runtime_error(model.error().message());
  return *model;
}

corvane::HfConfig make_config(PyObject* d) {
  const auto f = [&](const char* key) { return static_cast<float>(number(d, key)); };
  std::vector<corvane::RayType> rayset_codes;
  PyObject* rayset = item(d, "rayset");
  const Py_ssize_t n = PySequence_Size(rayset);
  if (n < 0) throw PythonError{};
  for (Py_ssize_t k = 0; k < n; ++k) {
    PyObject* code = PySequence_GetItem(rayset, k);
    if (code == nullptr) throw PythonError{};
    const long value = PyLong_AsLong(code);
    Py_DECREF(code);
    if (value == -1 && PyErr_Occurred()) throw PythonError{};
    rayset_codes.push_back(corvane::RayType{static_cast<std::int32_t>(value)});
  }
  const auto model = corvane::PathDurationModel::from_deck(
      static_cast<std::int32_t>(number(d, "path_duration_model")));
  if (!model) throw std::runtime_error("unknown path-duration model");
  return corvane::HfConfig{
      .source = {f("corner_frequency_constant"),
                 f("corner_frequency_alpha"),
                 {f("rupture_velocity_fraction"), f("rupture_velocity_shallow"),
                  f("rupture_velocity_deep"), f("rupture_velocity_sigma")}},
      .path = {std::move(rayset_codes), *model},
      .site = {f("fmax_hz")},
      .record = {f("duration_s"), f("dt")},
  };
}

corvane::Simulator make_simulator(PyObject* scenario) {
  std::vector<corvane::Segment> segments;
  segments.push_back(make_segment(item(scenario, "segment")));
  const auto layers = make_layers(item(scenario, "layers"));
  auto sim = corvane::Simulator::make(make_config(item(scenario, "config")),
                                      corvane::StochModel::make(std::move(segments)), layers);
  if (!sim) throw std::runtime_error(sim.error().message());
  return std::move(*sim);
}

struct Stations {
  std::vector<corvane::Station> station;
  std::vector<std::uint64_t> seed;
};

Stations read_stations(PyObject* d) {
  Array<float> lat(d, "latitude_deg", 1), lon(d, "longitude_deg", 1), kappa(d, "kappa_s", 1),
      q(d, "q_frequency_exponent", 1);
  Array<std::uint64_t> seed(d, "station_seed", 1);
  Stations out;
  for (std::size_t i = 0; i < lat.size(); ++i) {
    out.station.push_back({lon.data()[i], lat.data()[i], "bench", kappa.data()[i], q.data()[i]});
    out.seed.push_back(seed.data()[i]);
  }
  return out;
}

// One synthesised arrival as the floor sees it.
struct FloorArrival {
  std::uint64_t ray_seed;
  std::uint64_t length;
};

// The station run's own arrival bookkeeping (subfaults, rays, placement, transform lengths)
// without the synthesis: appends every arrival that a run would synthesise and returns the
// run's census.
corvane::Census replay(const corvane::Simulator& sim, const corvane::Station& station,
                       std::uint64_t seed, std::vector<FloorArrival>& arrivals) {
  using namespace corvane;
  const RunScalars& run = sim.run_scalars();
  const DrawSource source = DrawSource::for_station(seed);
  const Deviates no_deviates{};  // the bookkeeping draws no radiation uniforms
  const detail::RunContext ctx = detail::run_context(sim, station, seed, no_deviates);
  PlanCache plans = PlanCache::make(run.dt, station.q_exponent, run.window_peak_fraction,
                                    run.window_end_fraction);
  Census census;
  detail::for_each_segment(sim, station, [&](const detail::SegmentPass& pass) {
    census +=
        detail::walk_arrivals(source, plans, pass, ctx, [&](const detail::ArrivalVisit& visit) {
          arrivals.push_back({visit.ray_seed, visit.plan.np2});
        }).census;
  });
  census.transform_lengths = plans.plan_count();
  return census;
}

// CPU time of the calling thread: the benchmark forms its ratios from CPU times, which other
// load on a shared machine disturbs least.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The floor work of the arrivals, once: 3N normals from each arrival's ray stream, then the
// three forward and three inverse transforms. The complex floor widens the normals into the
// complex rows the transforms run on, as the windowing step did before the real transforms;
// the real floor runs three real-input forward transforms into N/2 + 1 bins and three
// real-output inverse ones back.
double time_floor(const std::vector<FloorArrival>& arrivals, const corvane::DrawSource& station,
                  std::uint64_t longest, bool real) {
  std::vector<float> normals(3 * longest);
  std::vector<std::complex<float>> rows(3 * longest);
  const double start = thread_seconds();
  for (const FloorArrival& a : arrivals) {
    const std::uint64_t n = a.length;
    corvane::DrawSource ray = station.respawn(a.ray_seed);
    for (std::uint64_t c = 0; c < 3; ++c)
      ray.fill_normal(std::span(normals).subspan(c * longest, n));
    if (real) {
      const std::uint64_t fold = n / 2 + 1;
      for (std::uint64_t c = 0; c < 3; ++c)
        corvane::fft::forward_real(std::span(normals).subspan(c * longest, n),
                                   std::span(rows).subspan(c * longest, fold));
      for (std::uint64_t c = 0; c < 3; ++c)
        corvane::fft::inverse_real(std::span(rows).subspan(c * longest, fold),
                                   std::span(normals).subspan(c * longest, n));
      continue;
    }
    for (std::uint64_t c = 0; c < 3; ++c) {
      const auto row = std::span(rows).subspan(c * longest, n);
      const float* x = normals.data() + c * longest;
      for (std::uint64_t k = 0; k < n; ++k) row[k] = {x[k], 0.0f};
      corvane::fft::forward(row);
    }
    for (std::uint64_t c = 0; c < 3; ++c)
      corvane::fft::inverse(std::span(rows).subspan(c * longest, n));
  }
  return thread_seconds() - start;
}

PyObject* census_tuple(const corvane::Census& c) {
  return Py_BuildValue("(KKKKK)", static_cast<unsigned long long>(c.pairs_attempted),
                       static_cast<unsigned long long>(c.pairs_outside_record),
                       static_cast<unsigned long long>(c.samples_computed),
                       static_cast<unsigned long long>(c.samples_accumulated),
                       static_cast<unsigned long long>(c.transform_lengths));
}

template <class F>
PyObject* guarded(F&& body) {
  try {
    return body();
  } catch (const PythonError&) {
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

PyObject* floor(PyObject*, PyObject* args) {
  PyObject *scenario, *stations;
  int repeats = 1;
  if (!PyArg_ParseTuple(args, "OO|i", &scenario, &stations, &repeats)) return nullptr;
  return guarded([&]() -> PyObject* {
    const corvane::Simulator sim = make_simulator(scenario);
    const Stations st = read_stations(stations);
    std::vector<FloorArrival> arrivals;
    std::vector<corvane::Census> per_station;
    double best = 0.0, best_real = 0.0;
    Py_BEGIN_ALLOW_THREADS;
    for (std::size_t i = 0; i < st.station.size(); ++i)
      per_station.push_back(replay(sim, st.station[i], st.seed[i], arrivals));
    std::uint64_t longest = 2;
    for (const FloorArrival& a : arrivals) longest = std::max(longest, a.length);
    const corvane::DrawSource template_source = corvane::DrawSource::for_station(0);
    time_floor(arrivals, template_source, longest, false);  // plans and caches warm
    time_floor(arrivals, template_source, longest, true);
    for (int r = 0; r < std::max(repeats, 1); ++r) {
      const double t = time_floor(arrivals, template_source, longest, false);
      best = r == 0 ? t : std::min(best, t);
      const double t_real = time_floor(arrivals, template_source, longest, true);
      best_real = r == 0 ? t_real : std::min(best_real, t_real);
    }
    Py_END_ALLOW_THREADS;

    std::map<std::uint64_t, std::uint64_t> histogram;
    std::uint64_t samples = 0;
    for (const FloorArrival& a : arrivals) {
      ++histogram[a.length];
      samples += a.length;
    }
    PyObject* lengths = PyDict_New();
    for (const auto& [n, count] : histogram) {
      PyObject* key = PyLong_FromUnsignedLongLong(n);
      PyObject* value = PyLong_FromUnsignedLongLong(count);
      PyDict_SetItem(lengths, key, value);
      Py_DECREF(key);
      Py_DECREF(value);
    }
    PyObject* census = PyList_New(0);
    for (const corvane::Census& c : per_station) {
      PyObject* t = census_tuple(c);
      PyList_Append(census, t);
      Py_DECREF(t);
    }
    return Py_BuildValue("{s:d,s:d,s:K,s:K,s:N,s:N}", "seconds", best, "real_seconds", best_real,
                         "arrivals", static_cast<unsigned long long>(arrivals.size()), "samples",
                         static_cast<unsigned long long>(samples), "lengths", lengths, "census",
                         census);
  });
}

PyObject* record(PyObject*, PyObject* args) {
  PyObject *scenario, *stations;
  Py_ssize_t index;
  if (!PyArg_ParseTuple(args, "OOn", &scenario, &stations, &index)) return nullptr;
  return guarded([&]() -> PyObject* {
    const corvane::Simulator sim = make_simulator(scenario);
    const Stations st = read_stations(stations);
    if (index < 0 || static_cast<std::size_t>(index) >= st.station.size())
      throw std::runtime_error("station index out of range");
    const auto i = static_cast<std::size_t>(index);
    const corvane::Simulation run = sim.run(st.station[i], st.seed[i]);
    PyObject* bytes =
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(run.acc.data()),
                                  static_cast<Py_ssize_t>(run.acc.size() * sizeof(float)));
    return Py_BuildValue("(NN)", bytes, census_tuple(run.census));
  });
}

PyMethodDef methods[] = {
    {"floor", floor, METH_VARARGS,
     "floor(scenario, stations, repeats=1): replay the stations' arrivals and time their floor."},
    {"record", record, METH_VARARGS,
     "record(scenario, stations, index): one station's record (bytes) and census, run directly."},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef_Slot slots[] = {{Py_mod_gil, Py_MOD_GIL_NOT_USED}, {0, nullptr}};

PyModuleDef module = {PyModuleDef_HEAD_INIT,
                      "_velmora_bench",
                      "Bench-only floor measurement of the station benchmark.",
                      0,
                      methods,
                      slots,
                      nullptr,
                      nullptr,
                      nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__velmora_bench() { return PyModuleDef_Init(&module); }
