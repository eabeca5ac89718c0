#pragma once
// Internals of a station run, shared with the tests and the benchmarks: the per-segment and
// per-subfault records, the arrival scratch, one arrival's synthesis and the subfault pass.
// Not part of the interface the bindings use.

#include <complex>
#include <cstdint>
#include <optional>
#include <span>

#include "corvane/model/layer.hpp"
#include "corvane/numerics/aligned.hpp"
#include "corvane/path/geometry.hpp"
#include "corvane/path/ray_state.hpp"
#include "corvane/source/source.hpp"
#include "corvane/spectrum/arrival_spectra.hpp"
#include "corvane/spectrum/plan.hpp"
#include "corvane/spectrum/radiation.hpp"
#include "corvane/synthesis/records.hpp"
#include "corvane/synthesis/simulator.hpp"
#include "corvane/synthesis/streams.hpp"

namespace corvane::detail {

struct SegmentPass {
  std::uint64_t index;
  const Segment& seg;
  const SubfaultGeometry& geom;
  const WindowPass& windows;
  const SegmentAngles& angles;
  std::span<const MomentWeight> weights;
  std::span<const SourceStrength> strengths;
};

struct RunContext {
  std::span<const Layer> vmod;
  const RuptureVelocityTaper& rupture;
  const RunScalars& run;
  std::span<const RayType> rayset;
  const Deviates& deviates;
  std::span<const float> siteamp_log_freq;
  float kappa_s;
  std::uint64_t station_seed;
};

struct SubfaultSource {
  SubfaultRay geometry;
  MomentWeight weight;
  SourceStrength strength;
  float rupture_time_s;
  float window_s;
  std::uint64_t layer;
  float shear_velocity_km_s;
  float density_g_cm3;
  float corner_frequency_hz;

  // Nothing when the subfault's weight is below 0.001.
  static std::optional<SubfaultSource> gather(Draws& rng, const SegmentPass& segment,
                                              std::uint64_t i, std::uint64_t j,
                                              const RunContext& ctx);
  static std::int32_t earliest_start_sample(const SubfaultSource& source, const RunScalars& run,
                                            std::span<const RayType> rayset);
};

struct TracedRay {
  float path_length_km;
  float qbar;
  float window_start_s;  // rupture to the first sample of the arrival's window
  float takeoff_rad;
};
TracedRay trace_ray(RayState& state, const SubfaultSource& source, RayType ray_type,
                    const RunContext& ctx);

// Which part of an arrival's series lands in the record.
struct Placement {
  std::uint64_t skip;    // leading series samples before the record
  std::uint64_t offset;  // record column of the first kept sample
  std::uint64_t count;   // samples kept
  static std::optional<Placement> clip(std::int32_t start_sample, std::uint64_t series_length,
                                       std::uint64_t ndata);
  friend bool operator==(const Placement&, const Placement&) = default;
};

struct Arrival {
  std::int32_t start_sample;  // 1-based record sample of the series' first sample
  RadiationAngles angles;
  std::optional<Placement> placement(std::uint64_t series_length, std::uint64_t ndata) const {
    return Placement::clip(start_sample, series_length, ndata);
  }
};
Arrival arrival_time_and_angles(const TracedRay& ray, const SubfaultSource& source,
                                const SegmentAngles& segment, const RunScalars& run);

// record[c][offset + m] += series[c][skip + m] * weight, row by row.
void accumulate_subfault(std::span<float> acc, std::uint64_t ndata,
                         std::span<const float> subfault_acc, std::uint64_t series_stride,
                         MomentWeight weight, const Placement& at);

// Scratch of a subfault pass, sized for the segment's longest transform and reused by every
// arrival: three spectrum and three series rows of at least its np2 entries (the series rows
// hold the noise deviates until the series are made), three rows of radiation gains and one of
// site gains of at least its fold_count entries, the site factors, the shape, and three rows of
// target amplitudes for components whose capped fmax gives them their own. Every row starts on
// a cache line: `capacity` and `fold_capacity` are the row strides, rounded up to whole lines.
struct ArrivalScratch {
  std::uint64_t capacity;
  std::uint64_t fold_capacity;
  CacheLineVector<std::complex<float>> spectra;
  CacheLineVector<float> series;
  CacheLineVector<float> radiation;
  CacheLineVector<float> gain;
  std::vector<float> site_factors;
  SpectrumShape shape;
  CacheLineVector<double> amplitude;

  static ArrivalScratch make(std::uint64_t np2max, std::uint64_t fold_max,
                             std::uint64_t site_table_len);
  // The first np2 entries of component row c.
  std::span<std::complex<float>> spectrum_row(std::uint64_t c, std::uint64_t np2);
  std::span<float> series_row(std::uint64_t c, std::uint64_t np2);
};

// The three component series of one arrival: noise spectra drawn from the arrival's ray
// stream, one site gain, radiation gains and the return to the time domain. The series are
// left in the first plan.np2 entries of the scratch's series rows.
void synthesize_arrival(ArrivalScratch& scratch, DrawSource& ray_stream, const SpectrumPlan& plan,
                        const SubfaultSource& source, const TracedRay& traced,
                        const RadiationAngles& angles, const RunContext& ctx);

struct PassResult {
  Clipping clipping;
  Census census;  // transform_lengths stays 0
};
PassResult subfault_pass(const DrawSource& rng, PlanCache& plans, std::span<float> acc,
                         const SegmentPass& segment, const RunContext& ctx);

}  // namespace corvane::detail
