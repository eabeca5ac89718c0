/*
 * Builds a stochastic finite-fault simulator from a configuration, a slip model and a layered
 * velocity model, and then synthesises three-component records one station at a time.
 * Simulator::make checks that every segment shares one subfault size and inserts the air layer. It
 * then normalises the moment weights, derives a source strength for each subfault and freezes the
 * per-segment angles, the rupture-velocity taper and the run scalars. Simulator::run predraws the
 * station's uniforms, computes geometry and time windows per segment, and hands each segment to
 * subfault_pass. That pass respawns one random stream per subfault and one per ray, synthesises
 * each arrival into scratch rows and adds it, weighted, into the record. The record holds three
 * component rows of ndata samples each, and clipping and census totals are summed across segments.
 */
#include "corvane/sim.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <format>
#include <limits>
#include <utility>

#include "corvane/check.hpp"
#include "corvane/format.hpp"
#include "corvane/ray.hpp"
#include "corvane/site.hpp"

namespace corvane {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kDegToRad = 0.017453292f;  // pi/180 rounded to f32

// Frequencies (Hz) of the site-amplification table.
constexpr std::array<float, 20> kSiteTableFreqHz = {0.01f, 0.02f, 0.03f, 0.05f, 0.07f, 0.1f, 0.2f,
                                                    0.3f,  0.5f,  0.7f,  1.0f,  2.0f,  3.0f, 5.0f,
                                                    7.0f,  10.0f, 20.0f, 30.0f, 50.0f, 70.0f};

// Result of normalise_source: the source scale and the weights per segment, stored in the order
// that the segment's depth_rows yields its subfaults.
struct NormalisedSource {
  SourceScale scale;
  std::vector<std::vector<MomentWeight>> weights;
};

// Index of the first layer whose base (f32) is at or below the depth; the last layer if none.
std::size_t row_layer(std::span<const InputLayer> with_air, float depth_km) {
  // A NaN depth matches no layer and falls through to the last one.
  for (std::size_t k = 0; k < with_air.size(); ++k)
    if (with_air[k].depth_km >= depth_km) return k;
  return with_air.size() - 1;
}

// Moment weights from slip times rigidity times area, normalised so that the subfaults above
// the 0.001 threshold average 1; the running total becomes the source's moment.
std::expected<NormalisedSource, SimError> normalise_source(const StochModel& slip,
                                                           std::span<const InputLayer> with_air) {
  // Averaged over segments, the square root of subfault length times width; because make rejects
  // segments of differing size, this equals the shared size. With no segments it is 0/0, but the
  // count check below then returns no_moment before the value is used.
  float root_sum_km = 0.0f;
  for (const Segment& s : slip.segments)
    root_sum_km += std::sqrt(s.subfault_length_km * s.subfault_width_km);
  const float avg_subfault_km = root_sum_km / static_cast<float>(slip.segments.size());

  std::vector<std::vector<MomentWeight>> weights;
  weights.reserve(slip.segments.size());
  float running_total = 0.0f;
  for (const Segment& s : slip.segments) {
    std::vector<MomentWeight>& w = weights.emplace_back();
    w.reserve(s.subfaults.size());
    // Vertical extent of one row of subfaults: a 30° dip with 2 km width steps 1 km per row.
    const float row_step_km = std::sin(s.dip_deg * kDegToRad) * s.subfault_width_km;
    std::uint64_t r = 0;
    for (auto row : s.depth_rows()) {
      // Depth at the middle of row r: with that 1 km step and a 3 km top, row 0 sits at 3.5 km and
      // row 1 at 4.5 km.
      const float depth_km = (static_cast<float>(r) + 0.5f) * row_step_km + s.top_depth_km;
      const InputLayer& layer = with_air[row_layer(with_air, depth_km)];
      // Rigidity times area. The factors with length and width are taken in double, and the result
      // is rounded to f32 once.
      const float mu_a =
          static_cast<float>((((layer.vsh_km_s * layer.vsh_km_s) * layer.density_g_cm3) *
                              static_cast<double>(s.subfault_length_km)) *
                             static_cast<double>(s.subfault_width_km));
      for (const Subfault& f : row) {
        const float raw = f.slip.cm * mu_a;
        w.push_back(MomentWeight{raw});
        // The f32 running total includes every raw weight, even those below the threshold.
        running_total += raw;
      }
      ++r;
    }
  }
  // km/s, g/cm^3, km^2 and cm of slip to dyn cm.
  const float total_moment_dyn_cm = running_total * 1e20f;

  std::uint64_t count = 0;
  float sum = 0.0f;
  for (const auto& segment : weights) {
    for (MomentWeight w : segment) {
      // Only weights strictly above 0.001 enter the count and the sum, but the factor below
      // rescales every weight. For example, raw weights 2, 6 and 0.0005 give count 2 and sum 8, so
      // the factor is 0.25 and the weights become 0.5, 1.5 and 0.000125.
      if (w.value > 0.001f) {
        ++count;
        sum += w.value;
      }
    }
  }
  // Without one weight above the threshold the factor is 0/0 and every record would be NaN.
  if (count == 0) return std::unexpected(SimError::no_moment());

  const float normalising = static_cast<float>(count) / sum;
  for (auto& segment : weights)
    for (MomentWeight& w : segment) w.value *= normalising;
  return NormalisedSource{{avg_subfault_km, total_moment_dyn_cm, count}, std::move(weights)};
}

// duration / dt in f32, truncated and saturated into u64 (negative or NaN gives 0).
std::uint64_t record_samples(float duration_s, float dt_s) {
  // Example: 20 s at dt 0.01 gives a quotient of 2000.0f, so the record has 2000 samples.
  const float q = duration_s / dt_s;
  if (!(q >= 0.0f)) return 0;
  // 2^64 is the first f32 that u64 cannot hold; anything at or above it saturates.
  if (q >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(q);
}

}  // namespace

// The subevent moment is stress drop times the cube of the average subfault size, and moment_scale
// is the total moment over sqrt(N) subevents. Example: 50 bars and 2 km give 4e23 dyn cm; with N =
// 100 and M0 = 4e25 the scale is 4e25 / (10 · 4e23) = 10.
SourceStrength SourceStrength::make(float stress_drop_bars, float avg_subfault_km,
                                    float total_moment_dyn_cm, std::uint64_t subfault_count) {
  // bar km^3 to dyn cm.
  const float subevent_moment =
      (((stress_drop_bars * avg_subfault_km) * avg_subfault_km) * avg_subfault_km) * 1e21f;
  const float moment_scale =
      total_moment_dyn_cm / (std::sqrt(static_cast<float>(subfault_count)) * subevent_moment);
  return SourceStrength{subevent_moment, moment_scale};
}

// Equals 1 below 45°, falls linearly to 0 at 90°, and is 0 outside [0, 90] or for NaN. Example:
// 60° gives (15 / -45) + 1 ≈ 0.667.
float dip_factor(float dip_deg) {
  if (dip_deg >= 0.0f && dip_deg < 45.0f) return 1.0f;
  if (dip_deg >= 45.0f && dip_deg <= 90.0f) return ((dip_deg - 45.0f) / -45.0f) + 1.0f;
  return 0.0f;
}

// Wraps the rake into (-180, 180] before rating it; std::fmod keeps the sign, hence the two
// corrections. Examples: -270 wraps to 90 and gives 1; 45 gives 0.5; 200 wraps to -160 and gives
// 0.
float rake_factor(float rake_deg) {
  float r = std::fmod(rake_deg, 360.0f);
  if (r < 0.0f) r += 360.0f;
  if (r > 180.0f) r -= 360.0f;
  // Normal-slip rakes (negative) and NaN contribute nothing.
  if (r >= 0.0f && r <= 180.0f) return 1.0f - std::abs(r - 90.0f) / 90.0f;
  return 0.0f;
}

// Example: dip 30°, rake 90° and calpha 0.5 give 1 / (1 · 1 · 0.5 + 1) = 2/3.
float alpha_t(float dip_deg, float rake_deg, float calpha) {
  return 1.0f / (((dip_factor(dip_deg) * rake_factor(rake_deg)) * calpha) + 1.0f);
}

// Converts the angles to radians, and stores corner_const / alpha_t, which is corner_const · (1 +
// dip · rake · calpha), as the segment's corner coefficient.
SegmentAngles SegmentAngles::for_segment(const Segment& segment, float corner_const, float calpha) {
  return SegmentAngles{segment.strike_deg * kDegToRad, segment.dip_deg * kDegToRad,
                       segment.rake_deg * kDegToRad,
                       corner_const / alpha_t(segment.dip_deg, segment.rake_deg, calpha)};
}

// A piecewise-linear depth profile, scaled by frac: shallow_factor above the shallow top, a ramp
// up to 1 at the shallow base, 1 down to the deep top, then a ramp to deep_factor at the deep
// base. The deep bounds are tested first. A NaN depth fails every comparison and takes f ·
// shallow_factor. Example: shallow_factor 0.6, bounds 5 and 8 km, depth 6.5 km give ((1.5 · 0.4) /
// 3 + 0.6) · f = 0.8 f.
float RuptureVelocityTaper::factor(float depth_km) const {
  const float f = frac;
  if (depth_km >= deep_base_km) return f * deep_factor;
  if (depth_km >= deep_top_km)
    return (((depth_km - deep_top_km) * (deep_factor - 1.0f)) / (deep_base_km - deep_top_km) +
            1.0f) *
           f;
  if (depth_km >= shallow_base_km) return f;
  if (depth_km >= shallow_top_km)
    return (((depth_km - shallow_top_km) * (1.0f - shallow_factor)) /
                (shallow_base_km - shallow_top_km) +
            shallow_factor) *
           f;
  return f * shallow_factor;
}

SimError SimError::inconsistent_segments(std::uint64_t segment, std::string dimension, float found,
                                         float expected) {
  return SimError{Kind::InconsistentSegments, segment, std::move(dimension), found, expected};
}

SimError SimError::no_moment() { return SimError{Kind::NoMoment, 0, {}, 0.0f, 0.0f}; }

std::string SimError::message() const {
  switch (kind) {
    case Kind::InconsistentSegments:
      return std::format(
          "segment {} has {} = {} km, but segment 0 has {} km; every segment must be diced the "
          "same way because the subfault size is one quantity for the whole run",
          segment, dimension, format_number(found), format_number(expected));
    case Kind::NoMoment:
      return "the slip model carries no moment: no subfault has a raw moment weight above 0.001";
  }
  std::unreachable();
}

std::vector<DurationSegment> constant_slope(float slope_s_per_km) {
  return {DurationSegment{0.0f, 0.0f, slope_s_per_km}};
}

// Each row holds a breakpoint, its duration and the slope to the next breakpoint. For the
// Bt2014Wus table the first row runs from 0 km at 2.4 / 7 ≈ 0.343 s/km. Distances must ascend for
// path_duration_s to pick the right row.
std::vector<DurationSegment> from_breakpoints(std::span<const float> start_km,
                                              std::span<const float> duration_s) {
  check(start_km.size() == duration_s.size() && start_km.size() >= 2, [&] {
    return std::format(
        "path-duration breakpoints need two or more distances with one duration "
        "each; got {} distances and {} durations",
        start_km.size(), duration_s.size());
  });
  const std::size_t n = start_km.size();
  std::vector<DurationSegment> table;
  table.reserve(n);
  for (std::size_t k = 0; k + 1 < n; ++k)
    table.push_back({start_km[k], duration_s[k],
                     (duration_s[k + 1] - duration_s[k]) / (start_km[k + 1] - start_km[k])});
  // Beyond the last breakpoint the duration keeps growing at the last interval's rate.
  table.push_back({start_km[n - 1], duration_s[n - 1], table.back().slope_s_per_km});
  return table;
}

std::vector<DurationSegment> path_duration_table(PathDurationModel model) {
  switch (model.value) {
    case PathDurationModel::Kestrel2010:
      return constant_slope(0.063f);
    case PathDurationModel::Wus:
      return constant_slope(0.07f);
    case PathDurationModel::Ena:
      return constant_slope(0.1f);
    case PathDurationModel::Bt2014Wus: {
      constexpr float start_km[] = {0.0f, 7.0f, 45.0f, 125.0f, 175.0f, 270.0f};
      constexpr float duration_s[] = {0.0f, 2.4f, 8.4f, 10.9f, 17.4f, 34.2f};
      return from_breakpoints(start_km, duration_s);
    }
    case PathDurationModel::Bt2015Ena: {
      constexpr float start_km[] = {0.0f, 15.0f, 35.0f, 50.0f, 125.0f, 200.0f, 392.0f, 600.0f};
      constexpr float duration_s[] = {0.0f, 2.6f, 17.5f, 25.1f, 25.1f, 28.5f, 46.0f, 69.1f};
      return from_breakpoints(start_km, duration_s);
    }
  }
  // Reached only for a value outside the listed enumerators.
  fail(std::format("unknown path-duration model {}", static_cast<int>(model.value)));
}

// Picks the last row whose start lies strictly below the distance, stopping at the first that does
// not. Example with Bt2014Wus at 100 km: the 45 km row applies, giving 8.4 + 55 · (2.5 / 80) ≈
// 10.12 s. A distance of 0, a negative distance or NaN selects no row and gives 0.
float path_duration_s(std::span<const DurationSegment> table, float distance_km) {
  const DurationSegment* row = nullptr;
  for (const DurationSegment& candidate : table) {
    if (!(candidate.start_km < distance_km)) break;
    row = &candidate;
  }
  if (row == nullptr) return 0.0f;
  return row->duration_s + (distance_km - row->start_km) * row->slope_s_per_km;
}

// Same rule as row_layer, applied to the converted layers with the depth widened to double: the
// first layer whose depth is at or below the source depth, otherwise the last layer.
std::uint64_t source_layer_for(std::span<const Layer> vmod, float depth_km) {
  check(!vmod.empty(), [] { return std::string("velocity model has no layers to hold a source"); });
  const double depth = static_cast<double>(depth_km);
  for (std::size_t k = 0; k < vmod.size(); ++k)
    if (vmod[k].depth_km >= depth) return k;
  return vmod.size() - 1;
}

std::expected<Simulator, SimError> Simulator::make(const HfConfig& config, const StochModel& slip,
                                                   std::span<const InputLayer> layers) {
  Simulator sim;

  // Natural logs of the site-table frequencies, in table order; arrivals interpolate site gains in
  // ln f against these.
  for (std::size_t k = 0; k < kSiteTableFreqHz.size(); ++k)
    sim.siteamp_log_freq_[k] = std::log(kSiteTableFreqHz[k]);

  // segments below refers to this copy, which the simulator keeps for its runs.
  sim.slip_ = slip;
  std::vector<InputLayer> working(layers.begin(), layers.end());

  // The subfault size enters every run as one quantity, so all segments must share it.
  const std::vector<Segment>& segments = sim.slip_.segments;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    // Written as a negated equality so that a NaN size also counts as a mismatch.
    if (!(segments[i].subfault_length_km == segments[0].subfault_length_km))
      return std::unexpected(SimError::inconsistent_segments(
          i, "subfault_length_km", segments[i].subfault_length_km, segments[0].subfault_length_km));
    if (!(segments[i].subfault_width_km == segments[0].subfault_width_km))
      return std::unexpected(SimError::inconsistent_segments(
          i, "subfault_width_km", segments[i].subfault_width_km, segments[0].subfault_width_km));
  }

