#pragma once
// The random streams of a station run: every stream depends only on the station seed, the
// segment, the subfault's storage index and the ray's position in the ray set.

#include <cstdint>
#include <vector>

#include "corvane/numerics/draws.hpp"

namespace corvane {

// Uniforms drawn once per station for every vertical radiation spectrum of the run.
struct Deviates {
  std::vector<float> vertical_uniform_a;
  std::vector<float> vertical_uniform_b;
};

struct StationSource {
  DrawSource source;  // only ever respawned from
  Deviates deviates;
};
StationSource seed_and_predraw(std::uint64_t seed, std::uint64_t radv_sample_count);

// Stream seeds: every stream of a run depends only on the station seed, the segment, the
// subfault's storage index and the ray's position in the ray set.
std::uint64_t mix64(std::uint64_t z);
std::uint64_t substream_seed(std::uint64_t station_seed, std::uint64_t segment,
                             std::uint64_t subfault);
std::uint64_t ray_stream_seed(std::uint64_t subfault_seed, std::uint64_t ray);

}  // namespace corvane
