// Random draws: PCG32 and SplitMix64 streams, uniforms and the ziggurat normal sampler.
//
// Notation: s state, inc increment, w a 64-bit word, i a ziggurat layer, u a uniform on [-1, 1),
// R the start of the normal tail, V the area of one layer.

#include "corvane/numerics/draws.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <format>
#include <memory>

#include "corvane/numerics/check.hpp"
#include "numerics/vector_kernel.hpp"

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

// ---- Blocks of draws ----
//
// The fills produce exactly the numbers repeated single draws give, in the same order, and
// leave the generator where those draws would; they only compute them in blocks. PCG32 steps
// s <- M s + inc; k steps at once are s <- A_k s + inc G_k with A_0 = 1, G_0 = 0,
// A_(k+1) = M A_k and G_(k+1) = M G_k + 1 (mod 2^64). Every state of a block is thus one
// multiply-add away from the block's first state instead of one step away from its
// predecessor, so the outputs of a block are independent and vectorise. A SplitMix64 counter
// is simpler still: the k-th next state is state + k gamma.

constexpr std::size_t kBlock = 64;          // words per block of a normal fill
constexpr std::size_t kUniformLanes = 512;  // uniforms per block of a uniform fill
constexpr std::size_t kMaxUniformColumns = 128;

struct Jumps {
  std::array<std::uint64_t, kUniformLanes + 1> a;
  std::array<std::uint64_t, kUniformLanes + 1> g;
};

constexpr Jumps make_jumps() {
  Jumps j{};
  j.a[0] = 1;
  j.g[0] = 0;
  for (std::size_t k = 0; k < kUniformLanes; ++k) {
    j.a[k + 1] = j.a[k] * kPcgMultiplier;
    j.g[k + 1] = j.g[k] * kPcgMultiplier + 1;
  }
  return j;
}
constexpr Jumps kJumps = make_jumps();

// XSH-RR written with shifts only, so that it vectorises.
inline std::uint32_t xsh_rr_shifts(std::uint64_t s) {
  const auto x = static_cast<std::uint32_t>((s ^ (s >> 18)) >> 27);
  const auto rot = static_cast<std::uint32_t>(s >> 59);
  return (x >> rot) | (x << ((32u - rot) & 31u));
}

// The jump constants of one PCG32 stream: state k steps on = a[k] s + offset[k].
struct PcgJumps {
  std::array<std::uint64_t, 2 * kBlock + 1> offset;
  explicit PcgJumps(std::uint64_t increment) {
    for (std::size_t k = 0; k <= 2 * kBlock; ++k) offset[k] = increment * kJumps.g[k];
  }
  std::uint64_t advance(std::uint64_t state, std::size_t k) const {
    return kJumps.a[k] * state + offset[k];
  }
};

// out[l] = the uniform from the state lane_a[l] state + lane_offset[l] (the output that many
// steps after `state`), for l < n.
CORVANE_VECTOR_KERNEL
void pcg_uniform_run(std::uint64_t state, const std::uint64_t* lane_a,
                     const std::uint64_t* lane_offset, float* out, std::size_t n) {
  for (std::size_t l = 0; l < n; ++l)
    out[l] = unit_interval(xsh_rr_shifts(lane_a[l] * state + lane_offset[l]));
}

// words[k] = outputs 2k and 2k + 1 after `state` (low, high), for k < n <= kBlock.
CORVANE_VECTOR_KERNEL
void pcg_words(std::uint64_t state, const std::uint64_t* offset, std::uint64_t* words,
               std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t low = xsh_rr_shifts(kJumps.a[2 * k] * state + offset[2 * k]);
    const std::uint64_t high = xsh_rr_shifts(kJumps.a[2 * k + 1] * state + offset[2 * k + 1]);
    words[k] = low | (high << 32);
  }
}

inline std::uint64_t splitmix_mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * kMix1;
  z = (z ^ (z >> 27)) * kMix2;
  return z ^ (z >> 31);
}

// words[k] = the SplitMix64 output k + 1 counter steps after `state`, for k < n.
CORVANE_VECTOR_KERNEL
void splitmix_words(std::uint64_t state, std::uint64_t* words, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k)
    words[k] = splitmix_mix(state + (static_cast<std::uint64_t>(k) + 1) * kGoldenGamma);
}

// out[l] = the uniform from the word lane_step[l] + 1 counter steps after `state`, for l < n.
CORVANE_VECTOR_KERNEL
void splitmix_uniform_run(std::uint64_t state, const std::uint64_t* lane_step, float* out,
                          std::size_t n) {
  for (std::size_t l = 0; l < n; ++l) {
    const std::uint64_t w = splitmix_mix(state + (lane_step[l] + 1) * kGoldenGamma);
    out[l] = unit_interval(static_cast<std::uint32_t>(w >> 32));
  }
}

