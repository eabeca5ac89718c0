// Random draws: exact PCG32 and SplitMix64 streams, uniforms, ziggurat normals, the environment
// switch, respawn and the fill operations.
//
// Every hexadecimal table below was produced by tests/reference/rng_reference.py (run with
// `tools/devenv python3 tests/reference/rng_reference.py`), a plain-Python statement of the
// generators that checks itself against the published PCG32 and SplitMix64 known answers; none
// comes from this code. Floats are compared by bit pattern.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "corvane/numerics/check.hpp"
#include "corvane/numerics/draws.hpp"

namespace corvane {
namespace {

constexpr const char* kSwitch = "CORVANE_FIXTURE_RNG";

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// Sum over k of (bits of value k) * (2k + 1) modulo 2^64: the reference script's checksum,
// sensitive to every value and to its position.
std::uint64_t checksum(const std::vector<float>& values) {
  std::uint64_t acc = 0;
  for (std::size_t k = 0; k < values.size(); ++k) acc += bits(values[k]) * (2 * k + 1);
  return acc;
}
std::uint64_t checksum(const std::array<double, 257>& values) {
  std::uint64_t acc = 0;
  for (std::size_t k = 0; k < values.size(); ++k)
    acc += std::bit_cast<std::uint64_t>(values[k]) * (2 * k + 1);
  return acc;
}

// Sets or clears the fixture switch for one test and puts the caller's environment back.
class SwitchGuard {
 public:
  SwitchGuard() {
    if (const char* v = std::getenv(kSwitch)) saved_ = v;
  }
  ~SwitchGuard() {
    if (saved_) {
      ::setenv(kSwitch, saved_->c_str(), 1);
    } else {
      ::unsetenv(kSwitch);
    }
  }
  void set(const char* value) { ASSERT_EQ(::setenv(kSwitch, value, 1), 0); }
  void clear() { ASSERT_EQ(::unsetenv(kSwitch), 0); }

