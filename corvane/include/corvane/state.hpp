#pragma once
// Layer records of the velocity model (and, further down, the mutable ray state).
// A model is a list of layers, top first; depth_km is the depth of a layer's base and the
// last layer, the half-space below the Moho, has thickness 0.

#include <cstdint>
#include <vector>

namespace corvane {

// A layer as supplied by the caller and kept by the velocity-model object.
struct InputLayer {
  float depth_km;  // computed by build_velocity_model; the value supplied is ignored
  float thickness_km;
  double vp_km_s;
  double vsh_km_s;
  double density_g_cm3;
  float attenuation_p;  // Q of P waves
  float attenuation_s;  // Q of S waves
};

// A layer as the simulation reads it: depth and thickness widened exactly to f64.
struct Layer {
  double depth_km;
  double thickness_km;
  double vp_km_s;
  double vsh_km_s;
  double density_g_cm3;
  float attenuation_p;
  float attenuation_s;

  static Layer from(const InputLayer& in) {
    return Layer{static_cast<double>(in.depth_km), static_cast<double>(in.thickness_km),
                 in.vp_km_s, in.vsh_km_s, in.density_g_cm3, in.attenuation_p,
                 in.attenuation_s};
  }
};

}  // namespace corvane
