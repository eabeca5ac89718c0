// Ray paths and ray-theory quantities in the layered crust.
//
// Notation: p ray parameter (s/km), x range (km), h layer thickness (km), v velocity (km/s),
// eta vertical slowness (s/km), n traversal count, T Cagniard time (s), d source depth (km).
// Every sum below runs in the order written; records depend on the order of rounding.

#include "corvane/path/ray.hpp"

#include <cmath>
#include <format>

namespace corvane {
namespace {

// Sources closer than this to an interface are moved this far off it (the f32 value 0.02).
constexpr double kNudgeKm = static_cast<double>(0.02f);
// Steepest sine allowed in the secant of a segment (the f32 value 0.999999).
constexpr double kMaxSine = static_cast<double>(0.999999f);
// Length reported for a path of zero length (the f32 value 0.001).
constexpr double kMinPathKm = static_cast<double>(0.001f);

const Layer& layer_at(std::span<const Layer> vmod, std::uint64_t layer) {
  check(layer < vmod.size(), [&] {
    return std::format("layer index {} outside a velocity model of {} layers", layer, vmod.size());
  });
  return vmod[layer];
}

template <class T>
T& element(std::vector<T>& values, std::uint64_t i, const char* what) {
  check(i < values.size(),
        [&] { return std::format("{} index {} outside {} entries", what, i, values.size()); });
  return values[i];
}

template <class T>
const T& element(const std::vector<T>& values, std::uint64_t i, const char* what) {
  check(i < values.size(),
        [&] { return std::format("{} index {} outside {} entries", what, i, values.size()); });
  return values[i];
}

// Real number times complex, component by component.
std::complex<double> scaled(std::complex<double> z, double a) {
  return {z.real() * a, z.imag() * a};
}

std::complex<double> added(std::complex<double> a, std::complex<double> b) {
  return {a.real() + b.real(), a.imag() + b.imag()};
}

// w / eta for real w.
std::complex<double> real_over(double w, std::complex<double> eta) {
  const double norm = eta.real() * eta.real() + eta.imag() * eta.imag();
  return {(w * eta.real()) / norm, (-w * eta.imag()) / norm};
}

// Secant of the incidence angle in a layer of shear velocity vs, capped for p vs >= 1.
double secant(double p, double vs) {
  double sin_i = p * vs;
  if (p * vs >= 1.0) sin_i = kMaxSine;
  return 1.0 / std::sqrt(1.0 - sin_i * sin_i);
}

}  // namespace

// ---- Segment builder ------------------------------------------------------------------------

namespace ray {

SegmentListBuilder::SegmentListBuilder(Rays& rays, WaveMode mode) : rays(rays), mode(mode) {
  rays.layer_indices.clear();
  rays.wave_modes.clear();
}

void SegmentListBuilder::push(std::uint64_t layer) {
  rays.layer_indices.push_back(layer);
  rays.wave_modes.push_back(mode);
}

void SegmentListBuilder::ascend_to(std::uint64_t from, std::uint64_t receiver) {
  for (std::uint64_t layer = from; layer > receiver; --layer) push(layer);
}

std::uint64_t SegmentListBuilder::descend_to_moho(std::span<const Layer> vmod, std::uint64_t from,
                                                  std::uint64_t bottom_layer) {
  check(bottom_layer != 0,
        [] { return std::string("descending to the Moho needs a model of at least two layers"); });
  const std::uint64_t last = bottom_layer - 1;
  if (from > last) return from;
  for (std::uint64_t layer = from; layer <= last; ++layer) {
    push(layer);
    if (layer_at(vmod, layer + 1).thickness_km == 0.0) return layer;
  }
  return bottom_layer;
}

void SegmentListBuilder::moho_multiple(std::span<const Layer> vmod, std::uint64_t receiver,
                                       std::uint64_t bottom_layer) {
  const std::uint64_t turn = descend_to_moho(vmod, receiver + 1, bottom_layer);
  ascend_to(turn, receiver);
}

void SegmentListBuilder::follow(RayShape shape, std::span<const Layer> vmod,
                                std::uint64_t source_layer, std::uint64_t bottom_layer) {
  constexpr std::uint64_t receiver = 0;
  if (shape.kind == RayShape::Upgoing) {
    ascend_to(source_layer, receiver);
  } else {
    const std::uint64_t turn = descend_to_moho(vmod, source_layer, bottom_layer);
    ascend_to(turn, receiver);
  }
  for (std::int32_t m = 0; m < shape.multiples; ++m) moho_multiple(vmod, receiver, bottom_layer);
}

}  // namespace ray

// ---- Source placement and traversal counts --------------------------------------------------

std::optional<SourcePlacement> source_layer(std::span<const Layer> vmod, double depth_km) {
  double interface = 0.0;
  double d = depth_km;
  for (std::uint64_t i = 0; i < vmod.size(); ++i) {
    interface = interface + vmod[i].thickness_km;
    // On or just below an interface: move into the layer below.
    if (interface <= d && d - interface < kNudgeKm) d = interface + kNudgeKm;
    if (interface > d) {
      if (interface - d < kNudgeKm) d = interface - kNudgeKm;
      return SourcePlacement{i, d};
    }
  }
  return std::nullopt;
}

SourcePlacement deepest_layer_with_thickness(std::span<const Layer> vmod) {
  std::uint64_t deepest = 0;
  double total = 0.0;
  for (std::uint64_t i = 0; i < vmod.size(); ++i) {
    if (vmod[i].thickness_km > 0.0) {
      deepest = i;
      total = total + vmod[i].thickness_km;
    }
  }
  return SourcePlacement{deepest, total - kNudgeKm};
}

LayerFractions layer_fractions(std::span<const Layer> vmod, std::uint64_t layer, double depth_km) {
  const double t = layer_at(vmod, layer).thickness_km;
  double top = -0.0;
  for (std::uint64_t i = 0; i < layer; ++i) top = top + vmod[i].thickness_km;
  const double a = depth_km - top;
  return LayerFractions{a / t, (t - a) / t};
}

void trim_traversal(RayState& state, std::uint64_t layer, std::uint64_t segment, double fraction) {
  const WaveMode mode = element(state.rays.wave_modes, segment, "segment");
  std::vector<float>& counts =
      mode.is_shear() ? state.travel.s_traversals : state.travel.p_traversals;
  float& count = element(counts, layer, "traversal layer");
  count = static_cast<float>(static_cast<double>(count) - fraction);
}

void build_ray_path(RayState& state, std::span<const Layer> vmod, double source_depth_km,
                    double receiver_depth_km) {
  const Rays& rays = state.rays;
  const std::uint64_t n = rays.segment_count();
  check(rays.wave_modes.size() == n, [&] {
    return std::format("ray has {} segment layers but {} wave modes", n, rays.wave_modes.size());
  });
  state.love = (n > 0 && rays.wave_modes[0] == WaveMode::Sh) ? 2 : 1;
  check(n > 0, [] { return std::string("build_ray_path needs at least one ray segment"); });

  Travel& travel = state.travel;
  Coefficients& coefficients = state.coefficients;
  travel.reset_for(vmod.size());
  coefficients.reset_for(n);

  for (std::uint64_t k = 0; k < n; ++k) {
    std::vector<float>& counts =
        rays.wave_modes[k] == WaveMode::P ? travel.p_traversals : travel.s_traversals;
    float& count = element(counts, rays.layer_indices[k], "traversal layer");
    count = count + 1.0f;
  }

  // Take-off: the parity of the crossings of the source layer tells whether the ray has to
  // start downwards to come back through it that often.
  const std::uint64_t first = rays.layer_indices[0];
  const std::uint64_t last = rays.layer_indices[n - 1];
  std::uint64_t crossings = 0;
  for (std::uint64_t layer : rays.layer_indices) crossings += layer == first ? 1 : 0;
  std::int32_t parity;
  check(!__builtin_add_overflow(crossings, 1, &parity),
        [] { return std::string("arithmetic overflow in the take-off parity"); });
  Direction dir = Direction::from_parity(parity);
  if (last > first) dir = dir.flipped();
  if (rays.degeneracy < 0) dir = Direction::Up;
  // Source and receiver in the same layer: a source above the receiver shoots down.
  if (n == 1 && !(receiver_depth_km < source_depth_km)) dir = Direction::Down;
  travel.takeoff = dir;
  coefficients.directions[0] = dir;

  if (n == 1) {
    coefficients.interactions[0] = Interaction::Direct;
  } else {
    for (std::uint64_t j = 0; j + 1 < n; ++j) {
      if (rays.layer_indices[j + 1] == rays.layer_indices[j]) {
        coefficients.interactions[j] = Interaction::Reflection;
        coefficients.directions[j + 1] = coefficients.directions[j].flipped();
      } else {
        coefficients.interactions[j] = Interaction::Transmission;
        coefficients.directions[j + 1] = coefficients.directions[j];
      }
    }
  }

  // The ray covers only the part of the receiver layer on its side of the receiver, and only
  // the part of the source layer it actually travels.
  const LayerFractions at_receiver = layer_fractions(vmod, last, receiver_depth_km);
  const double receiver_fraction =
      coefficients.directions[n - 1] == Direction::Down ? at_receiver.below : at_receiver.above;
  trim_traversal(state, last, n - 1, receiver_fraction);

  const LayerFractions at_source = layer_fractions(vmod, first, source_depth_km);
  const double source_fraction = dir == Direction::Down ? at_source.above : at_source.below;
  trim_traversal(state, first, 0, source_fraction);

  std::uint64_t deepest = 0;
  for (std::uint64_t layer : rays.layer_indices) deepest = layer > deepest ? layer : deepest;
  travel.deepest_layer = deepest;
}

// ---- Travel time ----------------------------------------------------------------------------

std::complex<double> vertical_slowness(std::complex<double> ray_parameter, double velocity_km_s) {
  const double pr = ray_parameter.real();
  const double pi = ray_parameter.imag();
  const double t1 = 1.0 / (velocity_km_s * velocity_km_s);
  const double z_re = (t1 - pr * pr) + pi * pi;
  const double z_im = (-2.0 * pi) * pr;
  double theta;
  if (std::fabs(pi) < 1e-8) {
    // Real p: the square root is real below 1/v and imaginary above.
    theta = z_re < 0.0 ? 1.5707963267948966 : 0.0;
  } else {
    theta = 0.5 * std::atan2(z_im, z_re);
  }
  double s = std::sin(theta);
  double c = std::cos(theta);
  if (c <= 0.0 || s > 1e-8) {
    s = -s;
    c = -c;
  }
  const double r = std::sqrt(std::sqrt(z_re * z_re + z_im * z_im));
  return {c * r, s * r};
}

std::complex<double> cagniard_time(const RayState& state, std::span<const Layer> vmod,
                                   std::complex<double> ray_parameter, double range_km) {
  std::complex<double> acc{0.0, 0.0};
  for (const TraversedLayer& t : traversed_layers(state, vmod)) {
    const double h = t.layer.thickness_km;
    const double n_p = t.p;
    const double n_s = t.s;
    const std::complex<double> a =
        n_p > 0.0
            ? added(acc, scaled(scaled(vertical_slowness(ray_parameter, t.layer.vp_km_s), n_p), h))
            : acc;
    acc = n_s > 0.0
              ? added(scaled(scaled(vertical_slowness(ray_parameter, t.layer.vsh_km_s), n_s), h), a)
              : a;
  }
  return {ray_parameter.real() * range_km + acc.real(),
          ray_parameter.imag() * range_km + acc.imag()};
}

std::complex<double> cagniard_time_derivative(const RayState& state, std::span<const Layer> vmod,
                                              std::complex<double> ray_parameter, double range_km) {
  std::complex<double> m{0.0, 0.0};
  for (const TraversedLayer& t : traversed_layers(state, vmod)) {
    const double h = t.layer.thickness_km;
    std::complex<double> term_p{0.0, 0.0};
    std::complex<double> term_s{0.0, 0.0};
    if (t.p != 0.0f) {
      term_p = real_over(static_cast<double>(t.p) * h,
                         vertical_slowness(ray_parameter, t.layer.vp_km_s));
    }
    if (t.s != 0.0f) {
      term_s = real_over(static_cast<double>(t.s) * h,
                         vertical_slowness(ray_parameter, t.layer.vsh_km_s));
    }
    m = added(added(m, term_p), term_s);
  }
  const double pr = ray_parameter.real();
  const double pi = ray_parameter.imag();
  return {range_km - (pr * m.real() - pi * m.imag()), -(pr * m.imag() + pi * m.real())};
}

StationaryArrival stationary_ray_parameter(const RayState& state, std::span<const Layer> vmod,
                                           double range_km) {
  double v = 0.0;
  for (const TraversedLayer& t : traversed_layers(state, vmod)) {
    if (t.p > 0.0f && t.layer.vp_km_s > v) v = t.layer.vp_km_s;
    if (t.s > 0.0f && t.layer.vsh_km_s > v) v = t.layer.vsh_km_s;
  }
  // Just below the slowness of the fastest layer, where its vertical slowness vanishes.
  const double p_max = 1.0 / v - 1e-9;
  double d = cagniard_time_derivative(state, vmod, {p_max, 0.0}, range_km).real();
  double p = p_max;
  if (d < 0.0) {
    // dT/dp falls from x at p = 0 (T is concave in p), so it crosses zero once in (0, p_max).
    double lo = 0.0;
    double hi = p_max;
    for (int step = 0; step < 40; ++step) {
      p = (hi + lo) * 0.5;
      d = cagniard_time_derivative(state, vmod, {p, 0.0}, range_km).real();
      if (std::fabs(d) <= 0.01) break;
      if (d > 0.0) {
        lo = p;
      } else {
        hi = p;
      }
    }
  }
  return StationaryArrival{p, cagniard_time(state, vmod, {p, 0.0}, range_km).real()};
}

// ---- Spreading and the Green function -------------------------------------------------------

namespace {

// The velocity and quality factor a wave kind sees in a layer.
struct ShearWave {
  static double velocity(const Layer& l) { return l.vsh_km_s; }
  static float quality(const Layer& l) { return l.quality_factor_s; }
};
struct CompressionalWave {
  static double velocity(const Layer& l) { return l.vp_km_s; }
  static float quality(const Layer& l) { return l.quality_factor_p; }
};

template <class Wave>
Spreading spreading_along(const RayState& state, std::span<const Layer> vmod,
                          double source_depth_km, double ray_parameter, Takeoff takeoff) {
  const std::vector<std::uint64_t>& segments = state.rays.layer_indices;
  const std::uint64_t first = element(segments, 0, "segment");
  check(first >= 1, [&] {
    return std::format("geometric spreading needs the source below layer 0, not in layer {}",
                       first);
  });
  const Layer& source = layer_at(vmod, first);
  double above = -0.0;
  for (std::uint64_t i = 1; i < first; ++i) above = above + vmod[i].thickness_km;

  // Vertical distance the ray travels inside the source layer.
  double b = takeoff == Takeoff::Down ? (above + source.thickness_km) - source_depth_km
                                      : source_depth_km - above;
  const double p = ray_parameter;
  b = b * secant(p, Wave::velocity(source));
  float q =
      static_cast<float>((b / Wave::velocity(source)) / static_cast<double>(Wave::quality(source)));

  for (std::uint64_t k = 1; k < segments.size(); ++k) {
    const Layer& layer = layer_at(vmod, segments[k]);
    const double v = Wave::velocity(layer);
    const double len = secant(p, v) * layer.thickness_km;
    b = b + len;
    q = static_cast<float>((len / v) / static_cast<double>(Wave::quality(layer)) +
                           static_cast<double>(q));
  }
  return Spreading{b == 0.0 ? kMinPathKm : b, q};
}

}  // namespace

Spreading geometric_spreading(const RayState& state, std::span<const Layer> vmod,
                              double source_depth_km, double ray_parameter, Takeoff takeoff) {
  return spreading_along<ShearWave>(state, vmod, source_depth_km, ray_parameter, takeoff);
}

Spreading p_wave_spreading(const RayState& state, std::span<const Layer> vmod,
                           double source_depth_km, double ray_parameter, Takeoff takeoff) {
  return spreading_along<CompressionalWave>(state, vmod, source_depth_km, ray_parameter, takeoff);
}

namespace {

// The path of ray_type from a source at src_depth to the receiver, built into `state` with
// every segment of `wave_mode`, and the stationary arrival along it; `placed` receives the
// source as placed off the interfaces.
StationaryArrival traced_arrival(RayState& state, std::span<const Layer> vmod, float src_depth,
                                 float range, std::int32_t ray_type, WaveMode wave_mode,
                                 SourcePlacement& placed) {
  check(!vmod.empty(), [] { return std::string("green_function needs a velocity model layer"); });
  const std::uint64_t bottom_layer = vmod.size() - 1;
  state.rays.degeneracy = 1;
  const double receiver_depth_km = vmod[0].thickness_km;

  const std::optional<SourcePlacement> in_layer =
      source_layer(vmod, static_cast<double>(src_depth));
  placed = in_layer ? *in_layer : deepest_layer_with_thickness(vmod);

  ray::SegmentListBuilder path(state.rays, wave_mode);
  const RayShape shape = RayShape::from_ray_type(ray_type);
  // Every round trip adds two crossings of each crustal layer; an absurd code would otherwise
  // grow the path without bound.
  check(shape.multiples <= kMaxRoundTrips, [&] {
    return std::format("ray type {} asks for {} surface-Moho round trips; at most {} are traced",
                       ray_type, shape.multiples, kMaxRoundTrips);
  });
  path.follow(shape, vmod, placed.layer, bottom_layer);
  build_ray_path(state, vmod, placed.depth_km, receiver_depth_km);
  return stationary_ray_parameter(state, vmod, static_cast<double>(range));
}

GreenFunction scalars_of(const StationaryArrival& arrival, const Spreading& spreading) {
  return GreenFunction{static_cast<float>(arrival.ray_parameter),
                       static_cast<float>(arrival.travel_time_s),
                       static_cast<float>(spreading.path_km), spreading.attenuation_time_s};
}

}  // namespace

GreenFunction green_function(RayState& state, std::span<const Layer> vmod, float src_depth,
                             float range, std::int32_t ray_type, WaveMode wave_mode) {
  SourcePlacement source{};
  const StationaryArrival arrival =
      traced_arrival(state, vmod, src_depth, range, ray_type, wave_mode, source);
  const Spreading spreading = geometric_spreading(
      state, vmod, source.depth_km, arrival.ray_parameter, Takeoff::from_ray_type(ray_type));
  return scalars_of(arrival, spreading);
}

GreenFunction p_wave_green_function(RayState& state, std::span<const Layer> vmod, float src_depth,
                                    float range, std::int32_t ray_type) {
  SourcePlacement source{};
  const StationaryArrival arrival =
      traced_arrival(state, vmod, src_depth, range, ray_type, WaveMode::P, source);
  const Spreading spreading = p_wave_spreading(state, vmod, source.depth_km, arrival.ray_parameter,
                                               Takeoff::from_ray_type(ray_type));
  return scalars_of(arrival, spreading);
}

}  // namespace corvane