// Block sources of 64-bit words for the normal fill: `Pcg` words from pairs of outputs,
// `FixtureDraws` words straight from the counter. `start` is the generator state at the first
// word of the block in hand; `after(k)` the state once k of its words are used.
struct PcgWords {
  Pcg& g;
  PcgJumps jumps{g.increment};
  std::uint64_t start = g.state;
  void fill(std::uint64_t* words, std::size_t n) const {
    pcg_words(start, jumps.offset.data(), words, n);
  }
  std::uint64_t after(std::size_t k) const { return jumps.advance(start, 2 * k); }
  void commit(std::size_t k) { g.state = after(k); }
};

struct FixtureWords {
  FixtureDraws& g;
  std::uint64_t start = g.state;
  void fill(std::uint64_t* words, std::size_t n) const { splitmix_words(start, words, n); }
  std::uint64_t after(std::size_t k) const { return start + k * kGoldenGamma; }
  void commit(std::size_t k) { g.state = after(k); }
};

// The words of a normal fill, made a block at a time and read in order.
template <class Words>
struct WordBlocks {
  Words source;
  std::size_t used = 0;
  alignas(64) std::uint64_t words[kBlock];

  explicit WordBlocks(Words s) : source(s) { source.fill(words, kBlock); }
  void refill() {
    source.start = source.after(kBlock);
    source.fill(words, kBlock);
    used = 0;
  }
  std::uint64_t next() {
    if (used == kBlock) [[unlikely]]
      refill();
    return words[used++];
  }
};

// A draw whose first attempt fell outside its box, continuing from the blocks' next word.
// (Handed the word rather than its attempt, so that the common path never builds one in
// memory.)
template <class Words>
[[gnu::noinline]] float draw_beyond_the_box(const ZigguratTables& t, WordBlocks<Words>& blocks,
                                            std::uint64_t word) {
  auto next_word = [&blocks] { return blocks.next(); };
  return beyond_the_box(t, next_word, attempt_from(word, t));
}

// out[0], out[1], ... = normal() in index order, reading the words from blocks made together.
// The common draw, one word inside its box, stays a short loop body with the block position in
// a register; the rare ones leave it.
template <class Words>
void fill_normal_blocks(Words source, std::span<float> out) {
  if (out.empty()) return;
  const ZigguratTables& t = tables();
  WordBlocks<Words> blocks(source);
  std::size_t used = 0;
  for (float& draw : out) {
    if (used == kBlock) [[unlikely]] {
      blocks.refill();
      used = 0;
    }
    const std::uint64_t word = blocks.words[used++];
    const Attempt a = attempt_from(word, t);
    if (std::abs(a.x) < t.x[a.i + 1]) [[likely]] {
      draw = static_cast<float>(a.x);
      continue;
    }
    blocks.used = used;
    draw = draw_beyond_the_box(t, blocks, word);
    used = blocks.used;
  }
  blocks.source.commit(used);
}

// Uniforms in blocks of `rows` rows x `columns` draws: column j receives draws j, j + columns,
// j + 2 columns, ... of the stream (one column: plain index order). Lanes are ordered column by
// column, lane j rows + l being draw l columns + j of its block, so that each column of a
// block is one contiguous run written in place.
struct UniformLanes {
  std::size_t columns;
  std::size_t rows;                                 // per block
  std::array<std::uint64_t, kUniformLanes> step{};  // offset in its block of lane q's draw
  explicit UniformLanes(std::size_t c) : columns(c), rows(kUniformLanes / c) {
    for (std::size_t j = 0; j < columns; ++j)
      for (std::size_t l = 0; l < rows; ++l) step[j * rows + l] = l * columns + j;
  }
};

// The layout of a PCG32 fill of some number of columns with the jump of each lane: lane q's
// state is a[q] s + increment × g[q] from the block's state s. The same for every stream, so
// each thread builds it once per column count it meets (a station run meets one or two).
struct PcgLaneJumps {
  UniformLanes lanes;
  std::array<std::uint64_t, kUniformLanes> a{};
  std::array<std::uint64_t, kUniformLanes> g{};

  explicit PcgLaneJumps(std::size_t columns) : lanes(columns) {
    for (std::size_t q = 0; q < lanes.rows * lanes.columns; ++q) {
      a[q] = kJumps.a[lanes.step[q]];
      g[q] = kJumps.g[lanes.step[q]];
    }
  }

