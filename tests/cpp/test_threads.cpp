// Many stations on one Simulator from eight threads at once: every record, bit for bit, and
// every diagnostic equal the serial run's. Built with -fsanitize=thread this is also the race
// check of the shared read-only Simulator, the geodesic solver made on first use, and the
// per-thread transform plans (made and destroyed under the planner lock as threads come and go).

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "corvane/model/config.hpp"
#include "corvane/model/inputs.hpp"
#include "corvane/synthesis/detail/station_run.hpp"
#include "corvane/synthesis/simulator.hpp"
#include "corvane/synthesis/streams.hpp"

namespace corvane {
namespace {

using namespace detail;

constexpr int kThreads = 8;

std::vector<InputLayer> crust() {
  const std::vector<InputLayer> layers = {{0, 1.0f, 1.8, 1.0, 2.2, 200, 100},
                                          {0, 4.0f, 3.5, 2.0, 2.5, 300, 150},
                                          {0, 10.0f, 5.5, 3.2, 2.7, 400, 200},
                                          {0, 15.0f, 6.3, 3.6, 2.9, 600, 300},
                                          {0, 0.0f, 8.0, 4.6, 3.3, 800, 400}};
  return *build_velocity_model(layers, 4.5);
}

Segment segment(float lon_deg, float strike_deg, std::uint64_t along, std::uint64_t down) {
  std::vector<Subfault> cells;
  for (std::uint64_t k = 0; k < along * down; ++k)
    cells.push_back({Slip{40.0f + 13.0f * static_cast<float>(k % 7)}, 1.0f,
                     0.3f * static_cast<float>(k), 30.0f + 5.0f * static_cast<float>(k % 3)});
  return Segment::make(lon_deg, 34.0f, along, down, 2.0f, 2.0f, strike_deg, 50.0f, 80.0f, 2.0f,
                       1.0f, 2.0f, std::move(cells));
}

// Two segments, a straight ray and two layered rays, a perturbed rupture velocity (so the
// subfault streams draw too) and an fmax above the vertical's cap (two shapes per arrival).
Simulator shared_simulator() {
  const HfConfig config{{1.68f, 1.0f, {0.8f, 0.6f, 1.2f, 0.1f}},
                        {{RayType{0}, RayType{1}, RayType{2}}, PathDurationModel::Bt2014Wus},
                        {20.0f},
                        {16.0f, 0.01f}};
  auto sim = Simulator::make(
      config, StochModel::make({segment(-118.0f, 90.0f, 3, 2), segment(-117.95f, 120.0f, 3, 2)}),
      crust());
  EXPECT_TRUE(sim.has_value());
  return std::move(*sim);
}

// Stations on a spiral out to about 60 km: their windows, and so their transform lengths,
// differ, and so do their kappas and Q exponents.
std::vector<Station> stations(int count) {
  std::vector<Station> out;
  for (int s = 0; s < count; ++s) {
    const float r_deg = 0.02f + 0.01f * static_cast<float>(s);
    const float a_rad = 0.7f * static_cast<float>(s);
    out.push_back({-118.0f + r_deg * std::cos(a_rad), 34.0f + r_deg * std::sin(a_rad),
                   "station-" + std::to_string(s), 0.02f + 0.002f * static_cast<float>(s % 10),
                   0.5f + 0.05f * static_cast<float>(s % 4)});
  }
  return out;
}

std::uint64_t seed_of(std::size_t s) { return 0x5eed0000u + 977u * s; }

bool same_bits(const Simulation& a, const Simulation& b) {
  return a.ndata == b.ndata && a.acc.size() == b.acc.size() &&
         std::memcmp(a.acc.data(), b.acc.data(), a.acc.size() * sizeof(float)) == 0 &&
         a.clipping.peaks_lost == b.clipping.peaks_lost &&
         std::memcmp(&a.clipping.worst_overrun_s, &b.clipping.worst_overrun_s, sizeof(float)) ==
             0 &&
         a.census.pairs_attempted == b.census.pairs_attempted &&
         a.census.pairs_outside_record == b.census.pairs_outside_record &&
         a.census.samples_computed == b.census.samples_computed &&
         a.census.samples_accumulated == b.census.samples_accumulated &&
         a.census.transform_lengths == b.census.transform_lengths;
}

TEST(Threads, EightThreadsOnOneSimulatorMatchTheSerialRun) {
  const Simulator sim = shared_simulator();
  const std::vector<Station> all = stations(32);

  // Threaded first, so the threads race on the geodesic solver's first use and on the first
  // plans of the process; then the serial reference on this thread.
  std::vector<std::vector<Simulation>> got(kThreads, std::vector<Simulation>(all.size()));
  for (int round = 0; round < 2; ++round) {  // fresh threads: plans made and destroyed again
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread runs every station once, in its own shuffled order.
        std::vector<std::size_t> order(all.size());
        std::iota(order.begin(), order.end(), 0);
        std::mt19937 shuffle(static_cast<unsigned>(100 * round + t));
        std::ranges::shuffle(order, shuffle);
        start.arrive_and_wait();
        for (std::size_t s : order) got[t][s] = sim.run(all[s], seed_of(s));
      });
    }
    for (std::thread& th : threads) th.join();

    for (std::size_t s = 0; s < all.size(); ++s) {
      const Simulation serial = sim.run(all[s], seed_of(s));
      ASSERT_EQ(serial.acc.size(), 3 * sim.ndata());
      EXPECT_GT(serial.census.samples_accumulated, 0u) << "station " << s << " got no arrival";
      for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(same_bits(got[t][s], serial))
            << "round " << round << ", thread " << t << ", station " << s;
    }
  }
}

}  // namespace
}  // namespace corvane
