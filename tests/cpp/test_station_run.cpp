#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/check.hpp"
#include "corvane/config.hpp"
#include "corvane/input.hpp"
#include "corvane/sim.hpp"
#include "corvane/state.hpp"

namespace corvane {
namespace {

// Reference values of the stream seeds, worked out independently of this code (plain 64-bit
// SplitMix64 finaliser arithmetic done by hand in Python).
TEST(StreamSeeds, ReferenceValues) {
  EXPECT_EQ(mix64(0), 0u);
  EXPECT_EQ(mix64(1), 0x5692161d100b05e5ULL);
  EXPECT_EQ(substream_seed(42, 0, 0), 0x97ea87f7e45c00a5ULL);
  EXPECT_EQ(substream_seed(42, 1, 5), 0x0258f0ecc0673c0dULL);
  EXPECT_EQ(ray_stream_seed(0x97ea87f7e45c00a5ULL, 0), 0xc635516ab0370364ULL);
  EXPECT_EQ(ray_stream_seed(0x97ea87f7e45c00a5ULL, 1), 0xecb805802776246bULL);
  EXPECT_EQ(substream_seed(0, 0, 0), 0u);  // seed 0, segment 0, subfault 0
}

TEST(Placement, Clip) {
  struct Case {
    std::int32_t start;
    std::uint64_t np2, ndata;
    std::optional<Placement> expected;
  };
  const Case cases[] = {
      {-10, 64, 100, Placement{11, 0, 53}},  // first 1, last 53
      {95, 64, 100, Placement{0, 94, 6}},
      {101, 64, 100, std::nullopt},
      {0, 64, 100, Placement{1, 0, 63}},  // sample 0 lies before the record
      {1, 64, 100, Placement{0, 0, 64}},
      {-64, 64, 100, std::nullopt},  // ends at sample -1... 0
      {-63, 64, 100, std::nullopt},  // last sample is 0
      {-62, 64, 100, Placement{63, 0, 1}},
      {1, 64, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Placement::clip(c.start, c.np2, c.ndata), c.expected) << "start " << c.start;
  }
}

TEST(Components, CappedFmaxAndModes) {
  EXPECT_EQ(capped_fmax(Component::Vertical, 20.0f), 15.0f);
  EXPECT_EQ(capped_fmax(Component::Vertical, 12.0f), 12.0f);
  EXPECT_EQ(capped_fmax(Component::Vertical, std::nanf("")), 15.0f);
  EXPECT_EQ(capped_fmax(Component::E090, 20.0f), 20.0f);
  EXPECT_TRUE(std::isnan(capped_fmax(Component::N000, std::nanf(""))));
  EXPECT_EQ(radiation_mode(Component::E090).kind, RadiationMode::Horizontal);
  EXPECT_EQ(radiation_mode(Component::N000).kind, RadiationMode::Horizontal);
  EXPECT_EQ(radiation_mode(Component::Vertical).kind, RadiationMode::Vertical);
}

TEST(Components, ShapeRefreshesWhenTheCappedFmaxChanges) {
  // Refreshes per arrival: the horizontals share one shape; the vertical needs its own only
  // when its 15 Hz cap bites. NaN never equals itself, so every component refreshes.
  const struct {
    float fmax_hz;
    int refreshes;
  } cases[] = {{12.0f, 1}, {15.0f, 1}, {20.0f, 2}, {std::nanf(""), 3}};
  for (const auto& c : cases) {
    ShapeFmax current;
    int refreshes = 0;
    for (const Component component : kComponents)
      refreshes += current.refresh_due(capped_fmax(component, c.fmax_hz)) ? 1 : 0;
    EXPECT_EQ(refreshes, c.refreshes) << "fmax " << c.fmax_hz;
  }
}

TEST(Diagnostics, AdditionAndOverflow) {
  RunScalars run{};
  run.dt = 0.01f;
  run.ndata = 100;
  // Peak 0.5 s after the record end: start 101 + 0.4 s offset is 40 samples -> 41 over.
  const Clipping lost = Clipping::for_arrival(101, 0.4f, run);
  EXPECT_EQ(lost.peaks_lost, 1u);
  EXPECT_NEAR(lost.worst_overrun_s, 0.41f, 1e-5f);
  EXPECT_EQ(Clipping::for_arrival(50, 0.4f, run).peaks_lost, 0u);
  Clipping sum{};
  sum += lost;
  sum += Clipping{2, std::nanf("")};  // a NaN being added is ignored
  EXPECT_EQ(sum.peaks_lost, 3u);
  EXPECT_EQ(sum.worst_overrun_s, lost.worst_overrun_s);

  Census a{1, 2, 3, 4, 5};
  a += Census{10, 20, 30, 40, 2};
  EXPECT_EQ(a.pairs_attempted, 11u);
  EXPECT_EQ(a.samples_accumulated, 44u);
  EXPECT_EQ(a.transform_lengths, 5u);  // the larger is kept
  Census full{std::numeric_limits<std::uint64_t>::max(), 0, 0, 0, 0};
  const Census one{1, 0, 0, 0, 0};
  EXPECT_THROW(full += one, InternalError);
}

// A small crust and a 3 x 2 segment; the station 10-20 km away.
std::vector<InputLayer> crust() {
  return {{0, 1.0f, 1.8, 1.0, 2.2, 200, 100},
          {0, 4.0f, 3.5, 2.0, 2.5, 300, 150},
          {0, 10.0f, 5.5, 3.2, 2.7, 400, 200},
          {0, 0.0f, 8.0, 4.6, 3.3, 800, 400}};
}

std::vector<InputLayer> built_crust() { return *build_velocity_model(crust(), 4.5); }

Segment segment(std::vector<float> slips, std::uint64_t along = 3, std::uint64_t down = 2) {
  std::vector<Subfault> cells;
  for (std::size_t k = 0; k < slips.size(); ++k)
    cells.push_back({Slip{slips[k]}, 1.0f, 0.2f * static_cast<float>(k), 50.0f});
  return Segment::make(-118.0f, 34.0f, along, down, 2.0f, 2.0f, 90.0f, 45.0f, 90.0f, 3.0f, 0.0f,
                       2.0f, std::move(cells));
}

HfConfig config(std::vector<RayType> rays = {RayType{1}, RayType{2}}, float fmax_hz = 25.0f,
                float sigma = 0.0f, float duration_s = 20.0f) {
  return HfConfig{{1.68f, 1.0f, {0.8f, 0.6f, 1.2f, sigma}},
                  {std::move(rays), PathDurationModel::Kestrel2010},
                  {fmax_hz},
                  {duration_s, 0.01f}};
}

Simulator simulator(const HfConfig& c, std::vector<Segment> segments) {
  auto sim = Simulator::make(c, StochModel::make(std::move(segments)), built_crust());
  EXPECT_TRUE(sim.has_value());
  return std::move(*sim);
}

Station station(float lat = 34.1f, float lon = -118.05f) {
  return Station{lon, lat, "station-0", 0.04f, 0.6f};
}

TEST(StationRun, ProducesFiniteThreeComponentRecords) {
  const Simulator sim = simulator(config(), {segment({50, 80, 100, 120, 90, 60})});
  const Simulation run = sim.run(station(), 7);
  ASSERT_EQ(run.acc.size(), 3 * sim.ndata());
  EXPECT_EQ(run.ndata, 2000u);
  for (std::uint64_t c = 0; c < 3; ++c) {
    float peak = 0;
    for (std::uint64_t k = 0; k < run.ndata; ++k) {
      ASSERT_TRUE(std::isfinite(run.acc[c * run.ndata + k]));
      peak = std::max(peak, std::abs(run.acc[c * run.ndata + k]));
    }
    EXPECT_GT(peak, 0.0f) << "component " << c;
  }
  EXPECT_EQ(run.census.pairs_attempted, 12u);  // 6 subfaults x 2 rays
  EXPECT_GT(run.census.samples_computed, 0u);
  EXPECT_GE(run.census.transform_lengths, 1u);
}

TEST(StationRun, DependsOnlyOnStationAndSeed) {
  const Simulator sim = simulator(config(), {segment({50, 80, 100, 120, 90, 60})});
  const Simulation a = sim.run(station(), 11);
  Station renamed = station();
  renamed.name = "elsewhere";
  EXPECT_EQ(sim.run(renamed, 11).acc, a.acc);
  EXPECT_NE(sim.run(station(), 12).acc, a.acc);
  // From eight threads at once, each record equals the serial one.
  std::vector<std::vector<float>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] { got[t] = sim.run(station(), 11).acc; });
  for (auto& th : threads) th.join();
  for (const auto& g : got) EXPECT_EQ(g, a.acc);
}