 private:
  std::optional<std::string> saved_;
};

template <class F>
std::vector<float> draw(int n, F&& one) {
  std::vector<float> out;
  for (int k = 0; k < n; ++k) out.push_back(one());
  return out;
}

std::vector<std::uint32_t> bit_patterns(const std::vector<float>& values) {
  std::vector<std::uint32_t> out;
  for (float v : values) out.push_back(bits(v));
  return out;
}

// ---- PCG32 ----

struct PcgCase {
  std::uint64_t seed, state, increment;
  std::vector<std::uint32_t> outputs, uniforms, normals;
};
// Reference: rng_reference.py, "PCG32: seed -> state, increment; 6 outputs; 6 uniforms; 6
// normals". Seeds 42 and 42 + 2^32 differ only in their upper 32 bits.
const PcgCase kPcgCases[] = {
    {0x0000000000000000ULL,
     0xfc470875cce5f8beULL,
     0xad6cad067346f087ULL,
     {0x11cdd903, 0xfc843fd7, 0x140833d3, 0x3efaaf3e, 0x3f353b9b, 0x605eec85},
     {0x3d8e6ec8, 0x3f7c843f, 0x3da04198, 0x3e7beabc, 0x3e7cd4ec, 0x3ec0bdd8},
     {0x404eb679, 0xbeab55b6, 0x3ef637e2, 0x3de09c43, 0xbf91beb4, 0xbdcd81b9}},
    {0x0000000000000001ULL,
     0xabe6195e8b284ec0ULL,
     0x2e78ce42f83b9c89ULL,
     {0x33a70be6, 0x7dbcf3ee, 0xcadf4751, 0x11ac71c0, 0xf8ffee3b, 0x291f2ee8},
     {0x3e4e9c2c, 0x3efb79e6, 0x3f4adf47, 0x3d8d6388, 0x3f78ffee, 0x3e247cb8},
     {0xbc5c2ccb, 0xbfcf367f, 0xbfb42502, 0xbfd5d83f, 0xbf570961, 0xbf755d34}},
    {0x000000000000002aULL,
     0xe8ca924090af6b0eULL,
     0xb8140169cca1b8ebULL,
     {0xcaa87230, 0xc7a95d44, 0x1eb4d0ae, 0xfbcfed44, 0x5cc0ffbe, 0xa587db8d},
     {0x3f4aa872, 0x3f47a95d, 0x3df5a680, 0x3f7bcfed, 0x3eb981fe, 0x3f2587db},
     {0x3f9cdc38, 0x3f97ad90, 0x3ea6c6f0, 0xbeaa046f, 0xbee030b7, 0x3bf27dc0}},
    {0x000000010000002aULL,
     0xf281d22ae8228c5bULL,
     0x99eb37d0d4d92b6dULL,
     {0x40f7454d, 0xda20ffa1, 0xc54adc5c, 0xe551d2de, 0x4e1c0a78, 0x667a759d},
     {0x3e81ee8a, 0x3f5a20ff, 0x3f454adc, 0x3f6551d2, 0x3e9c3814, 0x3eccf4ea},
     {0x3fac404c, 0x3fb58745, 0xbea250cb, 0xbf03c997, 0xbf99fd7c, 0x3f10d208}},
    {0xffffffffffffffffULL,
     0x305f3eeafe2640c9ULL,
     0x435ef92c952d5435ULL,
     {0x982f997e, 0x513da686, 0xe017d20c, 0xc8ade03d, 0x8a7924ca, 0x3e097bc0},
     {0x3f182f99, 0x3ea27b4c, 0x3f6017d2, 0x3f48ade0, 0x3f0a7924, 0x3e7825ec},
     {0xbf10da59, 0x3fcd2a1b, 0xbf0677bb, 0xbf8f824f, 0xbd21394b, 0x40030b19}},
    {0x0123456789abcdefULL,
     0x657ef962ad52128fULL,
     0x3ec320b863c3fda9ULL,
     {0x7a2afdc0, 0x7f832dfd, 0xbc6dd796, 0x7a8fd677, 0x5f7d075e, 0x25f1ca26},
     {0x3ef455fa, 0x3eff065a, 0x3f3c6dd7, 0x3ef51fac, 0x3ebefa0e, 0x3e17c728},
     {0xbb88d101, 0xbd717dfa, 0xbf9ffafc, 0xbe0b680b, 0x3f661a42, 0x3f197b63}},
};

TEST(Pcg, SeedExpansionOutputsUniformsAndNormals) {
  SwitchGuard env;
  env.clear();
  for (const PcgCase& c : kPcgCases) {
    SCOPED_TRACE(testing::Message() << "seed 0x" << std::hex << c.seed);
    Pcg g = Pcg::seed(c.seed);
    EXPECT_EQ(g.state, c.state);
    EXPECT_EQ(g.increment, c.increment);
    std::vector<std::uint32_t> outputs;
    for (int k = 0; k < 6; ++k) outputs.push_back(g.next_output());
    EXPECT_EQ(outputs, c.outputs);

    g = Pcg::seed(c.seed);
    EXPECT_EQ(bit_patterns(draw(6, [&] { return g.uniform(); })), c.uniforms);
    g = Pcg::seed(c.seed);
    EXPECT_EQ(bit_patterns(draw(6, [&] { return g.normal(); })), c.normals);

    // The station source is the same stream behind the variant.
    DrawSource u = DrawSource::for_station(c.seed);
    ASSERT_FALSE(u.is_fixture());
    EXPECT_EQ(bit_patterns(draw(6, [&] { return u.uniform(); })), c.uniforms);
    DrawSource n = DrawSource::for_station(c.seed);
    EXPECT_EQ(bit_patterns(draw(6, [&] { return n.normal(); })), c.normals);
  }
}

TEST(Pcg, WordIsTwoOutputsLowFirst) {
  Pcg a = Pcg::seed(0);
  // Reference: the first two outputs of seed 0 in the PCG32 table.
  EXPECT_EQ(a.next_word(), 0xfc843fd711cdd903ULL);
}

// ---- SplitMix64 fixture ----

struct FixtureCase {
  std::int32_t seed;
  std::vector<std::uint64_t> words;
  std::vector<std::uint32_t> uniforms, normals;
};
// Reference: rng_reference.py, "SplitMix64: seed -> 4 words; 6 uniforms; 6 normals". The words
// of seed 0 are the well-known SplitMix64 outputs 2 to 5 from state 0.
const FixtureCase kFixtureCases[] = {
    {0,
     {0x6e789e6aa1b965f4, 0x06c45d188009454f, 0xf88bb8a8724c81ec, 0x1b39896a51a8749b},
     {0x3edcf13c, 0x3cd88ba0, 0x3f788bb8, 0x3dd9cc48, 0x3ea7973e, 0x3e320a68},
     {0xbd9f1dcf, 0xbfe5aed4, 0x3f25d0a7, 0xbf887973, 0xbe7c37d8, 0xbf07f8ff}},
    {1,
     {0xe99ff867dbf682c9, 0x382ff84cb27281e9, 0x6d1db36ccba982d2, 0xb4a0472e578069ae},
     {0x3f699ff8, 0x3e60bfe0, 0x3eda3b66, 0x3f34a047, 0x3f531dad, 0x3f714f2c},
     {0x3f58fdf1, 0xbed0627f, 0xbe100fff, 0x3f00f0d3, 0x3fb32ecd, 0x3f91ce65}},
    {-1,
     {0xb4d055fcf2cbbd7b, 0xe4d971771b652c20, 0xe99ff867dbf682c9, 0x382ff84cb27281e9},
     {0x3f34d055, 0x3f64d971, 0x3f699ff8, 0x3e60bfe0, 0x3eda3b66, 0x3f34a047},
     {0x3f25c55d, 0x3ff19bf6, 0x3f58fdf1, 0xbed0627f, 0xbe100fff, 0x3f00f0d3}},
    {42,
     {0x28efe333b266f103, 0x47526757130f9f52, 0x581ce1ff0e4ae394, 0x09bc585a244823f2},
     {0x3e23bf8c, 0x3e8ea4ce, 0x3eb039c2, 0x3d1bc580, 0x3f5e4431, 0x3e5fa59c},
     {0xc01088fe, 0xbf53fc02, 0xbedf8af9, 0xbf0e2dac, 0x40115621, 0xbf809b9f}},
    {-2147483647 - 1,
     {0x325d19da5937ce8b, 0x74942e4e4c7a7b4b, 0xa9d1ce5910e0974a, 0x82d5340da4a3fec8},
     {0x3e497464, 0x3ee9285c, 0x3f29d1ce, 0x3f02d534, 0x3f6cf1be, 0x3e1d01e4},
     {0xbf62e583, 0xbe302946, 0x3f21f842, 0x3cbba759, 0x402fa64a, 0xbf2db9b5}},
    {2147483647,
     {0x863a5d9f014d42e4, 0xbf0946c7a5440af2, 0xa8c40ed20fc7ce46, 0x533019ddbfc03cda},
     {0x3f063a5d, 0x3f3f0946, 0x3f28c40e, 0x3ea66032, 0x3f7871fc, 0x3ef3128e},
     {0x3d1bf8c9, 0x3e9790c4, 0x3f20b8f7, 0xbe9e356a, 0x402491cb, 0xbd57b3b1}},
};

TEST(Fixture, WordsUniformsAndNormals) {
  for (const FixtureCase& c : kFixtureCases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed);
    FixtureDraws g = FixtureDraws::seed(c.seed);
    std::vector<std::uint64_t> words;
    for (int k = 0; k < 4; ++k) words.push_back(g.next_word());
    EXPECT_EQ(words, c.words);
    g = FixtureDraws::seed(c.seed);
    EXPECT_EQ(bit_patterns(draw(6, [&] { return g.uniform(); })), c.uniforms);
    g = FixtureDraws::seed(c.seed);
    EXPECT_EQ(bit_patterns(draw(6, [&] { return g.normal(); })), c.normals);
  }
}

// ---- The environment switch ----

TEST(ForStation, EnvironmentSwitchIsPresenceOnlyAndReadOnEveryCall) {
  SwitchGuard env;
  const FixtureCase& minus_one = kFixtureCases[2];  // seed -1: the low half of ~0
  const PcgCase& all_ones = kPcgCases[4];           // seed 0xffffffffffffffff
  const struct {
    const char* value;  // nullptr: unset
    bool fixture;
  } cases[] = {
      {nullptr, false}, {"", true},         {nullptr, false}, {"0", true},
      {"false", true},  {"\xff\xfe", true}, {nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? testing::Message() << "value '" << c.value << "'"
                         : testing::Message() << "unset");
    if (c.value) {
      env.set(c.value);
    } else {
      env.clear();
    }
    DrawSource source = DrawSource::for_station(0xffffffffffffffffULL);
    ASSERT_EQ(source.is_fixture(), c.fixture);
    EXPECT_EQ(bit_patterns(draw(6, [&] { return source.uniform(); })),
              c.fixture ? minus_one.uniforms : all_ones.uniforms);
  }
}

TEST(ForStation, UpperSeedBitsMatterOnlyToPcg) {
  SwitchGuard env;
  // Reference rows of the PCG32 table: seeds 42 and 42 + 2^32.
  const PcgCase& low = kPcgCases[2];
  const PcgCase& high = kPcgCases[3];
  ASSERT_EQ(low.seed + (std::uint64_t{1} << 32), high.seed);
  env.set("");
  DrawSource a = DrawSource::for_station(low.seed);
  DrawSource b = DrawSource::for_station(high.seed);
  const std::vector<float> fa = draw(64, [&] { return a.normal(); });
  EXPECT_EQ(fa, draw(64, [&] { return b.normal(); }));
  EXPECT_EQ(bit_patterns({fa.begin(), fa.begin() + 6}), kFixtureCases[3].normals);  // seed 42
  env.clear();
  DrawSource c = DrawSource::for_station(low.seed);
  DrawSource d = DrawSource::for_station(high.seed);
  EXPECT_EQ(bit_patterns(draw(6, [&] { return c.normal(); })), low.normals);
  EXPECT_EQ(bit_patterns(draw(6, [&] { return d.normal(); })), high.normals);
}

// ---- unit_interval_from ----

TEST(UnitInterval, TopTwentyFourBits) {
  const struct {
    std::uint32_t word;
    float value;
  } cases[] = {
      {0, 0.0f},                          // 0 is possible
      {255, 0.0f},                        // the low 8 bits are discarded
      {256, 0x1p-24f},                    // the smallest step
      {0x80000000u, 0.5f},                //
      {0xFFFFFFFFu, 1.0f - 0x1p-24f},     // largest value, 0.99999994
      {0xFFFFFF00u, 1.0f - 0x1p-24f},     //
      {0x12345678u, 0x123456 * 0x1p-24f}  // exact k / 2^24
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bits(unit_interval_from(c.word)), bits(c.value)) << std::hex << c.word;
  }
  EXPECT_LT(unit_interval_from(0xFFFFFFFFu), 1.0f);
}