  sim.path_duration_ = path_duration_table(config.path.path_duration);

  // The weights and vmod_ both index this air-inclusive model, so layer indices agree between
  // them.
  const std::vector<InputLayer> with_air = insert_air_layer(std::move(working));

  auto normalised = normalise_source(sim.slip_, with_air);
  if (!normalised) return std::unexpected(std::move(normalised.error()));
  const SourceScale scale = normalised->scale;
  sim.weights_ = std::move(normalised->weights);

  sim.strengths_.reserve(segments.size());
  for (const Segment& s : segments) {
    std::vector<SourceStrength>& out = sim.strengths_.emplace_back();
    out.reserve(s.subfaults.size());
    // One strength per subfault, in the order of s.subfaults; every subfault shares the source
    // scale and differs only by stress drop.
    for (const Subfault& f : s.subfaults)
      out.push_back(SourceStrength::make(f.stress_drop_bars, scale.avg_subfault_km,
                                         scale.total_moment_dyn_cm, scale.subfault_count));
  }

  const std::uint64_t ndata = record_samples(config.record.duration_s, config.record.dt_s);

  sim.vmod_.reserve(with_air.size());
  for (const InputLayer& l : with_air) sim.vmod_.push_back(Layer::from(l));

  // Starts from the lowest finite f32. If every velocity is NaN it stays there, and
  // earliest_start_sample then divides by it.
  float max_vs = -3.4028235e38f;
  for (const Layer& l : sim.vmod_) {
    const float vs = static_cast<float>(l.vsh_km_s);
    if (vs > max_vs) max_vs = vs;  // a NaN velocity is passed over
  }

