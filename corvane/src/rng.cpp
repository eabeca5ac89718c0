// Random draws: PCG32 and SplitMix64 streams, uniforms and the ziggurat normal sampler.
//
// Notation: s state, inc increment, w a 64-bit word, i a ziggurat layer, u a uniform on [-1, 1),
// R the start of the normal tail, V the area of one layer.

#include "corvane/rng.hpp"

#include <bit>
#include <cmath>
#include <cstdlib>

namespace corvane {
namespace {

constexpr std::uint64_t kPcgMultiplier = 0x5851f42d4c957f2dULL;
constexpr std::uint64_t kSeedingIncrement = 0xa17654e46fbe17f3ULL;
constexpr std::uint64_t kGoldenGamma = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t kMix1 = 0xbf58476d1ce4e5b9ULL;
constexpr std::uint64_t kMix2 = 0x94d049bb133111ebULL;

constexpr double kTailStart = 3.654152885361009;  // R
constexpr double kLayerArea = 0.00492867323399;   // V

// XSH-RR output of a state (before it advances).
constexpr std::uint32_t xsh_rr(std::uint64_t s) {
  const auto xorshifted = static_cast<std::uint32_t>(((s ^ (s >> 18)) >> 27) & 0xffffffffULL);
  const auto rot = static_cast<int>(s >> 59);
  return std::rotr(xorshifted, rot);
}

ZigguratTables build_ziggurat_tables() {
  ZigguratTables t{};
  t.x[0] = kLayerArea / std::exp(-kTailStart * kTailStart / 2.0);
  t.x[1] = kTailStart;
  for (int i = 1; i <= 254; ++i) {
    t.x[i + 1] = std::sqrt(-2.0 * std::log(std::exp(-t.x[i] * t.x[i] / 2.0) + kLayerArea / t.x[i]));
  }
  t.x[256] = 0.0;
  for (int i = 0; i <= 256; ++i) t.f[i] = std::exp(-t.x[i] * t.x[i] / 2.0);
  // The reference table holds these three as decimals that differ from the evaluated
  // exponential in the last bits; the streams depend on them.
  t.f[0] = 0.000477467764586655;
  t.f[3] = 0.004037972593371872;
  t.f[94] = 0.2064054063986793;
  return t;
}

// (1 + (w >> 12) 2^-52) - (1 - 2^-53): strictly inside (0, 1).
double open01(std::uint64_t w) {
  const double one_to_two = std::bit_cast<double>((w >> 12) | 0x3ff0000000000000ULL);
  return one_to_two - (1.0 - 0x1p-53);
}

// Marsaglia-Tsang ziggurat over the generator's 64-bit words, in double precision.
template <class Generator>
float ziggurat_normal(Generator& g) {
  const ZigguratTables& t = ziggurat_tables();
  for (;;) {
    const std::uint64_t w = g.next_word();
    const auto i = static_cast<std::size_t>(w & 255);
    // The double in [2, 4) with mantissa w >> 12, minus 3: exactly (w >> 12) 2^-51 - 1.
    const double u = std::bit_cast<double>((w >> 12) | 0x4000000000000000ULL) - 3.0;
    const double x = u * t.x[i];
    if (std::abs(x) < t.x[i + 1]) return static_cast<float>(x);
    if (i == 0) {
      double xt;
      double y;
      do {
        const double a = open01(g.next_word());
        const double b = open01(g.next_word());
        xt = std::log(a) / kTailStart;
        y = std::log(b);
      } while (xt * xt > -2.0 * y);
      return static_cast<float>(u >= 0.0 ? kTailStart - xt : xt - kTailStart);
    }
    const double uu = static_cast<double>(g.next_word() >> 11) * 0x1p-53;
    if (t.f[i + 1] + (t.f[i] - t.f[i + 1]) * uu < std::exp(-x * x / 2.0)) {
      return static_cast<float>(x);
    }
  }
}

}  // namespace

const ZigguratTables& ziggurat_tables() {
  static const ZigguratTables tables = build_ziggurat_tables();
  return tables;
}

float unit_interval_from(std::uint32_t word) {
  return static_cast<float>(word >> 8) * 0x1p-24f;
}

// ---- Pcg ----

Pcg Pcg::seed(std::uint64_t seed) {
  std::uint64_t t = seed;
  std::uint64_t w[4];
  for (auto& wk : w) {
    t = t * kPcgMultiplier + kSeedingIncrement;
    wk = xsh_rr(t);
  }
  const std::uint64_t s0 = w[0] | (w[1] << 32);
  const std::uint64_t inc = (w[2] | (w[3] << 32)) | 1;
  Pcg pcg;
  pcg.increment = inc;
  pcg.state = (s0 + inc) * kPcgMultiplier + inc;
  return pcg;
}

Pcg Pcg::respawn(std::uint64_t seed) const { return Pcg::seed(seed); }

std::uint32_t Pcg::next_output() {
  const std::uint32_t out = xsh_rr(state);
  state = state * kPcgMultiplier + increment;
  return out;
}

std::uint64_t Pcg::next_word() {
  const std::uint64_t low = next_output();
  const std::uint64_t high = next_output();
  return low | (high << 32);
}

float Pcg::uniform() { return unit_interval_from(next_output()); }
float Pcg::normal() { return ziggurat_normal(*this); }
void Pcg::fill_normal(std::span<float> out) { fill_normal_of(*this, out); }
void Pcg::fill_uniform(std::span<float> out) { fill_uniform_of(*this, out); }

// ---- FixtureDraws ----

FixtureDraws FixtureDraws::seed(std::int32_t seed) {
  FixtureDraws fixture;
  fixture.state = static_cast<std::uint64_t>(static_cast<std::int64_t>(seed)) ^ kGoldenGamma;
  return fixture;
}

FixtureDraws FixtureDraws::respawn(std::uint64_t seed) const {
  return FixtureDraws::seed(static_cast<std::int32_t>(static_cast<std::uint32_t>(seed)));
}

std::uint64_t FixtureDraws::next_word() {
  state += kGoldenGamma;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * kMix1;
  z = (z ^ (z >> 27)) * kMix2;
  return z ^ (z >> 31);
}

float FixtureDraws::uniform() {
  return unit_interval_from(static_cast<std::uint32_t>(next_word() >> 32));
}
float FixtureDraws::normal() { return ziggurat_normal(*this); }
void FixtureDraws::fill_normal(std::span<float> out) { fill_normal_of(*this, out); }
void FixtureDraws::fill_uniform(std::span<float> out) { fill_uniform_of(*this, out); }

// ---- DrawSource ----

DrawSource DrawSource::for_station(std::uint64_t seed) {
  // Presence alone selects the fixture streams; the value is never read.
  if (std::getenv("CORVANE_FIXTURE_RNG") != nullptr) {
    return DrawSource(FixtureDraws::seed(static_cast<std::int32_t>(static_cast<std::uint32_t>(seed))));
  }
  return DrawSource(Pcg::seed(seed));
}

DrawSource DrawSource::respawn(std::uint64_t seed) const {
  return std::visit([seed](const auto& g) { return DrawSource(g.respawn(seed)); }, generator);
}

float DrawSource::uniform() {
  return std::visit([](auto& g) { return g.uniform(); }, generator);
}

float DrawSource::normal() {
  return std::visit([](auto& g) { return g.normal(); }, generator);
}

void DrawSource::fill_normal(std::span<float> out) {
  std::visit([out](auto& g) { g.fill_normal(out); }, generator);
}

void DrawSource::fill_uniform(std::span<float> out) {
  std::visit([out](auto& g) { g.fill_uniform(out); }, generator);
}

}  // namespace corvane
