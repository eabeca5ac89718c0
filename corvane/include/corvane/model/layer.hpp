#pragma once
// Layer records of the velocity model. A model is a list of layers, top first; depth_km is the
// depth of a layer's base and the last layer, the half-space below the Moho, has thickness 0.

#include <cstdint>
#include <span>

namespace corvane {

// A layer as supplied by the caller and kept by the velocity-model object.
struct InputLayer {
  float depth_km;  // computed by build_velocity_model; the value supplied is ignored
  float thickness_km;
  double vp_km_s;
  double vsh_km_s;
  double density_g_cm3;
  float quality_factor_p;  // Q of P waves
  float quality_factor_s;  // Q of S waves
};

// A layer as the simulation reads it: depth and thickness widened exactly to f64.
struct Layer {
  double depth_km;
  double thickness_km;
  double vp_km_s;
  double vsh_km_s;
  double density_g_cm3;
  float quality_factor_p;
  float quality_factor_s;

  static Layer from(const InputLayer& in) {
    return Layer{static_cast<double>(in.depth_km),
                 static_cast<double>(in.thickness_km),
                 in.vp_km_s,
                 in.vsh_km_s,
                 in.density_g_cm3,
                 in.quality_factor_p,
                 in.quality_factor_s};
  }
};

// Index of the first layer whose base is at or below the depth; the last layer when none is
// (or the depth is NaN). An empty model is an internal check.
std::uint64_t layer_holding(std::span<const Layer> vmod, double depth_km);

}  // namespace corvane