// ---- Ziggurat tables ----

TEST(Ziggurat, TablesMatchReference) {
  const ZigguratTables& t = ziggurat_tables();
  // Reference: rng_reference.py, "Ziggurat tables".
  EXPECT_EQ(checksum(t.x), 0x65b36c31d954cbceULL);
  EXPECT_EQ(checksum(t.f), 0x3b034b7c31797309ULL);
  const struct {
    int i;
    std::uint64_t x, f;
  } entries[] = {
      {0, 0x400f493b78164498, 0x3f3f4a946f0d1e21},   {1, 0x400d3bb48209ad33, 0x3f54a605b6b9f70f},
      {2, 0x400b981f3878f995, 0x3f655f9f43c1d644},   {3, 0x400a8fdc7894718c, 0x3f708a1f03b0d9d7},
      {255, 0x3fcb8d0be3d69918, 0x3fef446ac97c0265}, {256, 0x0000000000000000, 0x3ff0000000000000},
  };
  for (const auto& e : entries) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(t.x[e.i]), e.x) << "x[" << e.i << "]";
    EXPECT_EQ(std::bit_cast<std::uint64_t>(t.f[e.i]), e.f) << "f[" << e.i << "]";
  }
  // The three decimal entries are not the evaluated exponentials (reference: "evaluated f[0],
  // f[3], f[94]" 0x...1e27, 0x...d9d6, 0x...96e0), and the streams depend on them.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(t.f[94]), 0x3fca6b7e0b1996dfULL);
  EXPECT_NE(std::bit_cast<std::uint64_t>(t.f[0]), 0x3f3f4a946f0d1e27ULL);
  // One table for the process.
  EXPECT_EQ(&ziggurat_tables(), &t);
}

