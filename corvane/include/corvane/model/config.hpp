#pragma once
// The scalar configuration of one simulation: source, path, site and record parameters.
// Plain values; nothing here is range-checked.

#include <cstdint>
#include <format>
#include <optional>
#include <vector>

#include "corvane/numerics/check.hpp"

namespace corvane {

struct RuptureVelocity {
  float frac;      // rupture velocity as a fraction of the local shear velocity
  float shallow;   // factor on frac above the shallow taper band
  float deep;      // factor on frac below the deep taper band
  float ln_sigma;  // std. dev. of ln of the per-subfault perturbation; <= 0 switches it off
};

struct SourceParameters {
  float corner_constant;  // corner-frequency constant
  float corner_alpha;     // weight of the mechanism term in the corner-frequency divisor
  RuptureVelocity rupture_velocity;
};

// What a ray-type code asks of the ray tracer.
enum class RayKind : std::uint8_t {
  StraightRay,  // code 0: traced as one straight line, not through the layers
  Upgoing,      // positive odd codes
  Downgoing,    // every other code; negative ones are rejected when the path is built
};

// One ray-type code: 0 straight ray, odd upgoing, even reflected at the Moho (with multiples).
struct RayType {
  std::int32_t code;
  friend bool operator==(RayType, RayType) = default;

  static constexpr RayKind kind(std::int32_t code);
};

constexpr RayKind RayType::kind(std::int32_t code) {
  if (code == 0) return RayKind::StraightRay;
  return code % 2 == 1 ? RayKind::Upgoing : RayKind::Downgoing;
}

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

// Ray-type classification for the layered tracer. Codes count Moho round trips: 1 direct
// upgoing, 2 Moho reflection, 3 direct plus one surface-Moho round trip, 4 reflection plus one,
// and so on. A negative code has no take-off direction and is an internal error.

inline void check_ray_type_not_negative(std::int32_t code) {
  check(code >= 0,
        [&] { return std::format("ray type {} is negative; th1 would be undefined", code); });
}

// The recipe of a path: which way the ray leaves the source and how many round trips follow.
struct RayShape {
  enum Kind : std::uint8_t {
    Upgoing,     // straight up to the surface
    DownToMoho,  // down to the Moho and back up
  };
  Kind kind;
  std::int32_t multiples;  // surface-Moho round trips after the first arrival; <= 0 means none
  friend bool operator==(RayShape, RayShape) = default;

  // Code 0 gives DownToMoho with -1 multiples; the station run never asks for it.
  static RayShape from_ray_type(std::int32_t code) {
    check_ray_type_not_negative(code);
    if (code % 2 == 1) return RayShape{Upgoing, (code - 1) / 2};
    return RayShape{DownToMoho, (code - 2) / 2};
  }
};

// Vertical sense in which a ray type leaves its source.
struct Takeoff {
  enum Value : std::uint8_t { Up = 0, Down = 1 };
  Value value;

  constexpr Takeoff(Value v) : value(v) {}
  friend constexpr bool operator==(Takeoff, Takeoff) = default;

  static Takeoff from_ray_type(std::int32_t code) {
    check_ray_type_not_negative(code);
    return code % 2 == 1 ? Up : Down;
  }
};

}  // namespace corvane
