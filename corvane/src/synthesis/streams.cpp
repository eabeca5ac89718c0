#include "corvane/synthesis/streams.hpp"

namespace corvane {

StationSource seed_and_predraw(std::uint64_t seed, std::uint64_t radv_sample_count) {
  StationSource station{DrawSource::for_station(seed), {}};
  station.deviates.vertical_uniform_a.resize(radv_sample_count);
  station.deviates.vertical_uniform_b.resize(radv_sample_count);
  station.source.fill_uniform(station.deviates.vertical_uniform_a);
  station.source.fill_uniform(station.deviates.vertical_uniform_b);
  return station;
}

namespace {
constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
}

std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t substream_seed(std::uint64_t station_seed, std::uint64_t segment,
                             std::uint64_t subfault) {
  return mix64(mix64(station_seed ^ (segment * kGolden)) ^ subfault);
}

std::uint64_t ray_stream_seed(std::uint64_t subfault_seed, std::uint64_t ray) {
  return mix64(subfault_seed ^ ((ray + 1) * kGolden));
}

}  // namespace corvane