// ---- Long streams: tail, wedge and rejected draws included ----

struct LongStream {
  std::uint64_t seed;
  bool fixture;
  std::uint64_t normal_checksum, state_after;
};
// Reference: rng_reference.py, "Long normal streams (4096)". The streams take the tail branch
// (fixture 0x7 once, fixture 0x134d8d9 three times, pcg 0xdeadbeefcafef00d twice) and the wedge
// test accepts and rejects some 20 to 40 draws each.
const LongStream kLongNormals[] = {
    {0x7, false, 0x007eccd838b43946ULL, 0x1c81feacb47b1daeULL},
    {0x7, true, 0x007de9782bdfa0acULL, 0x8ffa4a11651adfb3ULL},
    {0x134d8d9, false, 0x007d2896c708d250ULL, 0xaa1aaca958fec3bbULL},
    {0x134d8d9, true, 0x007f092ad2f7749fULL, 0xf1c2d057e5048c58ULL},
    {0xdeadbeefcafef00d, false, 0x007f72c5ff2517e8ULL, 0x0d6324dce9e4e107ULL},
    {0xdeadbeefcafef00d, true, 0x007e03a3c89a6d57ULL, 0x1c8f66f42bd3c9d6ULL},
};
// Reference: rng_reference.py, "Long uniform streams (4096)".
const LongStream kLongUniforms[] = {
    {0x7, false, 0x003ec3e128253f85ULL, 0x84d860fd2bcfee0aULL},
    {0x7, true, 0x003ec56cdb95685dULL, 0x15d311ae270bcc12ULL},
    {0xdeadbeefcafef00d, false, 0x003ebed02b75fd1dULL, 0x4fd59df8a222db4bULL},
    {0xdeadbeefcafef00d, true, 0x003ec07fee067a64ULL, 0xd9641e3b5d75dc18ULL},
};

