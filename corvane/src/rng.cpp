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

// The generator steps and draws used by the loops below. They have internal linkage so the
// compiler inlines them into the element loops; the public members are thin wrappers (a
// position-independent build may not inline a public function into another).

inline float unit_interval(std::uint32_t word) { return static_cast<float>(word >> 8) * 0x1p-24f; }

inline std::uint32_t pcg_output(Pcg& g) {
  const std::uint32_t out = xsh_rr(g.state);
  g.state = g.state * kPcgMultiplier + g.increment;
  return out;
}

// Two successive outputs, the first as the low half.
inline std::uint64_t pcg_word(Pcg& g) {
  const std::uint64_t low = pcg_output(g);
  const std::uint64_t high = pcg_output(g);
  return low | (high << 32);
}

inline std::uint64_t splitmix_word(FixtureDraws& g) {
  g.state += kGoldenGamma;
  std::uint64_t z = g.state;
  z = (z ^ (z >> 30)) * kMix1;
  z = (z ^ (z >> 27)) * kMix2;
  return z ^ (z >> 31);
}

const ZigguratTables& tables() {
  static const ZigguratTables built = build_ziggurat_tables();
  return built;
}

// One attempt of the ziggurat from the word w: layer i, u on [-1, 1) and the candidate x.
struct Attempt {
  std::size_t i;
  double u;
  double x;
};

inline Attempt attempt_from(std::uint64_t w, const ZigguratTables& t) {
  const auto i = static_cast<std::size_t>(w & 255);
  // The double in [2, 4) with mantissa w >> 12, minus 3: exactly (w >> 12) 2^-51 - 1.
  const double u = std::bit_cast<double>((w >> 12) | 0x4000000000000000ULL) - 3.0;
  return {i, u, u * t.x[i]};
}

// The rare branches of an attempt that fell outside its layer's box: the tail beyond R for the
// base layer, the wedge test otherwise, and fresh attempts after a rejection. Out of line, so
// the common case (about 99% of draws) stays a short loop body inlined into the fills.
template <class NextWord>
[[gnu::noinline]] float beyond_the_box(const ZigguratTables& t, NextWord& next_word, Attempt a) {
  for (;;) {
    if (a.i == 0) {
      double xt;
      double y;
      do {
        const double p = open01(next_word());
        const double q = open01(next_word());
        xt = std::log(p) / kTailStart;
        y = std::log(q);
      } while (xt * xt > -2.0 * y);
      return static_cast<float>(a.u >= 0.0 ? kTailStart - xt : xt - kTailStart);
    }
    const double uu = static_cast<double>(next_word() >> 11) * 0x1p-53;
    if (t.f[a.i + 1] + (t.f[a.i] - t.f[a.i + 1]) * uu < std::exp(-a.x * a.x / 2.0)) {
      return static_cast<float>(a.x);
    }
    a = attempt_from(next_word(), t);
    if (std::abs(a.x) < t.x[a.i + 1]) return static_cast<float>(a.x);
  }
}

// Marsaglia-Tsang ziggurat over the words of `next_word`, in double precision: accept x when it
// lies inside its layer's box.
template <class NextWord>
inline float ziggurat_normal(const ZigguratTables& t, NextWord&& next_word) {
  const Attempt a = attempt_from(next_word(), t);
  if (std::abs(a.x) < t.x[a.i + 1]) [[likely]]
    return static_cast<float>(a.x);
  return beyond_the_box(t, next_word, a);
}

inline float pcg_normal(const ZigguratTables& t, Pcg& g) {
  return ziggurat_normal(t, [&g] { return pcg_word(g); });
}
inline float fixture_normal(const ZigguratTables& t, FixtureDraws& g) {
  return ziggurat_normal(t, [&g] { return splitmix_word(g); });
}
inline float pcg_uniform(Pcg& g) { return unit_interval(pcg_output(g)); }
inline float fixture_uniform(FixtureDraws& g) {
  return unit_interval(static_cast<std::uint32_t>(splitmix_word(g) >> 32));
}

// The one definition of the fill operations: out[0], out[1], ... = draw() in index order, which
// is exactly what repeated single draws give. Each generator instantiates it with its own draw.
template <class Draw>
inline void fill_with(std::span<float> out, Draw&& draw) {
  for (float& value : out) value = draw();
}

}  // namespace

const ZigguratTables& ziggurat_tables() { return tables(); }

float unit_interval_from(std::uint32_t word) { return unit_interval(word); }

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

std::uint32_t Pcg::next_output() { return pcg_output(*this); }
std::uint64_t Pcg::next_word() { return pcg_word(*this); }

float Pcg::uniform() { return pcg_uniform(*this); }
float Pcg::normal() { return pcg_normal(tables(), *this); }
void Pcg::fill_normal(std::span<float> out) {
  const ZigguratTables& t = tables();
  fill_with(out, [&] { return pcg_normal(t, *this); });
}
void Pcg::fill_uniform(std::span<float> out) {
  fill_with(out, [this] { return pcg_uniform(*this); });
}

// ---- FixtureDraws ----

FixtureDraws FixtureDraws::seed(std::int32_t seed) {
  FixtureDraws fixture;
  fixture.state = static_cast<std::uint64_t>(static_cast<std::int64_t>(seed)) ^ kGoldenGamma;
  return fixture;
}

FixtureDraws FixtureDraws::respawn(std::uint64_t seed) const {
  return FixtureDraws::seed(static_cast<std::int32_t>(static_cast<std::uint32_t>(seed)));
}

std::uint64_t FixtureDraws::next_word() { return splitmix_word(*this); }

float FixtureDraws::uniform() { return fixture_uniform(*this); }
float FixtureDraws::normal() { return fixture_normal(tables(), *this); }
void FixtureDraws::fill_normal(std::span<float> out) {
  const ZigguratTables& t = tables();
  fill_with(out, [&] { return fixture_normal(t, *this); });
}
void FixtureDraws::fill_uniform(std::span<float> out) {
  fill_with(out, [this] { return fixture_uniform(*this); });
}

// ---- DrawSource ----

DrawSource DrawSource::for_station(std::uint64_t seed) {
  // Presence alone selects the fixture streams; the value is never read.
  if (std::getenv("CORVANE_FIXTURE_RNG") != nullptr) {
    return DrawSource(
        FixtureDraws::seed(static_cast<std::int32_t>(static_cast<std::uint32_t>(seed))));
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