  static const PcgLaneJumps& of(std::size_t columns) {
    thread_local std::array<std::unique_ptr<const PcgLaneJumps>, kMaxUniformColumns + 1> built;
    std::unique_ptr<const PcgLaneJumps>& slot = built[columns];
    if (!slot) slot = std::make_unique<const PcgLaneJumps>(columns);
    return *slot;
  }
};

// out[q] = increment × g[q] for q < n (mod 2^64).
CORVANE_VECTOR_KERNEL
void scaled_words(const std::uint64_t* g, std::uint64_t increment, std::uint64_t* out,
                  std::size_t n) {
  for (std::size_t q = 0; q < n; ++q) out[q] = increment * g[q];
}

// `run(j, row, m)` writes rows row … row + m − 1 of column j from the current block state;
// `advance(k)` moves the generator on by k draws.
template <class Run, class Advance>
void fill_uniform_blocks(std::size_t count, const UniformLanes& lanes, Run&& run,
                         Advance&& advance) {
  for (std::size_t row = 0; row < count; row += lanes.rows) {
    const std::size_t m = std::min(lanes.rows, count - row);
    for (std::size_t j = 0; j < lanes.columns; ++j) run(j, row, m);
    advance(m * lanes.columns);
  }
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
void Pcg::fill_normal(std::span<float> out) { fill_normal_blocks(PcgWords{*this}, out); }
void Pcg::fill_uniform(std::span<float> out) {
  const std::span<float> one[] = {out};
  fill_uniform_columns(one);
}
void Pcg::fill_uniform_columns(std::span<const std::span<float>> columns) {
  const std::size_t count = uniform_column_length(columns);
  if (count == 0) return;
  const PcgLaneJumps& jumps = PcgLaneJumps::of(columns.size());
  const UniformLanes& lanes = jumps.lanes;
  const std::uint64_t* lane_a = jumps.a.data();
  alignas(64) std::array<std::uint64_t, kUniformLanes> lane_offset;
  scaled_words(jumps.g.data(), increment, lane_offset.data(), lanes.rows * lanes.columns);
  fill_uniform_blocks(
      count, lanes,
      [&](std::size_t j, std::size_t row, std::size_t m) {
        pcg_uniform_run(state, lane_a + j * lanes.rows, lane_offset.data() + j * lanes.rows,
                        columns[j].data() + row, m);
      },
      [&](std::size_t k) { state = kJumps.a[k] * state + increment * kJumps.g[k]; });
}

void Pcg::discard(std::uint64_t count) {
  // s <- M^k s + inc (M^(k-1) + ... + 1), assembled from the powers M^(2^j) by the bits of k.
  std::uint64_t mult = 1, plus = 0;
  std::uint64_t step_mult = kPcgMultiplier, step_plus = increment;
  for (std::uint64_t k = count; k != 0; k >>= 1) {
    if (k & 1) {
      mult *= step_mult;
      plus = plus * step_mult + step_plus;
    }
    step_plus = (step_mult + 1) * step_plus;
    step_mult *= step_mult;
  }
  state = mult * state + plus;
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
  fill_normal_blocks(FixtureWords{*this}, out);
}
void FixtureDraws::fill_uniform(std::span<float> out) {
  const std::span<float> one[] = {out};
  fill_uniform_columns(one);
}
void FixtureDraws::fill_uniform_columns(std::span<const std::span<float>> columns) {
  const std::size_t count = uniform_column_length(columns);
  if (count == 0) return;
  const UniformLanes lanes(columns.size());
  fill_uniform_blocks(
      count, lanes,
      [&](std::size_t j, std::size_t row, std::size_t m) {
        splitmix_uniform_run(state, lanes.step.data() + j * lanes.rows, columns[j].data() + row, m);
      },
      [&](std::size_t k) { state += k * kGoldenGamma; });
}

void FixtureDraws::discard(std::uint64_t count) { state += count * kGoldenGamma; }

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

void DrawSource::fill_uniform_columns(std::span<const std::span<float>> columns) {
  std::visit([columns](auto& g) { g.fill_uniform_columns(columns); }, generator);
}

void DrawSource::discard(std::uint64_t count) {
  std::visit([count](auto& g) { g.discard(count); }, generator);
}

std::size_t uniform_column_length(std::span<const std::span<float>> columns) {
  check(!columns.empty() && columns.size() <= kMaxUniformColumns, [&] {
    return std::format("uniforms fill 1 to {} columns, not {}", kMaxUniformColumns, columns.size());
  });
  const std::size_t count = columns[0].size();
  for (const std::span<float> column : columns) {
    check(column.size() == count, [&] {
      return std::format("uniform columns must be equally long, got {} and {}", count,
                         column.size());
    });
  }
  return count;
}

}  // namespace corvane