std::uint64_t state_of(const DrawSource& s) {
  return std::visit([](const auto& g) { return g.state; }, s.generator);
}

DrawSource source_for(const LongStream& c) {
  return c.fixture ? DrawSource(FixtureDraws::seed(static_cast<std::int32_t>(c.seed)))
                   : DrawSource(Pcg::seed(c.seed));
}

// fill_* equals repeated single draws, value for value, and leaves the generator where they do.
TEST(Fill, EqualsRepeatedSingleDrawsOnReferenceStreams) {
  for (bool normals : {true, false}) {
    for (const LongStream& c : normals ? std::span<const LongStream>(kLongNormals)
                                       : std::span<const LongStream>(kLongUniforms)) {
      SCOPED_TRACE(testing::Message()
                   << (normals ? "normal " : "uniform ") << (c.fixture ? "fixture 0x" : "pcg 0x")
                   << std::hex << c.seed);
      DrawSource filled = source_for(c);
      std::vector<float> fill(4096);
      if (normals) {
        filled.fill_normal(fill);
      } else {
        filled.fill_uniform(fill);
      }
      EXPECT_EQ(checksum(fill), c.normal_checksum);
      EXPECT_EQ(state_of(filled), c.state_after);

      DrawSource single = source_for(c);
      const std::vector<float> one_by_one =
          draw(4096, [&] { return normals ? single.normal() : single.uniform(); });
      EXPECT_EQ(bit_patterns(one_by_one), bit_patterns(fill));
      EXPECT_EQ(state_of(single), c.state_after);

      // Through the interface consumers are written against, in two pieces.
      DrawSource split = source_for(c);
      Draws& draws = split;
      std::vector<float> halves(4096);
      const std::span<float> all(halves);
      for (std::span<float> part : {all.first(1000), all.subspan(1000)}) {
        if (normals) {
          draws.fill_normal(part);
        } else {
          draws.fill_uniform(part);
        }
      }
      EXPECT_EQ(bit_patterns(halves), bit_patterns(fill));
    }
  }
}