  const SourceParameters& source = config.source;
  sim.angles_.reserve(segments.size());
  for (const Segment& s : segments)
    sim.angles_.push_back(SegmentAngles::for_segment(s, source.czero, source.calpha));

  const float hypocentre_km = sim.slip_.max_hypocentre_depth_km;
  const float deep_top_km = hypocentre_km > 15.0f ? hypocentre_km : 15.0f;  // 15 when NaN
  // Deep ramp: from the deeper of 15 km and the maximum hypocentre depth, to 5 km below that.
  sim.rupture_ = RuptureVelocityTaper{source.rupture_velocity.frac,
                                      source.rupture_velocity.shallow,
                                      source.rupture_velocity.deep,
                                      5.0f,
                                      8.0f,
                                      deep_top_km,
                                      deep_top_km + 5.0f};

  sim.rayset_ = config.path.rayset;

  // conical_sample_count is also the number of uniforms that run predraws for the vertical
  // radiation gain.
  sim.run_ = RunScalars{
      .dt = config.record.dt_s,
      .fmax_hz = config.site.f_max_hz,
      .window_peak_fraction = 0.2f,
      .window_end_fraction = 0.05f,
      .corner_const = source.czero,
      .calpha = source.calpha,
      .rupture_velocity_sigma = source.rupture_velocity.rv_sig1,
      .avg_subfault_km = scale.avg_subfault_km,
      .conical_sample_count = 1000,
      .site_table_len = kSiteTableFreqHz.size(),
      .ndata = ndata,
      .max_shear_velocity_km_s = max_vs,
  };
  return sim;
}