TEST(StationRun, WeightThresholdAndSkippedSubfaults) {
  // Raw weights are proportional to slip; with one big subfault the others normalise far
  // below the threshold and are skipped without being counted.
  const Simulator sim = simulator(config(), {segment({1e-7f, 1e-7f, 100, 1e-7f, 1e-7f, 1e-7f})});
  const Simulation run = sim.run(station(), 3);
  EXPECT_EQ(run.census.pairs_attempted, 2u);
}

TEST(StationRun, EmptyRaySetAndZeroLengthRecord) {
  const Simulator none = simulator(config({}), {segment({50, 80, 100, 120, 90, 60})});
  const Simulation run = none.run(station(), 5);
  EXPECT_EQ(run.census.pairs_attempted, 0u);
  EXPECT_EQ(run.census.samples_computed, 0u);
  EXPECT_GE(run.census.transform_lengths, 1u);
  for (float x : run.acc) ASSERT_EQ(x, 0.0f);

  const Simulator empty =
      simulator(config({RayType{1}}, 25.0f, 0.0f, 0.005f), {segment({50, 80, 100, 120, 90, 60})});
  const Simulation zero = empty.run(station(), 5);
  EXPECT_EQ(zero.ndata, 0u);
  EXPECT_TRUE(zero.acc.empty());
  EXPECT_EQ(zero.census.pairs_outside_record, zero.census.pairs_attempted);
}

