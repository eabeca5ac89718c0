// Core micro-benchmarks: the largest consumers of a station run, normal deviates filled into a
// noise series and the forward/inverse transform pair of each arrival.
//
// Run: VELMORA_BUILD_DIR=build/bench VELMORA_CMAKE_ARGS=-DVELMORA_BENCH=ON
//      tools/devenv build/bench/corvane_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "corvane/numerics/draws.hpp"
#include "corvane/numerics/fft.hpp"

namespace {

using corvane::DrawSource;
using Complex = std::complex<float>;

constexpr std::size_t kDeviates = 4096;

// One fill of 4096 draws per iteration from a source held as the station run holds it.
void fill_benchmark(benchmark::State& state, DrawSource source,
                    void (DrawSource::*fill)(std::span<float>)) {
  std::vector<float> out(kDeviates);
  for (auto _ : state) {
    (source.*fill)(out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kDeviates));
}

void BM_FillNormalPcg(benchmark::State& state) {
  fill_benchmark(state, DrawSource(corvane::Pcg::seed(0x5eed)), &DrawSource::fill_normal);
}
BENCHMARK(BM_FillNormalPcg);

void BM_FillNormalFixture(benchmark::State& state) {
  fill_benchmark(state, DrawSource(corvane::FixtureDraws::seed(0x5eed)), &DrawSource::fill_normal);
}
BENCHMARK(BM_FillNormalFixture);

void BM_FillUniformPcg(benchmark::State& state) {
  fill_benchmark(state, DrawSource(corvane::Pcg::seed(0x5eed)), &DrawSource::fill_uniform);
}
BENCHMARK(BM_FillUniformPcg);

// forward then inverse of one series. Every iteration starts from the same noise (the copy is
// inside the timing; BM_CopyOnly gives its cost), since the unscaled pair multiplies the data by
// the length and would otherwise overflow within a few iterations. Argument 1 is the byte offset
// of the buffer from a 64-byte boundary: 0 runs in place, 8 is off the engine's vector alignment.
void BM_ForwardInverse(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto offset = static_cast<std::size_t>(state.range(1));
  std::mt19937 gen(1);
  std::normal_distribution<float> normal;
  std::vector<Complex> input(n);
  for (Complex& z : input) z = {normal(gen), normal(gen)};
  std::vector<Complex> storage(n + 16);
  auto* base = reinterpret_cast<std::byte*>(storage.data());
  base += (64 - reinterpret_cast<std::uintptr_t>(base) % 64) % 64 + offset;
  const std::span<Complex> data(reinterpret_cast<Complex*>(base), n);
  corvane::fft::forward(data);  // plans built outside the timing
  corvane::fft::inverse(data);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), data.begin());
    corvane::fft::forward(data);
    corvane::fft::inverse(data);
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ForwardInverse)->ArgNames({"n", "offset"})->ArgsProduct({{2048, 8192}, {0, 8}});

void BM_CopyOnly(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<Complex> input(n, Complex(1.0f, -1.0f));
  std::vector<Complex> data(n);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), data.begin());
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyOnly)->ArgName("n")->Arg(2048)->Arg(8192);

}  // namespace

BENCHMARK_MAIN();