// Gives each subfault a window of 2.12 · (path duration + source duration), where the source
// duration is sqrt(moment_scale) / fc0. Example: fc0 0.5 Hz, moment_scale 4 and a 6 s path give (6
// + 4) · 2.12 = 21.2 s. Windows are stored by grid index; tmax, the longest, sizes the segment's
// scratch.
WindowPass Simulator::time_window_pass(const Segment& segment, const SubfaultGeometry& geometry,
                                       const SegmentAngles& angles,
                                       std::span<const SourceStrength> strengths) const {
  WindowPass out{std::vector<float>(segment.subfaults.size(), 0.0f), 0.0f};
  for (const GridPos p : segment.depth_major()) {
    const SubfaultRay& ray = geometry.at(p.i, p.j);
    const std::uint64_t index = segment.grid_index(p.i, p.j);
    const float beta = static_cast<float>(vmod_[source_layer_for(vmod_, ray.depth_km)].vsh_km_s);
    const float f = rupture_.factor(ray.depth_km);
    // The nominal rupture velocity: the random perturbation of the subfault pass stays out,
    // so a window does not depend on the station's random streams.
    const float fc0 = ((f * angles.corner_coeff) * beta) / (kPi * run_.avg_subfault_km);
    check(index < strengths.size(), [&] {
      return std::format("subfault ({},{}) has no source strength among {}", p.i, p.j,
                         strengths.size());
    });
    const float source_s = (1.0f / fc0) * std::sqrt(strengths[index].moment_scale);
    const float path_s = path_duration_s(path_duration_, ray.slant_km);
    const float window = (path_s + source_s) * 2.12f;
    out.window_s[index] = window;
    if (window > out.tmax) out.tmax = window;  // a NaN window leaves tmax alone
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Station runs

namespace {

constexpr float kPiF = 3.1415927f;

// Truncates toward zero into i32, saturating; NaN gives 0.
std::int32_t truncate_i32(float x) {
  // Without these guards, converting an out-of-range or NaN float to i32 would be undefined.
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (x < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

std::int32_t checked_add_i32(std::int32_t a, std::int32_t b) {
  std::int32_t r;
  // A start-sample overflow aborts the run rather than wrapping.
  if (__builtin_add_overflow(a, b, &r)) [[unlikely]]
    fail(std::format("integer overflow adding start samples {} and {}", a, b));
  return r;
}

// Record length as a signed count for comparisons with start samples.
std::int64_t signed_ndata(std::uint64_t ndata) {
  return ndata > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(ndata);
}

}  // namespace

// Only the vertical is capped at 15 Hz; the horizontals keep fmax unchanged.
float capped_fmax(Component component, float fmax_hz) {
  if (component != Component::Vertical) return fmax_hz;
  return fmax_hz < 15.0f ? fmax_hz : 15.0f;  // NaN gives 15
}

// True on the first call and whenever fmax changes. Example: fmax 25 is due for E090, not for
// N000, and due again for the vertical at 15. An fmax of 10 is due only once. A NaN fmax never
// compares equal, so every call is due.
bool ShapeFmax::refresh_due(float next_fmax_hz) {
  if (shaped && next_fmax_hz == fmax_hz) return false;
  shaped = true;
  fmax_hz = next_fmax_hz;
  return true;
}

RadiationMode radiation_mode(Component component) {
  switch (component) {
    case Component::E090:
      return {RadiationMode::Horizontal, 90.0f};
    case Component::N000:
      return {RadiationMode::Horizontal, 0.0f};
    case Component::Vertical:
      break;
  }
  return {RadiationMode::Vertical, 0.0f};
}

// Lost peaks add with an overflow check, while the worst overrun keeps the maximum.
Clipping& Clipping::operator+=(const Clipping& other) {
  peaks_lost = checked_add(peaks_lost, other.peaks_lost, "the lost-peak count");
  if (other.worst_overrun_s > worst_overrun_s) worst_overrun_s = other.worst_overrun_s;
  return *this;
}

// Finds where the arrival's window peak falls relative to the record end. Example: start 1950,
// peak offset 1 s, dt 0.01 and ndata 2000 give 2050 − 2000 = 50 samples, reported as one lost peak
// with a 0.5 s overrun.
Clipping Clipping::for_arrival(std::int32_t start_sample, float peak_offset_s,
                               const RunScalars& run) {
  const float overrun =
      (static_cast<float>(start_sample) + (peak_offset_s / run.dt)) - static_cast<float>(run.ndata);
  if (overrun > 0.0f) return {1, overrun * run.dt};
  return {0, 0.0f};
}

Census& Census::operator+=(const Census& other) {
  pairs_attempted = checked_add(pairs_attempted, other.pairs_attempted, "the pair count");
  pairs_outside_record =
      checked_add(pairs_outside_record, other.pairs_outside_record, "the pair count");
  samples_computed = checked_add(samples_computed, other.samples_computed, "the sample count");
  samples_accumulated =
      checked_add(samples_accumulated, other.samples_accumulated, "the sample count");
  // run later overwrites this with the plan cache's count.
  transform_lengths = std::max(transform_lengths, other.transform_lengths);
  return *this;
}

// The station stream draws all of uniform_a and then all of uniform_b. Subfault and ray streams
// come from respawn, which reseeds without reading this stream's state, so the predraw does not
// shift them.
StationSource seed_and_predraw(std::uint64_t seed, std::uint64_t radv_sample_count) {
  StationSource station{DrawSource::for_station(seed), {}};
  station.deviates.radv_uniform_a.resize(radv_sample_count);
  station.deviates.radv_uniform_b.resize(radv_sample_count);
  station.source.fill_uniform(station.deviates.radv_uniform_a);
  station.source.fill_uniform(station.deviates.radv_uniform_b);
  return station;
}

namespace {
constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
}

// SplitMix64's finaliser, with the same constants that rng.cpp uses for its fixture stream.
std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The segment is spread by the golden-ratio gamma and mixed, then the subfault index is folded in
// and mixed again. A subfault's seed therefore depends only on the station seed, the segment and
// the grid index, not on the order of processing.
std::uint64_t substream_seed(std::uint64_t station_seed, std::uint64_t segment,
                             std::uint64_t subfault) {
  return mix64(mix64(station_seed ^ (segment * kGolden)) ^ subfault);
}

std::uint64_t ray_stream_seed(std::uint64_t subfault_seed, std::uint64_t ray) {
  // With ray + 1, ray 0 is xored with kGolden rather than 0, so its seed differs from
  // mix64(subfault_seed).
  return mix64(subfault_seed ^ ((ray + 1) * kGolden));
}

std::optional<SubfaultSource> SubfaultSource::gather(Draws& rng, const SegmentPass& segment,
                                                     std::uint64_t i, std::uint64_t j,
                                                     const RunContext& ctx) {
  const std::uint64_t index = segment.seg.grid_index(i, j);
  check(index < segment.weights.size() && index < segment.strengths.size() &&
            index < segment.windows.window_s.size(),
        [&] { return std::format("subfault {} has no weight, strength or window", index); });
  const MomentWeight weight = segment.weights[index];
  // The threshold applies here to the normalised weight, which is not the raw weight that
  // normalise_source tested.
  if (weight.value < 0.001f) return std::nullopt;
  const SubfaultRay& geometry = segment.geom.at(i, j);
  const std::uint64_t layer = source_layer_for(ctx.vmod, geometry.depth_km);
  const float beta = static_cast<float>(ctx.vmod[layer].vsh_km_s);
  const float rho = static_cast<float>(ctx.vmod[layer].density_g_cm3);
  float f = ctx.rupture.factor(geometry.depth_km);
  const float sigma = ctx.run.rupture_velocity_sigma;
  // A normal is drawn only when sigma is positive, so sigma decides how much of the subfault
  // stream is consumed. Example: f 0.8, z 0.5 and sigma 0.2 give 0.8 · e^0.1 ≈ 0.884, below the
  // 1.4 cap.
  if (sigma > 0.0f) {
    const float z = rng.normal();
    const float perturbed = f * std::exp(z * sigma);
    f = perturbed < 1.4f ? perturbed : 1.4f;  // NaN gives 1.4
  }
  // The same formula as fc0 in time_window_pass, but with the perturbed factor.
  const float corner_hz =
      ((((f * segment.angles.corner_coeff) * beta) / ctx.run.avg_subfault_km) / kPiF);
  return SubfaultSource{geometry,
                        weight,
                        segment.strengths[index],
                        segment.seg.at(i, j).rupture_time_s,
                        segment.windows.window_s[index],
                        layer,
                        beta,
                        rho,
                        corner_hz};
}

// A lower bound on every ray's start sample: slant distance over the fastest shear velocity, less
// the window's peak offset. When the rayset includes a straight ray, the bound also takes that
// ray's start from trace_ray. std::fmin returns the other operand when one is NaN. The time and
// the rupture time are truncated to samples separately and then added.
std::int32_t SubfaultSource::earliest_start_sample(const SubfaultSource& source,
                                                   const RunScalars& run,
                                                   std::span<const RayType> rayset) {
  float t = (source.geometry.slant_km / run.max_shear_velocity_km_s) -
            (run.window_peak_fraction * source.window_s);
  const bool straight = std::ranges::any_of(
      rayset, [](RayType r) { return RayType::kind(r.code) == RayKind::StraightRay; });
  if (straight) t = std::fmin(t, (source.geometry.slant_km * 0.7f) / 3.7f);
  return checked_add_i32(truncate_i32(t / run.dt), truncate_i32(source.rupture_time_s / run.dt));
}

TracedRay trace_ray(RayState& state, const SubfaultSource& source, RayType ray_type,
                    const RunContext& ctx) {
  const SubfaultRay& g = source.geometry;
  const float beta = source.shear_velocity_km_s;
  // Straight ray: the path is the slant distance, qbar is slant / (β · 150), and the window starts
  // at the fixed 3.7 km/s-based time with no peak shift.
  if (RayType::kind(ray_type.code) == RayKind::StraightRay) {
    return {g.slant_km, g.slant_km / (beta * 150.0f), (g.slant_km * 0.7f) / 3.7f, g.takeoff_rad};
  }
  const GreenFunction green =
      green_function(state, ctx.vmod, g.depth_km, g.horiz_km, ray_type.code, WaveMode::Sh);
  const float s = green.rp0 * beta;
  // The take-off comes from ray parameter times source velocity, clamped to 90° when above 1; s =
  // 0.5 gives 30°, and an upgoing ray mirrors that to 150°. A NaN s reaches asin and stays NaN.
  float takeoff = s > 1.0f ? 1.5707964f : std::asin(s);
  if (RayType::kind(ray_type.code) == RayKind::Upgoing) takeoff = kPiF - takeoff;
  return {green.rpath, green.qbar, green.stime - (ctx.run.window_peak_fraction * source.window_s),
          takeoff};
}

Arrival arrival_time_and_angles(const TracedRay& ray, const SubfaultSource& source,
                                const SegmentAngles& segment, const RunScalars& run) {
  // Each term is truncated on its own: a 3.456 s window start, a 1.234 s rupture time and dt 0.01
  // give 345 + 123 = 468, not the 469 of the summed time.
  const std::int32_t start = checked_add_i32(truncate_i32(ray.window_start_s / run.dt),
                                             truncate_i32(source.rupture_time_s / run.dt));
  return {start,
          {segment.strike_rad, segment.dip_rad, segment.rake_rad, source.geometry.azimuth_rad,
           ray.takeoff_rad}};
}

// Start samples are one-based: sample s lands at record index s − 1, samples before 1 are dropped,
// and the series length is capped at i32 max. Example: start −5, length 64 and ndata 2000 give
// skip 6, offset 0 and count 58. Start 1990 gives skip 0, offset 1989 and count 11.
std::optional<Placement> Placement::clip(std::int32_t start_sample, std::uint64_t series_length,
                                         std::uint64_t ndata) {
  const std::int64_t start = start_sample;
  const std::int64_t first = std::max<std::int64_t>(start, 1);
  const auto length = static_cast<std::int64_t>(
      std::min<std::uint64_t>(series_length, std::numeric_limits<std::int32_t>::max()));
  const std::int64_t last = std::min(start + length - 1, signed_ndata(ndata));
  if (last < first) return std::nullopt;
  return Placement{static_cast<std::uint64_t>(first - start), static_cast<std::uint64_t>(first - 1),
                   static_cast<std::uint64_t>(last - first + 1)};
}

void accumulate_subfault(std::span<float> acc, std::uint64_t ndata,
                         std::span<const float> subfault_acc, std::uint64_t series_stride,
                         MomentWeight weight, const Placement& at) {
  // Both buffers hold three component rows, the record at stride ndata and the series at stride
  // series_stride.
  check(at.offset + at.count <= ndata && at.skip + at.count <= series_stride &&
            acc.size() >= 3 * ndata && subfault_acc.size() >= 3 * series_stride,
        [&] {
          return std::format("placement skip {} offset {} count {} does not fit the record",
                             at.skip, at.offset, at.count);
        });
  for (std::uint64_t c = 0; c < 3; ++c) {
    float* record = acc.data() + c * ndata + at.offset;
    const float* series = subfault_acc.data() + c * series_stride + at.skip;
    // Weight times series plus record, grouped the same way for every component.
    for (std::uint64_t m = 0; m < at.count; ++m) record[m] = (series[m] * weight.value) + record[m];
  }
}

// Row layout: spectra and series with three rows of capacity, radiation with three rows of
// fold_capacity, one gain row, the site table, the spectrum shape and three double amplitude rows.
ArrivalScratch ArrivalScratch::make(std::uint64_t np2max, std::uint64_t fold_max,
                                    std::uint64_t site_table_len) {
  // One stride serves the complex, float and double rows: a line holds a whole number of each.
  const std::uint64_t stride = cache_line_stride<float>(np2max);
  const std::uint64_t fold_stride = cache_line_stride<float>(fold_max);
  return ArrivalScratch{stride,
                        fold_stride,
                        CacheLineVector<std::complex<float>>(3 * stride),
                        CacheLineVector<float>(3 * stride),
                        CacheLineVector<float>(3 * fold_stride),
                        CacheLineVector<float>(fold_stride),
                        std::vector<float>(site_table_len),
                        SpectrumShape::with_capacity(np2max),
                        CacheLineVector<double>(3 * stride)};
}

std::span<std::complex<float>> ArrivalScratch::spectrum_row(std::uint64_t c, std::uint64_t np2) {
  // Row c starts at c · capacity; np2 must not exceed capacity, which synthesize_arrival checks.
  return std::span(spectra).subspan(c * capacity, np2);
}

std::span<float> ArrivalScratch::series_row(std::uint64_t c, std::uint64_t np2) {
  return std::span(series).subspan(c * capacity, np2);
}

// The ray stream is consumed in a fixed order: np2 normals for E090, then N000, then the vertical,
// then the conical radiation draws. Reordering these steps changes every record. The noise rows
// double as output: shaped_series writes the final series into them, and accumulate_subfault then
// reads them through scratch.series.
void synthesize_arrival(ArrivalScratch& scratch, DrawSource& ray_stream, const SpectrumPlan& plan,
                        const SubfaultSource& source, const TracedRay& traced,
                        const RadiationAngles& angles, const RunContext& ctx) {
  const RunScalars& run = ctx.run;
  const std::uint64_t np2 = plan.np2;
  const std::uint64_t fold = plan.fold_count;
  check(np2 <= scratch.capacity && fold <= scratch.fold_capacity && fold <= scratch.gain.size(),
        [&] {
          return std::format("transform length {} exceeds the segment's scratch of {}", np2,
                             scratch.capacity);
        });
  const SourceModel source_model{run.dt, run.window_peak_fraction, run.window_end_fraction,
                                 ctx.kappa_s};

  // Noise spectra; the horizontals share one shape, the vertical refreshes only when its
  // capped fmax differs.
  const stoc::RayPath path_base{traced.path_length_km,
                                source.window_s,
                                source.shear_velocity_km_s,
                                source.density_g_cm3,
                                source.corner_frequency_hz,
                                source.strength.subevent_moment,
                                source.strength.moment_scale,
                                0.0f,
                                traced.qbar};
  // Target amplitudes: the horizontals share one; the vertical gets its own when its capped
  // fmax differs and kappa is not positive (with a positive kappa fmax plays no part, and a
  // refresh would give the very same amplitude).
  std::array<std::span<const double>, 3> amplitude;
  ShapeFmax current;
  for (const Component component : kComponents) {
    const auto c = static_cast<std::uint64_t>(component);
    stoc::RayPath path = path_base;
    path.fmax_hz = capped_fmax(component, run.fmax_hz);
    const bool due = current.refresh_due(path.fmax_hz);
    // Component 0 always computes its own amplitude, and each later one reuses its predecessor's
    // unless a refresh is due under non-positive kappa. Example: fmax 25 and kappa 0 give one
    // amplitude shared by E090 and N000 and a separate one for the vertical.
    if (c == 0 || (due && ctx.kappa_s <= 0.0f)) {
      const auto own = std::span(scratch.amplitude).subspan(c * scratch.capacity, fold);
      target_amplitude(plan, source_model, path, own);
      amplitude[c] = own;
    } else {
      amplitude[c] = amplitude[c - 1];
    }
  }

  // The ray stream: the noise of E090, N000 and Vertical, then the conical draws of the
  // horizontal radiation gains. The noise waits in the series rows.
  const std::array<std::span<float>, 3> noise = {
      scratch.series_row(0, np2), scratch.series_row(1, np2), scratch.series_row(2, np2)};
  // Each row receives np2 normals in index order, exactly as repeated single draws would give.
  for (const std::span<float> row : noise) ray_stream.fill_normal(row);
  const auto radiation_row = [&](std::uint64_t c) {
    return std::span(scratch.radiation).subspan(c * scratch.fold_capacity, fold);
  };
  arrival_radiation_spectra(ray_stream, angles, plan.frequency_hz, ctx.deviates.radv_uniform_a,
                            ctx.deviates.radv_uniform_b, run.conical_sample_count,
                            {radiation_row(0), radiation_row(1), radiation_row(2)});

  // One site response for all three components.
  site_amplification_factors(ctx.vmod, source.layer, ctx.siteamp_log_freq, scratch.site_factors);
  const auto gain = std::span(scratch.gain).first(fold);
  // One gain curve on the plan's frequencies, shared by all three components.
  site_gain_curve(plan.log_frequency_hz, ctx.siteamp_log_freq, scratch.site_factors, gain);

  const std::array<std::span<std::complex<float>>, 3> spectra = {
      scratch.spectrum_row(0, np2), scratch.spectrum_row(1, np2), scratch.spectrum_row(2, np2)};
  // An arrival whose transform was cut short by the record end keeps only its share of the
  // window's energy; every other arrival has a share of exactly 1.
  const float share = window_energy_share(plan, source_model, path_base);
  const std::array<float, 3> amp = transformed_noise(
      plan, source_model, path_base, scratch.shape, {noise[0], noise[1], noise[2]}, spectra, share);
  for (std::uint64_t c = 0; c < 3; ++c)
    shaped_series(spectra[c], amplitude[c], amp[c], gain, radiation_row(c), noise[c]);
}

// Scratch is sized once per segment and reused by every arrival. Subfaults run in strike-major
// order, each with a fresh stream for gather and a fresh stream per ray. Every attempted ray
// counts toward the census, including those skipped for starting after the record or failing
// placement.
PassResult subfault_pass(const DrawSource& rng, PlanCache& plans, std::span<float> acc,
                         const SegmentPass& segment, const RunContext& ctx) {
  const RunScalars& run = ctx.run;
  // Scratch for the longest window of the segment, reused by every arrival. No arrival's
  // transform is longer than that of one starting at the first record sample, so a window far
  // longer than the record (a tiny dt, a huge source duration) does not size it beyond that.
  const SpectrumPlan& longest = plans.for_length(
      SpectrumPlan::length_for_arrival(segment.windows.tmax, run.dt, 1, run.ndata));
  ArrivalScratch scratch =
      ArrivalScratch::make(longest.np2, longest.fold_count, run.site_table_len);
  RayState state{};

  PassResult result;
  Clipping& clipping = result.clipping;
  Census& census = result.census;
  const std::uint64_t ray_count = ctx.rayset.size();

  for (const GridPos pos : segment.seg.strike_major()) {
    const std::uint64_t index = segment.seg.grid_index(pos.i, pos.j);
    const std::uint64_t subfault_seed = substream_seed(ctx.station_seed, segment.index, index);
    // respawn reseeds from the seed alone, so rng's own position plays no part.
    DrawSource subfault_stream = rng.respawn(subfault_seed);
    const auto source = SubfaultSource::gather(subfault_stream, segment, pos.i, pos.j, ctx);
    if (!source) continue;

    const float peak_offset_s = run.window_peak_fraction * source->window_s;
    const std::int32_t earliest = SubfaultSource::earliest_start_sample(*source, run, ctx.rayset);
    // When even the earliest bound falls after the record, every ray of the subfault counts as
    // attempted and outside, and each adds a clipping entry at that bound.
    if (earliest > signed_ndata(run.ndata)) {
      // The whole subfault arrives after the record: no ray is traced.
      census.pairs_attempted = checked_add(census.pairs_attempted, ray_count, "the pair count");
      census.pairs_outside_record =
          checked_add(census.pairs_outside_record, ray_count, "the pair count");
      for (std::uint64_t r = 0; r < ray_count; ++r)
        clipping += Clipping::for_arrival(earliest, peak_offset_s, run);
      continue;
    }

    for (std::uint64_t r = 0; r < ray_count; ++r) {
      DrawSource ray_stream = rng.respawn(ray_stream_seed(subfault_seed, r));
      const TracedRay traced = trace_ray(state, *source, ctx.rayset[r], ctx);
      const Arrival arrival = arrival_time_and_angles(traced, *source, segment.angles, run);
      // Clipping is recorded before the record-end test, so arrivals that start after the record
      // still add to the lost peaks.
      clipping += Clipping::for_arrival(arrival.start_sample, peak_offset_s, run);
      census.pairs_attempted = checked_add(census.pairs_attempted, 1, "the pair count");
      if (arrival.start_sample > signed_ndata(run.ndata)) {
        census.pairs_outside_record = checked_add(census.pairs_outside_record, 1, "the pair count");
        continue;
      }
      const SpectrumPlan& plan = plans.for_length(SpectrumPlan::length_for_arrival(
          source->window_s, run.dt, arrival.start_sample, run.ndata));
      const auto at = arrival.placement(plan.np2, run.ndata);
      if (!at) {
        census.pairs_outside_record = checked_add(census.pairs_outside_record, 1, "the pair count");
        continue;
      }
      // samples_computed counts full transforms, while samples_accumulated counts only the samples
      // that landed in the record.
      census.samples_computed = checked_add(census.samples_computed, plan.np2, "the sample count");
      census.samples_accumulated =
          checked_add(census.samples_accumulated, at->count, "the sample count");

      synthesize_arrival(scratch, ray_stream, plan, *source, traced, arrival.angles, ctx);
      accumulate_subfault(acc, run.ndata, scratch.series, scratch.capacity, source->weight, *at);
    }
  }
  return result;
}

Simulation Simulator::run(const Station& station, std::uint64_t seed) const {
  const RunScalars& run = run_;
  const StationSource predrawn = seed_and_predraw(seed, run.conical_sample_count);
  Simulation out{run.ndata, run.dt, {}, {}, {}};
  // Three zeroed component rows of ndata samples; the multiplication is checked so an oversized
  // record fails instead of wrapping.
  out.acc.assign(checked_mul(3, run.ndata, "the record shape"), 0.0f);
  PlanCache plans = PlanCache::make(run.dt, station.q_exponent, run.window_peak_fraction,
                                    run.window_end_fraction);
  const RunContext ctx{
      vmod_, rupture_, run, rayset_, predrawn.deviates, siteamp_log_freq_, station.kappa_s, seed};
  const GeoPoint site{station.latitude, station.longitude};
  // make gives all four vectors one entry per segment; the minimum bounds the loop all the same.
  const std::size_t segments =
      std::min({slip_.segments.size(), angles_.size(), weights_.size(), strengths_.size()});
  for (std::size_t k = 0; k < segments; ++k) {
    const Segment& seg = slip_.segments[k];
    const SubfaultGeometry geometry = subfault_geometry(FaultPlane::of(seg), site);
    const WindowPass windows = time_window_pass(seg, geometry, angles_[k], strengths_[k]);
    const SegmentPass pass{k, seg, geometry, windows, angles_[k], weights_[k], strengths_[k]};
    const PassResult part = subfault_pass(predrawn.source, plans, out.acc, pass, ctx);
    out.clipping += part.clipping;
    out.census += part.census;
  }
  // The transform-length total is the number of plans the shared cache built over all segments.
  out.census.transform_lengths = plans.plan_count();
  return out;
}

}  // namespace corvane