TEST(StationRun, FixtureGeneratorSwitchesEveryStream) {
  const Simulator sim = simulator(config(), {segment({50, 80, 100, 120, 90, 60})});
  const Simulation modern = sim.run(station(), 9);
  ASSERT_EQ(::setenv("CORVANE_FIXTURE_RNG", "1", 1), 0);
  const Simulation fixture = sim.run(station(), 9);
  ::unsetenv("CORVANE_FIXTURE_RNG");
  EXPECT_NE(fixture.acc, modern.acc);
  EXPECT_EQ(sim.run(station(), 9).acc, modern.acc);
}

TEST(StationRun, SigmaZeroDrawsNothingFromSubfaultStreams) {
  // With sigma 0 the record equals the one made with a negative sigma: neither draws.
  const Simulator zero = simulator(config({RayType{1}}, 25.0f, 0.0f), {segment({50, 80, 100, 120, 90, 60})});
  const Simulator negative = simulator(config({RayType{1}}, 25.0f, -1.0f), {segment({50, 80, 100, 120, 90, 60})});
  const Simulator random = simulator(config({RayType{1}}, 25.0f, 0.3f), {segment({50, 80, 100, 120, 90, 60})});
  EXPECT_EQ(zero.run(station(), 4).acc, negative.run(station(), 4).acc);
  EXPECT_NE(zero.run(station(), 4).acc, random.run(station(), 4).acc);
}

TEST(SubfaultSource, WeightThresholdAndPerturbation) {
  const Simulator sim = simulator(config(), {segment({50, 80, 100, 120, 90, 60})});
  const Segment& seg = sim.slip().segments[0];
  const SubfaultGeometry geometry = subfault_geometry(FaultPlane::of(seg), {34.1f, -118.05f});
  const WindowPass windows =
      sim.time_window_pass(seg, geometry, sim.angles()[0], sim.strengths()[0]);
  const StationSource predrawn = seed_and_predraw(1, 1000);
  const RunContext ctx{sim.vmod(), sim.rupture(), sim.run_scalars(), sim.rayset(),
                       predrawn.deviates, sim.siteamp_log_freq(), 0.04f, 1};
  // (weight, gathered): the threshold is 0.001 itself; NaN is not below it.
  const std::pair<float, bool> cases[] = {
      {0.0009f, false}, {0.001f, true}, {1.0f, true}, {std::nanf(""), true}, {-1.0f, false}};
  for (const auto& [w, gathered] : cases) {
    std::vector<MomentWeight> weights(6, MomentWeight{w});
    const SegmentPass pass{0, seg, geometry, windows, sim.angles()[0], weights,
                           sim.strengths()[0]};
    DrawSource stream = predrawn.source.respawn(5);
    const DrawSource before = stream;
    const auto source = SubfaultSource::gather(stream, pass, 2, 1, ctx);
    EXPECT_EQ(source.has_value(), gathered) << "weight " << w;
    // With sigma 0 nothing is drawn from the subfault stream.
    EXPECT_EQ(stream.uniform(), DrawSource(before).uniform());
    if (source) {
      EXPECT_EQ(source->window_s, windows.window_s[seg.grid_index(2, 1)]);
      EXPECT_EQ(source->rupture_time_s, seg.at(2, 1).rupture_time_s);
      EXPECT_GT(source->corner_frequency_hz, 0.0f);
    }
  }
}

TEST(StationRun, VerticalIsCappedAtFifteenHertz) {
  // fmax 20 and fmax 15 differ only in the horizontals: the vertical uses 15 Hz in both.
  // (fmax shapes the spectrum only at a station with kappa 0.)
  const std::vector<float> slips{50, 80, 100, 120, 90, 60};
  Station hard = station();
  hard.kappa_s = 0.0f;
  const Simulation at20 = simulator(config({RayType{1}}, 20.0f), {segment(slips)}).run(hard, 2);
  const Simulation at15 = simulator(config({RayType{1}}, 15.0f), {segment(slips)}).run(hard, 2);
  const std::uint64_t n = at20.ndata;
  const auto row = [n](const Simulation& s, std::uint64_t c) {
    return std::vector<float>(s.acc.begin() + c * n, s.acc.begin() + (c + 1) * n);
  };
  EXPECT_EQ(row(at20, 2), row(at15, 2));
  EXPECT_NE(row(at20, 0), row(at15, 0));
  EXPECT_NE(row(at20, 1), row(at15, 1));
}

TEST(StationRun, SegmentOrderChangesStreams) {
  const Segment a = segment({50, 80, 100, 120, 90, 60});
  const Segment b = segment({60, 90, 120, 100, 80, 50});
  const Simulation ab = simulator(config(), {a, b}).run(station(), 6);
  const Simulation ba = simulator(config(), {b, a}).run(station(), 6);
  EXPECT_NE(ab.acc, ba.acc);
  EXPECT_EQ(ab.census.pairs_attempted, ba.census.pairs_attempted);
}

}  // namespace
}  // namespace corvane
