#pragma once
// The scalar configuration of one simulation: source, path, site and record parameters.
// Plain values; nothing here is range-checked.

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane {

struct RuptureVelocity {
  float frac;     // rupture velocity as a fraction of the local shear velocity
  float shallow;  // factor on frac above the shallow taper band
  float deep;     // factor on frac below the deep taper band
  float rv_sig1;  // std. dev. of ln of the per-subfault perturbation; <= 0 switches it off
};

struct SourceParameters {
  float czero;   // corner-frequency constant
  float calpha;  // weight of the mechanism term in the corner-frequency divisor
  RuptureVelocity rupture_velocity;
};

// One ray-type code: 0 straight ray, odd upgoing, even reflected at the Moho (with multiples).
struct RayType {
  std::int32_t code;
  friend bool operator==(RayType, RayType) = default;
};

// How the path part of the signal duration grows with distance.
struct PathDurationModel {
  enum Value : std::uint8_t {
    Kestrel2010 = 0,
    Wus = 1,
    Ena = 2,
    Bt2014Wus = 3,
    Bt2015Ena = 4,
  };
  Value value;

  constexpr PathDurationModel(Value v) : value(v) {}
  friend constexpr bool operator==(PathDurationModel, PathDurationModel) = default;

  // Maps an input deck code to its model; every code <= 0 is Kestrel2010, and 3..10 and
  // 13 upward have none.
  static std::optional<PathDurationModel> from_deck(std::int32_t code);
};

struct PathParameters {
  std::vector<RayType> rayset;
  PathDurationModel path_duration;
};

struct SiteParameters {
  float f_max_hz;
};

struct RecordParameters {
  float duration_s;
  float dt_s;
};

struct HfConfig {
  SourceParameters source;
  PathParameters path;
  SiteParameters site;
  RecordParameters record;
};

}  // namespace corvane
