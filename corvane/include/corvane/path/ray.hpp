#pragma once
// Rays through the layered crust: the segment list of a ray type, the per-layer traversal
// counts it implies, and the ray-theory quantities along it (ray parameter of the geometric
// arrival, Cagniard travel time, path length and path attenuation time).
//
// Notation: p ray parameter (s/km, complex where the Cagniard time needs it), x range (km),
// h layer thickness (km), v velocity (km/s), eta = sqrt(1/v^2 - p^2) vertical slowness (s/km),
// n traversal count of a layer, T(p) = p x + sum(n h eta) the Cagniard time (s).
// Layers are indexed from 0 at the top; the receiver sits at the base of layer 0 and the last
// layer (`bottom_layer`) is the zero-thickness half-space below the Moho.

#include <complex>
#include <cstdint>
#include <format>
#include <optional>
#include <ranges>
#include <span>

#include "corvane/model/config.hpp"
#include "corvane/model/layer.hpp"
#include "corvane/numerics/check.hpp"
#include "corvane/path/ray_state.hpp"

namespace corvane {

namespace ray {

// Fills the segment list of a ray.
struct SegmentListBuilder {
  Rays& rays;     // the list being filled
  WaveMode mode;  // given to every pushed segment

  // Starts a new ray: empties the segment arrays (their storage is kept).
  SegmentListBuilder(Rays& rays, WaveMode mode);

  void push(std::uint64_t layer);
  // Pushes from, from - 1, ..., receiver + 1; nothing when from <= receiver.
  void ascend_to(std::uint64_t from, std::uint64_t receiver);
  // Pushes from, from + 1, ... down to the layer above the first zero-thickness layer (normally
  // the half-space) and returns that turning layer. When from is bottom_layer or deeper nothing
  // is pushed and from is returned; bottom_layer when no layer below from has zero thickness.
  std::uint64_t descend_to_moho(std::span<const Layer> vmod, std::uint64_t from,
                                std::uint64_t bottom_layer);
  // One round trip from the free surface down to the Moho and back.
  void moho_multiple(std::span<const Layer> vmod, std::uint64_t receiver,
                     std::uint64_t bottom_layer);
  // The whole path of `shape` from a source in `source_layer` to the receiver in layer 0.
  void follow(RayShape shape, std::span<const Layer> vmod, std::uint64_t source_layer,
              std::uint64_t bottom_layer);
};

}  // namespace ray

// A source depth moved off the layer interfaces, and the layer it lies in.
struct SourcePlacement {
  std::uint64_t layer;
  double depth_km;
};

// Places a source at depth_km, keeping it at least 20 m from the interfaces of its layer;
// nothing when it is at or below the last interface.
std::optional<SourcePlacement> source_layer(std::span<const Layer> vmod, double depth_km);
// The fallback for sources at or below the Moho: 20 m above the base of the deepest layer with
// a positive thickness (layer 0 at -0.02 km when no layer has one).
SourcePlacement deepest_layer_with_thickness(std::span<const Layer> vmod);

// Fractions of a layer's thickness above and below a point inside it.
struct LayerFractions {
  double above;
  double below;
};

LayerFractions layer_fractions(std::span<const Layer> vmod, std::uint64_t layer, double depth_km);

// Takes `fraction` off the traversal count of `layer` for the wave kind of `segment`.
void trim_traversal(RayState& state, std::uint64_t layer, std::uint64_t segment, double fraction);

// Turns the segment list in state.rays into traversal counts (trimmed at the source and the
// receiver), the take-off direction and the per-segment interactions and directions.
void build_ray_path(RayState& state, std::span<const Layer> vmod, double source_depth_km,
                    double receiver_depth_km);

// One layer on the path with its traversal counts.
struct TraversedLayer {
  const Layer& layer;
  float p;
  float s;
};

// Layers 0 ... travel.deepest_layer with their counts; checks that the model and both count
// arrays reach that far.
inline auto traversed_layers(const RayState& state, std::span<const Layer> vmod) {
  const Travel& travel = state.travel;
  const std::uint64_t deepest = travel.deepest_layer;
  check(deepest < vmod.size() && deepest < travel.p_traversals.size() &&
            deepest < travel.s_traversals.size(),
        [&] {
          return std::format(
              "ray reaches layer {} but the model has {} layers and the counts {} and {}", deepest,
              vmod.size(), travel.p_traversals.size(), travel.s_traversals.size());
        });
  const float* p = travel.p_traversals.data();
  const float* s = travel.s_traversals.data();
  const Layer* layers = vmod.data();
  return std::views::iota(std::uint64_t{0}, deepest + 1) |
         std::views::transform(
             [=](std::uint64_t i) { return TraversedLayer{layers[i], p[i], s[i]}; });
}

// Vertical slowness sqrt(1/v^2 - p^2) on the branch with non-positive imaginary part.
std::complex<double> vertical_slowness(std::complex<double> ray_parameter, double velocity_km_s);

// T(p) = p x + sum over the traversed layers of n h eta, P and S counts separately.
std::complex<double> cagniard_time(const RayState& state, std::span<const Layer> vmod,
                                   std::complex<double> ray_parameter, double range_km);
// dT/dp = x - p sum(n h / eta).
std::complex<double> cagniard_time_derivative(const RayState& state, std::span<const Layer> vmod,
                                              std::complex<double> ray_parameter, double range_km);

// Real ray parameter where dT/dp vanishes (by bisection below the slowness of the fastest
// traversed layer), and the travel time there.
struct StationaryArrival {
  double ray_parameter;
  double travel_time_s;
};

StationaryArrival stationary_ray_parameter(const RayState& state, std::span<const Layer> vmod,
                                           double range_km);

// Length of the ray path and its attenuation time sum(length / (v_S Q_S)). S velocities and
// Q_S are used whatever the wave mode of the segments.
struct Spreading {
  double path_km;
  float attenuation_time_s;
};

Spreading geometric_spreading(const RayState& state, std::span<const Layer> vmod,
                              double source_depth_km, double ray_parameter, Takeoff takeoff);
// The same for a P ray: P velocities and Q_P in every segment, sum(length / (v_P Q_P)).
Spreading p_wave_spreading(const RayState& state, std::span<const Layer> vmod,
                           double source_depth_km, double ray_parameter, Takeoff takeoff);

// Most surface-Moho round trips a ray type may ask for (codes up to 2002). The path, and the
// time to trace it, grow with the round trips, so an absurd code ends in an internal check
// instead of exhausting memory.
inline constexpr std::int32_t kMaxRoundTrips = 1000;

// Path scalars of one ray from a subfault to a station.
struct GreenFunction {
  float ray_parameter_s_per_km;  // ray parameter of the arrival (s/km)
  float travel_time_s;           // travel time (s)
  float path_length_km;          // length of the ray path (km)
  float attenuation_time_s;      // path attenuation time (s)
};

// Builds the path of ray_type from a source at src_depth (km) to a station at epicentral
// distance range (km) and returns its scalars; leaves `state` describing that ray. A negative
// code, or one asking for more than kMaxRoundTrips round trips, is an internal check.
GreenFunction green_function(RayState& state, std::span<const Layer> vmod, float src_depth,
                             float range, std::int32_t ray_type, WaveMode wave_mode);

// The P ray of ray_type: every segment a P wave (ray parameter and travel time from the P
// velocities), its length and attenuation time sum(length / (v_P Q_P)) along P velocities and
// the model's P quality factors.
GreenFunction p_wave_green_function(RayState& state, std::span<const Layer> vmod, float src_depth,
                                    float range, std::int32_t ray_type);

}  // namespace corvane
