#pragma once
// Random draws. Every random number of a station run comes from a DrawSource: PCG32 by default,
// or a SplitMix64 fixture generator when CORVANE_FIXTURE_RNG is present in the environment.
// Both streams are exact: the same seed and the same calls give the same numbers everywhere.
//
// Notation: a "word" is a 64-bit value fed to the normal sampler; PCG32 builds one from two
// successive 32-bit outputs (first output low, second high).

#include <array>
#include <cstdint>
#include <span>
#include <variant>

namespace corvane {

// Single-precision uniform on [0, 1) from the top 24 bits of a 32-bit output: k / 2^24 with k in
// 0 ... 2^24 - 1, so 0 is possible and 1 never occurs.
float unit_interval_from(std::uint32_t word);

// The random-source interface consumers are written against. Each generator also offers
//   <Self> respawn(std::uint64_t seed) const
// returning a freshly seeded source of its own kind (it reads only the kind, never the state).
// respawn returns the concrete type by value, so it is not a virtual member.
class Draws {
 public:
  virtual ~Draws() = default;

  // One uniform deviate on [0, 1).
  virtual float uniform() = 0;
  // One standard normal deviate, computed in double precision and rounded to f32.
  virtual float normal() = 0;
  // out[0], out[1], ... = normal() in index order.
  virtual void fill_normal(std::span<float> out) = 0;
  // out[0], out[1], ... = uniform() in index order.
  virtual void fill_uniform(std::span<float> out) = 0;

 protected:
  Draws() = default;
  Draws(const Draws&) = default;
  Draws& operator=(const Draws&) = default;
};

// PCG32, XSH-RR output: 64-bit state, odd 64-bit increment, 32-bit outputs.
class Pcg final : public Draws {
 public:
  std::uint64_t state = 0;
  std::uint64_t increment = 1;

  // Expands the 64-bit seed into state and increment through four XSH-RR outputs.
  static Pcg seed(std::uint64_t seed);

  Pcg respawn(std::uint64_t seed) const;
  float uniform() override;
  float normal() override;
  void fill_normal(std::span<float> out) override;
  void fill_uniform(std::span<float> out) override;
  // See DrawSource::fill_uniform_columns and DrawSource::discard.
  void fill_uniform_columns(std::span<const std::span<float>> columns);
  void discard(std::uint64_t count);

  // The next 32-bit output; the state advances by one step.
  std::uint32_t next_output();
  // Two successive outputs, the first as the low half.
  std::uint64_t next_word();

  friend bool operator==(const Pcg& a, const Pcg& b) {
    return a.state == b.state && a.increment == b.increment;
  }
};

// SplitMix64 counter generator of the fixture streams; seeded from 32 bits only.
class FixtureDraws final : public Draws {
 public:
  std::uint64_t state = 0;

  // state = (seed sign-extended to 64 bits) XOR golden gamma.
  static FixtureDraws seed(std::int32_t seed);

  // Reseeds from the low 32 bits of `seed`, read as signed.
  FixtureDraws respawn(std::uint64_t seed) const;
  float uniform() override;
  float normal() override;
  void fill_normal(std::span<float> out) override;
  void fill_uniform(std::span<float> out) override;
  // See DrawSource::fill_uniform_columns and DrawSource::discard.
  void fill_uniform_columns(std::span<const std::span<float>> columns);
  void discard(std::uint64_t count);

  // The next SplitMix64 output.
  std::uint64_t next_word();

  friend bool operator==(const FixtureDraws& a, const FixtureDraws& b) {
    return a.state == b.state;
  }
};

// The random source of a station run: one of the two generators, chosen once, held by value.
// Single draws dispatch on the variant per call; the fills dispatch once and run the whole loop
// on the concrete generator.
class DrawSource final : public Draws {
 public:
  using Generator = std::variant<Pcg, FixtureDraws>;  // Modern, Fixture
  Generator generator;

  explicit DrawSource(Pcg modern) : generator(modern) {}
  explicit DrawSource(FixtureDraws fixture) : generator(fixture) {}

  // Fixture(FixtureDraws::seed(low 32 bits of seed)) when CORVANE_FIXTURE_RNG is present in the
  // environment (any value, empty included), otherwise Modern(Pcg::seed(seed)). The environment
  // is consulted on every call.
  static DrawSource for_station(std::uint64_t seed);

  bool is_fixture() const { return std::holds_alternative<FixtureDraws>(generator); }

  // A freshly seeded source of the same variant; this source is not read beyond its variant.
  DrawSource respawn(std::uint64_t seed) const;
  float uniform() override;
  float normal() override;
  void fill_normal(std::span<float> out) override;
  void fill_uniform(std::span<float> out) override;
  // Uniforms drawn row by row into equally long columns: with c columns, column j receives
  // draws j, j + c, j + 2c, ... in order, so the draws are those of fill_uniform over c times
  // the column length, laid out by column. One to 128 columns (an internal check).
  void fill_uniform_columns(std::span<const std::span<float>> columns);
  // Moves the stream on by `count` uniforms, to where `count` calls of uniform() leave it, in a
  // number of steps that grows with the logarithm of `count`.
  void discard(std::uint64_t count);
};

// Length of every column handed to fill_uniform_columns (checked equal, 1 to 128 columns).
std::size_t uniform_column_length(std::span<const std::span<float>> columns);

// The 256-layer tables of the normal sampler: x[i] the layer edges (x[0] the base-layer
// pseudo-edge, x[1] the start of the tail, x[256] = 0) and f[i] = exp(-x[i]^2 / 2).
struct ZigguratTables {
  std::array<double, 257> x;
  std::array<double, 257> f;
};

// Built once, on first use, and read-only afterwards.
const ZigguratTables& ziggurat_tables();

}  // namespace corvane