// The fills work in blocks: every length, including those that end inside a block or just past
// one, and streams that leave a block in the middle of a rejected normal, give the single
// draws and leave the generator where they do.
TEST(Fill, EveryLengthEqualsRepeatedSingleDraws) {
  for (bool fixture : {false, true}) {
    for (std::uint64_t seed : {0x7ULL, 0x134d8d9ULL, 0xdeadbeefcafef00dULL}) {
      for (bool normals : {true, false}) {
        SCOPED_TRACE(testing::Message() << (fixture ? "fixture " : "pcg ") << seed
                                        << (normals ? " normal" : " uniform"));
        const LongStream c{seed, fixture, 0, 0};
        // Successive fills of growing length on one source, against one-by-one draws on
        // another: each fill starts where the previous one left the generator.
        DrawSource filled = source_for(c);
        DrawSource single = source_for(c);
        for (int n = 0; n <= 300; ++n) {
          std::vector<float> fill(static_cast<std::size_t>(n));
          normals ? filled.fill_normal(fill) : filled.fill_uniform(fill);
          const std::vector<float> one_by_one =
              draw(n, [&] { return normals ? single.normal() : single.uniform(); });
          ASSERT_EQ(bit_patterns(fill), bit_patterns(one_by_one)) << "length " << n;
          ASSERT_EQ(state_of(filled), state_of(single)) << "length " << n;
        }
      }
    }
  }
}

// Column c of fill_uniform_columns receives draws c, c + columns, ...: a row-major fill laid
// out by column, with the generator left where that fill leaves it.
TEST(Fill, UniformColumnsAreTheRowMajorDraws) {
  for (bool fixture : {false, true}) {
    for (std::size_t columns : {1u, 2u, 5u, 7u, 128u}) {
      for (std::size_t length : {0u, 1u, 25u, 26u, 130u, 1000u}) {
        SCOPED_TRACE(testing::Message()
                     << (fixture ? "fixture " : "pcg ") << columns << " x " << length);
        const LongStream c{0x134d8d9, fixture, 0, 0};
        DrawSource by_column = source_for(c);
        DrawSource by_row = source_for(c);
        std::vector<std::vector<float>> store(columns, std::vector<float>(length, -1.0f));
        std::vector<std::span<float>> spans(store.begin(), store.end());
        by_column.fill_uniform_columns(spans);
        std::vector<float> rows(columns * length);
        by_row.fill_uniform(rows);
        for (std::size_t j = 0; j < columns; ++j)
          for (std::size_t k = 0; k < length; ++k)
            ASSERT_EQ(bits(store[j][k]), bits(rows[k * columns + j])) << j << ", " << k;
        EXPECT_EQ(state_of(by_column), state_of(by_row));
      }
    }
  }
  DrawSource source(Pcg::seed(1));
  std::vector<float> a(3), b(4);
  const std::span<float> unequal[] = {a, b};
  EXPECT_THROW(source.fill_uniform_columns(unequal), InternalError);
  EXPECT_THROW(source.fill_uniform_columns({}), InternalError);
  std::vector<std::span<float>> too_many(129, std::span<float>(a));
  EXPECT_THROW(source.fill_uniform_columns(too_many), InternalError);
}

// discard(k) leaves the stream where k uniforms would, for k from 0 to past 2^32.
TEST(Discard, SkipsAsManyUniforms) {
  for (bool fixture : {false, true}) {
    const LongStream c{0xdeadbeefcafef00d, fixture, 0, 0};
    for (std::uint64_t k : {0u, 1u, 2u, 3u, 63u, 64u, 65u, 1000u, 5000u, 65537u}) {
      DrawSource skipped = source_for(c);
      DrawSource drawn = source_for(c);
      skipped.discard(k);
      for (std::uint64_t n = 0; n < k; ++n) drawn.uniform();
      EXPECT_EQ(state_of(skipped), state_of(drawn)) << (fixture ? "fixture " : "pcg ") << k;
    }
    // 2^32 + 5 steps: 2^32 steps of PCG32's multiplier and increment, composed by hand.
    DrawSource far = source_for(c);
    far.discard((std::uint64_t{1} << 32) + 5);
    DrawSource near = source_for(c);
    for (int half = 0; half < 2; ++half) near.discard(std::uint64_t{1} << 31);
    near.discard(5);
    EXPECT_EQ(state_of(far), state_of(near)) << (fixture ? "fixture" : "pcg");
  }
}

