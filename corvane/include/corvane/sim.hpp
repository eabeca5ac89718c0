#pragma once
// The simulation driver: everything about one earthquake source that does not depend on the
// station, computed once when a Simulator is made, and the per-station time-window pass.
//
// Notation: fc0 nominal corner frequency (Hz), beta source-layer shear velocity (km/s),
// muA rigidity times subfault area (the moment weight per cm of slip, before scaling).

#include <array>
#include <compare>
#include <complex>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvane/aligned.hpp"
#include "corvane/config.hpp"
#include "corvane/geom.hpp"
#include "corvane/input.hpp"
#include "corvane/radiation.hpp"
#include "corvane/rng.hpp"
#include "corvane/state.hpp"
#include "corvane/stoc.hpp"

namespace corvane {

// ---------------------------------------------------------------------------------------------
// Source records

// Normalised moment weight of one subfault; compares as its f32 value (NaN is unordered).
struct MomentWeight {
  float value;
  friend auto operator<=>(MomentWeight, MomentWeight) = default;
};

struct SourceStrength {
  float subevent_moment;  // dyn cm
  float moment_scale;     // dimensionless

  static SourceStrength make(float stress_drop_bars, float avg_subfault_km,
                             float total_moment_dyn_cm, std::uint64_t subfault_count);
};

struct SegmentAngles {
  float strike_rad;
  float dip_rad;
  float rake_rad;
  float corner_coeff;  // corner-frequency coefficient of the segment

  static SegmentAngles for_segment(const Segment& segment, float corner_const, float calpha);
};

// Mechanism terms of the corner-frequency divisor: the dip factor falls from 1 at 45 degrees
// to 0 at 90, the rake factor peaks at 1 for pure reverse slip, and alpha_t combines them.
float dip_factor(float dip_deg);
float rake_factor(float rake_deg);
float alpha_t(float dip_deg, float rake_deg, float calpha);

// Result of source normalisation; only avg_subfault_km is kept (in RunScalars).
struct SourceScale {
  float avg_subfault_km;
  float total_moment_dyn_cm;
  std::uint64_t subfault_count;  // subfaults whose raw weight is above 0.001
};

struct RunScalars {
  float dt;
  float fmax_hz;
  float window_peak_fraction;
  float window_end_fraction;
  float corner_const;
  float calpha;
  float rupture_velocity_sigma;
  float avg_subfault_km;
  std::uint64_t conical_sample_count;
  std::uint64_t site_table_len;
  std::uint64_t ndata;
  float max_shear_velocity_km_s;
};

// Rupture velocity as a fraction of the source-layer shear velocity, with linear ramps to 1
// in a shallow and a deep band.
struct RuptureVelocityTaper {
  float frac;
  float shallow_factor;
  float deep_factor;
  float shallow_top_km;
  float shallow_base_km;
  float deep_top_km;
  float deep_base_km;

  float factor(float depth_km) const;
};

// Why a Simulator cannot be made.
struct SimError {
  enum class Kind : std::uint8_t {
    InconsistentSegments,  // a segment diced differently from segment 0
    NoMoment,              // no subfault has a raw moment weight above 0.001
  };
  Kind kind;
  std::uint64_t segment;  // InconsistentSegments: index of the offending segment
  std::string dimension;  // "subfault_length_km" or "subfault_width_km"
  float found;            // that segment's value
  float expected;         // segment 0's value

  static SimError inconsistent_segments(std::uint64_t segment, std::string dimension, float found,
                                        float expected);
  static SimError no_moment();
  std::string message() const;
};

// ---------------------------------------------------------------------------------------------
// Path duration and time windows

// One row of a path-duration table: the duration at start_km and its growth beyond it.
struct DurationSegment {
  float start_km;
  float duration_s;
  float slope_s_per_km;
  friend bool operator==(const DurationSegment&, const DurationSegment&) = default;
};

std::vector<DurationSegment> path_duration_table(PathDurationModel model);

// A single row starting at 0 km with duration 0.
std::vector<DurationSegment> constant_slope(float slope_s_per_km);

// One row per breakpoint; the last row continues at the last interval's slope. Needs at
// least two breakpoints and as many durations as distances (internal checks).
std::vector<DurationSegment> from_breakpoints(std::span<const float> start_km,
                                              std::span<const float> duration_s);

// Path duration at a distance: the last row starting strictly before it, extended along its
// slope; 0 before the first row (distance <= 0 or NaN).
float path_duration_s(std::span<const DurationSegment> table, float distance_km);

// Index of the first layer whose base is at or below the depth; the last layer when none is
// (or the depth is NaN). An empty model is an internal check.
std::uint64_t source_layer_for(std::span<const Layer> vmod, float depth_km);

// Window lengths of one segment's subfaults for one station.
struct WindowPass {
  std::vector<float> window_s;  // by subfault storage index
  float tmax;                   // longest window, never below 0; NaN windows do not count
};

// ---------------------------------------------------------------------------------------------
// Simulator

// ---------------------------------------------------------------------------------------------
// Station runs: records, diagnostics and random streams shared by the station run and the
// subfault and ray pass.

// Record components, in the row order of every three-component array.
enum class Component : std::uint8_t { E090 = 0, N000 = 1, Vertical = 2 };
inline constexpr std::array<Component, 3> kComponents = {Component::E090, Component::N000,
                                                         Component::Vertical};

// The vertical component is synthesised up to 15 Hz at most.
float capped_fmax(Component component, float fmax_hz);

// The fmax an arrival's spectral shape was last refreshed with. A refresh is due at the first
// component and whenever the capped fmax changes; NaN never equals itself, so it always is.
struct ShapeFmax {
  bool shaped = false;
  float fmax_hz = 0.0f;

  // True when the shape must be refreshed for `next_fmax_hz`, which then counts as current.
  bool refresh_due(float next_fmax_hz);
};

struct RadiationMode {
  enum Kind : std::uint8_t { Horizontal, Vertical };
  Kind kind;
  float azimuth_offset_deg;  // Horizontal only
};
RadiationMode radiation_mode(Component component);

// Envelope peaks that fell after the last record sample.
struct Clipping {
  std::uint64_t peaks_lost = 0;
  float worst_overrun_s = 0.0f;

  Clipping& operator+=(const Clipping& other);
  static Clipping for_arrival(std::int32_t start_sample, float peak_offset_s,
                              const RunScalars& run);
};

// Work counters of a run.
struct Census {
  std::uint64_t pairs_attempted = 0;
  std::uint64_t pairs_outside_record = 0;
  std::uint64_t samples_computed = 0;
  std::uint64_t samples_accumulated = 0;
  std::uint64_t transform_lengths = 0;

  Census& operator+=(const Census& other);
};

// Uniforms drawn once per station for every vertical radiation spectrum of the run.
struct Deviates {
  std::vector<float> radv_uniform_a;
  std::vector<float> radv_uniform_b;
};

struct StationSource {
  DrawSource source;  // only ever respawned from
  Deviates deviates;
};
StationSource seed_and_predraw(std::uint64_t seed, std::uint64_t radv_sample_count);

// Stream seeds: every stream of a run depends only on the station seed, the segment, the
// subfault's storage index and the ray's position in the ray set.
std::uint64_t mix64(std::uint64_t z);
std::uint64_t substream_seed(std::uint64_t station_seed, std::uint64_t segment,
                             std::uint64_t subfault);
std::uint64_t ray_stream_seed(std::uint64_t subfault_seed, std::uint64_t ray);

struct Station {
  float longitude;   // degrees
  float latitude;    // degrees
  std::string name;  // a label only
  float kappa_s;
  float q_exponent;
};

struct Simulation {
  std::uint64_t ndata;
  float dt;
  std::vector<float> acc;  // 3 rows x ndata, row-major: E090, N000, Vertical
  Clipping clipping;
  Census census;
};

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

// Station-independent state of one earthquake source. Immutable once made: station runs on
// any number of threads read it at the same time.
class Simulator {
 public:
  // Copies what it keeps from the arguments. Reports inconsistent segment dicing and a slip
  // model without moment; other failures are internal checks.
  static std::expected<Simulator, SimError> make(const HfConfig& config, const StochModel& slip,
                                                 std::span<const InputLayer> layers);

  // Number of record samples per component.
  std::uint64_t ndata() const { return run_.ndata; }

  // The three-component record of one station. Reads the simulator only, so any number of
  // threads may run stations at once; the record depends only on the station and its seed.
  Simulation run(const Station& station, std::uint64_t seed) const;

  // Windows of one segment's subfaults for one station: source plus path duration, stretched.
  WindowPass time_window_pass(const Segment& segment, const SubfaultGeometry& geometry,
                              const SegmentAngles& angles,
                              std::span<const SourceStrength> strengths) const;

  const StochModel& slip() const { return slip_; }
  const std::vector<std::vector<MomentWeight>>& weights() const { return weights_; }
  const std::vector<std::vector<SourceStrength>>& strengths() const { return strengths_; }
  const std::vector<Layer>& vmod() const { return vmod_; }
  const RuptureVelocityTaper& rupture() const { return rupture_; }
  const std::vector<DurationSegment>& path_duration() const { return path_duration_; }
  const std::vector<SegmentAngles>& angles() const { return angles_; }
  const std::vector<RayType>& rayset() const { return rayset_; }
  const RunScalars& run_scalars() const { return run_; }
  const std::array<float, 20>& siteamp_log_freq() const { return siteamp_log_freq_; }

 private:
  Simulator() = default;

  StochModel slip_;
  std::vector<std::vector<MomentWeight>> weights_;      // per segment, storage order
  std::vector<std::vector<SourceStrength>> strengths_;  // per segment, storage order
  std::vector<Layer> vmod_;                             // air layer on top
  RuptureVelocityTaper rupture_;
  std::vector<DurationSegment> path_duration_;
  std::vector<SegmentAngles> angles_;  // per segment
  std::vector<RayType> rayset_;
  RunScalars run_;
  std::array<float, 20> siteamp_log_freq_;  // ln of the site-table frequencies (Hz)
};

}  // namespace corvane