TEST(Fill, EmptyDrawsNothing) {
  for (DrawSource source : {DrawSource(Pcg::seed(3)), DrawSource(FixtureDraws::seed(3))}) {
    const std::uint64_t before = state_of(source);
    source.fill_uniform({});
    source.fill_normal({});
    EXPECT_EQ(state_of(source), before);
  }
}

// ---- Outputs consumed by a PCG normal ----

// Outputs taken by one draw: steps from `before` until the state matches `after`.
int outputs_between(Pcg before, const Pcg& after) {
  int n = 0;
  while (before.state != after.state && n < 1000) {
    before.next_output();
    ++n;
  }
  return n;
}

TEST(Pcg, NormalConsumesWholeWords) {
  // Reference: rng_reference.py, "PCG32 outputs consumed per normal". Runs are {count,
  // outputs}: 2 is one word accepted at once, 4 a word and the wedge word, 6 a rejected draw
  // and its retry, or a tail draw (a word and two more per attempt).
  const struct {
    std::uint64_t seed;
    std::vector<std::pair<int, int>> runs;  // first 200 normals
    std::map<int, int> histogram;           // outputs -> normals, over 4096
  } cases[] = {
      {0x7,
       {{15, 2}, {1, 6}, {74, 2}, {1, 6}, {17, 2}, {1, 4}, {60, 2}, {1, 6}, {30, 2}},
       {{2, 4038}, {4, 26}, {6, 32}}},
      {0xdeadbeefcafef00d, {{200, 2}}, {{2, 4041}, {4, 32}, {6, 23}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed 0x" << std::hex << c.seed);
    Pcg g = Pcg::seed(c.seed);
    std::vector<std::pair<int, int>> runs;
    std::map<int, int> histogram;
    for (int k = 0; k < 4096; ++k) {
      const Pcg before = g;
      g.normal();
      const int used = outputs_between(before, g);
      EXPECT_EQ(used % 2, 0) << "normal " << k;
      ++histogram[used];
      if (k >= 200) continue;
      if (!runs.empty() && runs.back().second == used) {
        ++runs.back().first;
      } else {
        runs.emplace_back(1, used);
      }
    }
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(histogram, c.histogram);
  }
}

// ---- respawn ----

TEST(Respawn, DependsOnSeedAndVariantOnly) {
  for (bool fixture : {false, true}) {
    SCOPED_TRACE(fixture ? "fixture" : "pcg");
    DrawSource fresh = fixture ? DrawSource(FixtureDraws::seed(11)) : DrawSource(Pcg::seed(11));
    DrawSource used = fresh;
    for (int k = 0; k < 17; ++k) used.normal();
    const std::uint64_t used_state = state_of(used);

    DrawSource a = fresh.respawn(0x0123456789abcdefULL);
    DrawSource b = used.respawn(0x0123456789abcdefULL);
    EXPECT_EQ(a.is_fixture(), fixture);
    EXPECT_EQ(b.is_fixture(), fixture);
    EXPECT_EQ(state_of(used), used_state);  // the parent is not advanced
    const std::vector<float> sa = draw(32, [&] { return a.normal(); });
    EXPECT_EQ(bit_patterns(sa), bit_patterns(draw(32, [&] { return b.normal(); })));

    // The Modern child is Pcg::seed of the full seed: reference row 0x0123456789abcdef.
    if (!fixture) {
      EXPECT_EQ(bit_patterns({sa.begin(), sa.begin() + 6}), kPcgCases[5].normals);
    }
  }
  // The fixture child reads the low 32 bits as signed: reference row of seed -1.
  DrawSource child = DrawSource(FixtureDraws::seed(0)).respawn(0x00000001ffffffffULL);
  std::vector<std::uint64_t> words;
  for (int k = 0; k < 4; ++k) words.push_back(std::get<FixtureDraws>(child.generator).next_word());
  EXPECT_EQ(words, kFixtureCases[2].words);
}

}  // namespace
}  // namespace corvane
