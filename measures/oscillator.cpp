// Response spectra: exact oscillator steps for piecewise-linear excitation, eight periods per
// vector, and the rotated-horizontal peaks (RotD) from the convex hull of the 2-D response.
//
// RotD at angle θ is max_t |u_E(t)·cos θ + u_N(t)·sin θ|: the support function, in direction θ,
// of the trajectory (u_E, u_N) together with its mirror image, which only the trajectory's
// convex hull can attain. The trajectory is computed once, a chunk at a time: each chunk's
// points (a few per cycle) update each lane's extreme points along eight directions; the
// polygon P they span with their mirror images lies inside the hull of the whole trajectory,
// so no point inside P can attain a peak. Only the chunk's points outside the P of that moment
// are kept (a small fraction), those inside the final P are dropped, and the hull of the rest
// gives the peak at every angle exactly as a pass over all points and angles would.
//
// Peaks between evaluation points are recovered by a parabola through the largest point and its
// two neighbours, for each component and for each rotation angle alike.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "kernels.hpp"
#include "measures.hpp"

namespace velmora::measures {
namespace {

using kernels::GroupCoefficients;
using kernels::GroupState;
using kernels::kLanes;
using kernels::kTracked;
using kernels::Polygons;
using kernels::Track;
using kernels::vd;
// Evaluation density: the response is evaluated at no fewer than kPointsPerPeriod points per
// period of the oscillator, and its peak taken from the parabola through the largest point and
// its neighbours: for a sinusoid at 16 points per period that misses the true peak by less
// than 0.1 % (the points alone by up to 1 − cos(π/16) ≈ 1.9 %). The record is resampled to at
// least kSamplesPerPeriod samples per period, so that its band-limited content reaches the
// oscillator and the images of piecewise-linear interpolation lie at twice the oscillator
// frequency or beyond (Boore and Goulet, 2014, Bull. Earthq. Eng. 12, 203–216, on
// interpolating records before computing short-period response).
constexpr double kPointsPerPeriod = 16.0;
constexpr double kSamplesPerPeriod = 4.0;
constexpr std::size_t kLargestRate = 16;
constexpr std::size_t kBlock = 128;  // substeps between two updates of the polygons
constexpr int kAngles = 180;         // 0°, 1°, …, 179°
constexpr double kGrowth2 = 4.0;  // P's inscribed radius² growing faster per chunk: pruning waits
constexpr std::size_t kChunk = 16 * kBlock;  // points (256 KiB) kept in memory at a time

// The shortest period the response holds: the band-limited record has nothing above its
// Nyquist frequency 1/(2·dt) (the images of the interpolation lie beyond the oscillator and are
// filtered by it), so an oscillator faster than that only follows the record quasi-statically
// and its response varies no faster than the record; slower ones ring at their own period.
double shortest_content_s(double period_s, double dt_s) { return std::max(period_s, 2.0 * dt_s); }

std::size_t power_of_two_at_least(double x, std::size_t largest) {
  std::size_t p = 1;
  while (static_cast<double>(p) < x && p < largest) p *= 2;
  return p;
}

// The peak of the parabola through (−1, before), (0, peak), (1, after), peak being the largest;
// the peak itself when a neighbour is unknown (NaN).
double parabola_peak(double before, double peak, double after) {
  const double curvature = before - 2.0 * peak + after;
  if (!(curvature < 0.0)) return peak;
  const double slope = 0.5 * (after - before);
  return peak - 0.5 * slope * slope / curvature;
}

struct Point {
  double x, y;
};

double cross(const Point& o, const Point& a, const Point& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Andrew's monotone chain over `order` (indices into `points`, reordered); `hull` receives the
// counter-clockwise hull's indices, without collinear points.
void convex_hull(const std::vector<Point>& points, std::vector<std::uint32_t>& order,
                 std::vector<std::uint32_t>& hull) {
  hull.clear();
  if (order.size() < 3) {
    hull = order;
    return;
  }
  std::ranges::sort(order, [&](std::uint32_t i, std::uint32_t j) {
    const Point &a = points[i], &b = points[j];
    return a.x < b.x || (a.x == b.x && a.y < b.y);
  });
  hull.resize(2 * order.size());
  std::size_t k = 0;
  for (std::uint32_t i : order) {
    while (k >= 2 && cross(points[hull[k - 2]], points[hull[k - 1]], points[i]) <= 0.0) --k;
    hull[k++] = i;
  }
  for (std::size_t j = order.size() - 1, lower = k + 1; j-- > 0;) {
    while (k >= lower && cross(points[hull[k - 2]], points[hull[k - 1]], points[order[j]]) <= 0.0)
      --k;
    hull[k++] = order[j];
  }
  hull.resize(k - 1);
}

struct Directions {
  std::array<double, kAngles> cos, sin;
  Directions() {
    for (int a = 0; a < kAngles; ++a) {
      const double r = a * std::numbers::pi / 180.0;
      cos[a] = std::cos(r);
      sin[a] = std::sin(r);
    }
  }
};

// A kept point of the trajectory with its neighbours on the evaluation grid.
struct Candidate {
  Point before, at, after;
};

// What one lane keeps of its horizontal trajectory: every point that lay outside the polygon P
// of the extreme points seen before it.
struct Lane {
  std::vector<Candidate> kept;
  std::vector<std::uint32_t> awaiting;    // kept points whose following point is still to come
  std::array<double, kTracked> best{};    // largest |p·d| along each tracked direction
  std::array<Point, kTracked> extreme{};  // … and the points (mirrored to the positive side)
  // P's edges from extreme j to extreme j + 1 (the last to the mirror of the first) and their
  // mirror images: q is inside when |ex·q.y − ey·q.x| ≤ k for every edge.
  std::array<double, kTracked> ex{}, ey{}, k{};
  bool polygon = false;  // P has area and its edges are valid
  double inner2 = 0.0;   // squared inscribed radius of P: nearer points are inside
  std::size_t compacted = 0;
  Point last{0.0, 0.0};  // the previous block's last point

  void reset() {
    kept.clear();
    awaiting.clear();
    best.fill(0.0);
    extreme.fill(Point{0.0, 0.0});
    polygon = false;
    inner2 = 0.0;
    compacted = 0;
    last = {0.0, 0.0};
  }

  bool outside(const Point& q) const {
    if (q.x * q.x + q.y * q.y < inner2) return false;
    if (!polygon) return true;
    for (int j = 0; j < kTracked; ++j)
      if (std::abs(ex[j] * q.y - ey[j] * q.x) > k[j]) return true;
    return false;
  }

  // Support points of directions in increasing angle run counter-clockwise round a convex
  // set, so the extremes in order (then their mirrors) are P's vertices: no hull to build.
  // Should rounding ever break the order (ties), P is not used.
  void update_polygon() {
    polygon = false;
    inner2 = 0.0;
    double least = INFINITY;
    bool area = false;
    for (int j = 0; j < kTracked; ++j) {
      const Point a = extreme[j];
      const Point b = j + 1 < kTracked ? extreme[j + 1] : Point{-extreme[0].x, -extreme[0].y};
      const Point c = j + 2 < kTracked    ? extreme[j + 2]
                      : j + 2 == kTracked ? Point{-extreme[0].x, -extreme[0].y}
                                          : Point{-extreme[1].x, -extreme[1].y};
      // A clockwise turn (beyond rounding) would mean the order broke: then no P at all.
      if (cross(a, b, c) < -1e-12 * (a.x * a.x + a.y * a.y + c.x * c.x + c.y * c.y)) return;
      ex[j] = b.x - a.x;
      ey[j] = b.y - a.y;
      const double kj = std::abs(ex[j] * a.y - ey[j] * a.x);
      const double length2 = ex[j] * ex[j] + ey[j] * ey[j];
      if (length2 > 0.0) least = std::min(least, kj * kj / length2);
      area |= kj > 0.0;
      // Shrunk by a hair, so rounding never drops a point on P's boundary.
      k[j] = kj * (1.0 - 1e-9);
    }
    if (!area) return;
    polygon = true;
    inner2 = least * (1.0 - 1e-9);
  }

  void compact() {
    // Points still waiting for their successor stay: their slots are referenced.
    if (!awaiting.empty()) return;
    std::erase_if(kept, [&](const Candidate& c) { return !outside(c.at); });
    compacted = kept.size();
  }
};

struct Group {
  Evaluation evaluation;
  std::size_t rate_index;  // into the resampled series
  std::array<std::size_t, kLanes> period_index;
  std::size_t used;  // lanes holding distinct periods; the rest repeat the last
  GroupCoefficients k;
};

}  // namespace

StepCoefficients nigam_jennings(double period_s, double damping, double h) {
  const double z = damping;
  const double w = 2.0 * std::numbers::pi / period_s;
  const double root = std::sqrt(1.0 - z * z);
  const double wd = w * root;
  const double r = z / root;
  const double e = std::exp(-z * w * h);
  const double s = std::sin(wd * h);
  const double c = std::cos(wd * h);
  const double w2 = w * w;
  const double k1 = (2.0 * z * z - 1.0) / (w2 * h);
  const double k2 = 2.0 * z / (w2 * w * h);
  StepCoefficients q;
  q.a11 = e * (r * s + c);
  q.a12 = e * s / wd;
  q.a21 = -w / root * e * s;
  q.a22 = e * (c - r * s);
  q.b11 = e * ((k1 + z / w) * s / wd + (k2 + 1.0 / w2) * c) - k2;
  q.b12 = -e * (k1 * s / wd + k2 * c) - 1.0 / w2 + k2;
  q.b21 =
      e * ((k1 + z / w) * (c - r * s) - (k2 + 1.0 / w2) * (wd * s + z * w * c)) + 1.0 / (w2 * h);
  q.b22 = -e * (k1 * (c - r * s) - k2 * (wd * s + z * w * c)) - 1.0 / (w2 * h);
  return q;
}

Evaluation evaluation_for(double period_s, double dt_s) {
  Evaluation e;
  e.rate = power_of_two_at_least(kSamplesPerPeriod * dt_s / period_s, kLargestRate);
  const double step_s = dt_s / static_cast<double>(e.rate);
  e.substeps = static_cast<std::size_t>(
      std::max(1.0, std::ceil(kPointsPerPeriod * step_s / shortest_content_s(period_s, dt_s))));
  return e;
}

struct Spectra::Impl {
  SpectraOptions o;
  std::vector<Group> groups;
  std::vector<std::size_t> rates;  // distinct rates in use, ascending
  Transforms transforms;
  std::vector<std::vector<double>> series;  // [component · rates.size() + rate index]
  struct alignas(64) Buffers {
    vd block[2 * kBlock];       // displacements of components 0 and 1 after each substep
    vd reach[kChunk / kBlock];  // each block's largest squared radius per lane
    Polygons polygons;
  };
  std::unique_ptr<Buffers> buffers = std::make_unique<Buffers>();
  vd* block = buffers->block;
  std::array<std::uint8_t, kBlock> masks{};
  std::array<Lane, kLanes> lanes;
  std::unique_ptr<Track> track = std::make_unique<Track>();
  struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
  };
  // The whole fine trajectory of a group without substeps (see Spectra::run).
  std::unique_ptr<void, AlignedFree> whole_storage;
  vd* whole() const { return static_cast<vd*>(whole_storage.get()); }
  std::vector<Point> scratch;
  std::vector<std::uint32_t> order, hull;
  Directions directions;

  explicit Impl(SpectraOptions options) : o(std::move(options)) {
    const std::size_t n_period = o.periods_s.size();
    std::vector<std::size_t> sorted(n_period);
    std::vector<Evaluation> ev(n_period);
    for (std::size_t p = 0; p < n_period; ++p) {
      sorted[p] = p;
      ev[p] = evaluation_for(o.periods_s[p], o.dt_s);
      if (std::ranges::find(rates, ev[p].rate) == rates.end()) rates.push_back(ev[p].rate);
    }
    std::ranges::sort(rates);
    // Shortest periods first, eight to a group; a group is evaluated as finely as its shortest
    // period needs, so neighbours in period share a group and little is wasted.
    std::ranges::stable_sort(
        sorted, [&](std::size_t a, std::size_t b) { return o.periods_s[a] < o.periods_s[b]; });
    for (std::size_t i = 0; i < n_period;) {
      Group g{};
      std::size_t used = 0;
      while (i < n_period && used < kLanes) g.period_index[used++] = sorted[i++];
      g.used = used;
      for (std::size_t l = used; l < kLanes; ++l) g.period_index[l] = g.period_index[used - 1];
      g.evaluation = ev[g.period_index[0]];
      g.rate_index =
          static_cast<std::size_t>(std::ranges::find(rates, g.evaluation.rate) - rates.begin());
      const double step_s = o.dt_s / static_cast<double>(g.evaluation.rate * g.evaluation.substeps);
      for (std::size_t l = 0; l < kLanes; ++l) {
        const StepCoefficients q =
            nigam_jennings(o.periods_s[g.period_index[l]], o.damping, step_s);
        g.k.a11[l] = q.a11;
        g.k.a12[l] = q.a12;
        g.k.a21[l] = q.a21;
        g.k.a22[l] = q.a22;
        g.k.b11[l] = q.b11;
        g.k.b12[l] = q.b12;
        g.k.b21[l] = q.b21;
        g.k.b22[l] = q.b22;
      }
      groups.push_back(g);
    }
    series.resize(o.n_comp * rates.size());
    if (o.rotd) {
      whole_storage.reset(std::aligned_alloc(64, 2 * kChunk * sizeof(vd)));
      if (!whole_storage) throw std::bad_alloc();
    }
  }

  void load(std::span<const double* const> records) {
    for (std::size_t c = 0; c < o.n_comp; ++c) {
      transforms.load(std::span<const double>(records[c], o.n_time));
      for (std::size_t r = 0; r < rates.size(); ++r)
        transforms.resample(rates[r], series[c * rates.size() + r]);
    }
  }

  // Runs one group over the whole record; with `store`, `on_block(points, count)` sees each
  // block of stored displacements, written in turn into the chunk buffer. The final state
  // holds the peaks.
  std::array<const double*, 3> inputs(const Group& g) const {
    std::array<const double*, 3> input{};
    for (std::size_t c = 0; c < o.n_comp; ++c)
      input[c] = series[c * rates.size() + g.rate_index].data();
    return input;
  }

  std::size_t points(const Group& g) const {
    return g.evaluation.substeps * g.evaluation.rate * (o.n_time - 1);
  }

  template <class OnBlock>
  void run_group(const Group& g, bool store, GroupState& s, OnBlock&& on_block) {
    s = GroupState{};
    const std::size_t substeps = g.evaluation.substeps;
    const std::size_t total = points(g);
    const auto input = inputs(g);
    for (std::size_t first = 0; first < total; first += kBlock) {
      const std::size_t count = std::min(kBlock, total - first);
      vd* out = store ? whole() + 2 * (first % kChunk) : block;
      kernels::table().advance(static_cast<int>(o.n_comp), store, g.k, s, input.data(), first,
                               count, substeps, out);
      if (store) on_block(out, count);
    }
  }

  // Computes the horizontals' points [first, end) of a group again from state `s` (at `first`)
  // and prunes them, in blocks (those within P's inscribed circle in every lane skipped).
  void replay(const Group& g, GroupState s, std::size_t first, std::size_t end) {
    const auto input = inputs(g);
    for (; first < end; first += kBlock) {
      const std::size_t count = std::min(kBlock, end - first);
      kernels::table().advance(2, true, g.k, s, input.data(), first, count, g.evaluation.substeps,
                               block);
      if (beyond(s.reach, g.used))
        prune_block(block, count, g.used);
      else
        skip_block(block, count, g.used);
    }
  }

  // Whether a block of largest squared radii `r2` reaches beyond P's inscribed circle in a lane.
  bool beyond(const vd& r2, std::size_t used) const {
    for (std::size_t l = 0; l < used; ++l)
      if (!(r2[l] < lanes[l].inner2)) return true;
    return false;
  }

  void prune_block(const vd* block, std::size_t count, std::size_t used) {
    Polygons& p = buffers->polygons;
    for (std::size_t l = 0; l < kLanes; ++l) {
      const Lane& lane = lanes[l];
      const bool real = l < used && lane.polygon;
      for (int j = 0; j < kTracked; ++j) {
        p.ex[j][l] = real ? lane.ex[j] : 0.0;
        p.ey[j][l] = real ? lane.ey[j] : 0.0;
        // Without a polygon every point counts as outside (distance 0 − (−1) > 0) in a real
        // lane, none in a padding lane (inner2 = ∞).
        p.k[j][l] = real ? lane.k[j] : -1.0;
      }
      p.inner2[l] = l < used ? lane.inner2 : INFINITY;
    }
    kernels::table().flag(block, p, count, masks.data());
    for (std::size_t l = 0; l < used; ++l) {
      Lane& lane = lanes[l];
      // The first point of this block follows those kept at the end of the last one.
      const Point first{block[0][l], block[1][l]};
      for (std::uint32_t i : lane.awaiting) lane.kept[i].after = first;
      lane.awaiting.clear();
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (masks[i] == 0) continue;
      for (std::size_t l = 0; l < used; ++l) {
        if (!(masks[i] >> l & 1u)) continue;
        Lane& lane = lanes[l];
        const Point q{block[2 * i][l], block[2 * i + 1][l]};
        const Point prior = i > 0 ? Point{block[2 * i - 2][l], block[2 * i - 1][l]} : lane.last;
        // Until the next block supplies it, the following point is unknown (NaN): a peak at
        // the record's last point is taken as it is, not extrapolated.
        const Point next =
            i + 1 < count ? Point{block[2 * i + 2][l], block[2 * i + 3][l]} : Point{NAN, NAN};
        if (i + 1 == count) lane.awaiting.push_back(static_cast<std::uint32_t>(lane.kept.size()));
        lane.kept.push_back({prior, q, next});
      }
    }
    for (std::size_t l = 0; l < used; ++l) {
      Lane& lane = lanes[l];
      lane.last = {block[2 * count - 2][l], block[2 * count - 1][l]};
    }
  }

  // Passes over a block none of whose points is kept: it only supplies neighbours.
  void skip_block(const vd* block, std::size_t count, std::size_t used) {
    for (std::size_t l = 0; l < used; ++l) {
      Lane& lane = lanes[l];
      const Point first{block[0][l], block[1][l]};
      for (std::uint32_t i : lane.awaiting) lane.kept[i].after = first;
      lane.awaiting.clear();
      lane.last = {block[2 * count - 2][l], block[2 * count - 1][l]};
    }
  }

  // RotD50 and RotD100 of a lane, and the peaks at 0° (component 0) and 90° (component 1).
  void rotd(Lane& lane, double& p50, double& p100, double& along0, double& along90) {
    lane.awaiting.clear();  // the last point of the record has no successor: it stays NaN
    lane.compact();         // points kept before P reached its final size
    scratch.resize(lane.kept.size());
    order.resize(lane.kept.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
      scratch[i] = lane.kept[i].at;
      order[i] = i;
    }
    convex_hull(scratch, order, hull);
    std::array<double, kAngles> peak{};
    if (hull.empty()) {
      along0 = along90 = p50 = p100 = 0.0;
      return;
    }
    // The support point of direction θ moves counter-clockwise round the hull as θ grows, so
    // one walk round it (rotating calipers) gives the extreme at every angle and its mirror.
    const std::size_t n = hull.size();
    auto along = [&](std::size_t i, double c, double s) {
      const Point& q = scratch[hull[i]];
      return q.x * c + q.y * s;
    };
    std::size_t at = 0;
    for (std::size_t i = 1; i < n; ++i)
      if (along(i, 1.0, 0.0) > along(at, 1.0, 0.0)) at = i;
    std::array<double, 2 * kAngles> extreme;
    std::array<std::uint32_t, 2 * kAngles> vertex;
    for (int a = 0; a < 2 * kAngles; ++a) {
      const double sign = a < kAngles ? 1.0 : -1.0;
      const double c = sign * directions.cos[a % kAngles], s = sign * directions.sin[a % kAngles];
      for (std::size_t moves = 0; moves < n; ++moves) {
        const std::size_t next = at + 1 == n ? 0 : at + 1;
        if (!(along(next, c, s) > along(at, c, s))) break;
        at = next;
      }
      extreme[a] = along(at, c, s);
      vertex[a] = hull[at];
    }
    for (int a = 0; a < kAngles; ++a) {
      // |p·d| peaks where p·d or its mirror −p·d does.
      const bool mirror = extreme[a + kAngles] > extreme[a];
      const double sign = mirror ? -1.0 : 1.0;
      const double c = sign * directions.cos[a], s = sign * directions.sin[a];
      const Candidate& k = lane.kept[vertex[mirror ? a + kAngles : a]];
      peak[a] = parabola_peak(k.before.x * c + k.before.y * s, k.at.x * c + k.at.y * s,
                              k.after.x * c + k.after.y * s);
    }
    along0 = peak[0];
    along90 = peak[90];
    // The median of an even count: the smallest of the upper half and the largest of the lower.
    const auto middle = peak.begin() + kAngles / 2;
    std::ranges::nth_element(peak, middle);
    p50 = 0.5 * (*std::ranges::max_element(peak.begin(), middle) + *middle);
    p100 = *std::ranges::max_element(middle, peak.end());
  }
};

Spectra::Spectra(SpectraOptions options) : impl_(new Impl(std::move(options))) {}
Spectra::~Spectra() { delete impl_; }

void Spectra::run(std::span<const double* const> records, std::span<double> psa,
                  std::span<double> rotd50, std::span<double> rotd100) {
  Impl& m = *impl_;
  const std::size_t n_period = m.o.periods_s.size();
  m.load(records);
  const bool store = m.o.rotd;
  double cos_j[kTracked], sin_j[kTracked];
  for (int j = 0; j < kTracked; ++j) {
    cos_j[j] = m.directions.cos[j * kAngles / kTracked];
    sin_j[j] = m.directions.sin[j * kAngles / kTracked];
  }
  for (const Group& g : m.groups) {
    GroupState s;
    for (Lane& lane : m.lanes) lane.reset();
    if (store) {
      // Extremes from a point every 1/16 of the shortest cycle the response holds at most (they
      // only need to lie on the trajectory, not to be its extremes).
      auto& t = m.track;
      *t = Track{};
      const double step_s =
          m.o.dt_s / static_cast<double>(g.evaluation.rate * g.evaluation.substeps);
      const double longest_s =
          shortest_content_s(m.o.periods_s[g.period_index[g.used - 1]], m.o.dt_s);
      const std::size_t stride =
          std::max<std::size_t>(1, static_cast<std::size_t>(longest_s / (16.0 * step_s)));
      // A chunk's points widen P before they are pruned against it: P then holds the chunk's
      // own extremes, so few of its points lie outside. While a lane's P has no area (the
      // record's quiet start: a trajectory of rounding-level ringing, nearly a line), pruning
      // waits: the chunks are only tracked, and once every P has area they are computed again
      // from the state saved at their start and pruned against it.
      // A block whose points all lie within P's inscribed circle in every lane can neither widen
      // P nor hold a point outside it (P only grows): it is neither tracked nor pruned.
      vd* reach = m.buffers->reach;
      std::size_t held = 0, chunk_first = 0, waiting_first = 0;
      bool waiting = false;
      GroupState chunk_start{}, waiting_start{};
      auto prune_chunk = [&](bool last) {
        const std::size_t n_block = (held + kBlock - 1) / kBlock;
        vd& inner2 = m.buffers->polygons.inner2;
        for (std::size_t l = 0; l < kLanes; ++l)
          inner2[l] = l < g.used ? m.lanes[l].inner2 : INFINITY;
        for (std::size_t b = 0; b < n_block; ++b) {
          const std::size_t first = b * kBlock, count = std::min(kBlock, held - first);
          if (m.beyond(reach[b], g.used))
            kernels::table().track(m.whole() + 2 * first, count, stride, cos_j, sin_j, inner2, *t);
        }
        bool settled = true;
        for (std::size_t l = 0; l < g.used; ++l) {
          Lane& lane = m.lanes[l];
          const double before = lane.inner2;
          for (int j = 0; j < kTracked; ++j) lane.extreme[j] = {t->x[j][l], t->y[j][l]};
          lane.update_polygon();
          settled &= lane.polygon && !(lane.inner2 > kGrowth2 * before);
        }
        if (!settled && !last) {
          if (!waiting) {
            waiting = true;
            waiting_first = chunk_first;
            waiting_start = chunk_start;
          }
        } else {
          if (waiting) m.replay(g, waiting_start, waiting_first, chunk_first);
          waiting = false;
          for (std::size_t b = 0; b < n_block; ++b) {
            const std::size_t first = b * kBlock, count = std::min(kBlock, held - first);
            if (m.beyond(reach[b], g.used))
              m.prune_block(m.whole() + 2 * first, count, g.used);
            else
              m.skip_block(m.whole() + 2 * first, count, g.used);
          }
        }
        chunk_start = s;
        chunk_first += held;
        held = 0;
      };
      m.run_group(g, true, s, [&](const vd*, std::size_t count) {
        reach[held / kBlock] = s.reach;
        held += count;
        if (held == kChunk) prune_chunk(chunk_first + held == m.points(g));
      });
      if (held > 0) prune_chunk(true);
    } else {
      m.run_group(g, false, s, [](const vd*, std::size_t) {});
    }
    for (std::size_t l = 0; l < g.used; ++l) {
      const std::size_t p = g.period_index[l];
      const double w = 2.0 * std::numbers::pi / m.o.periods_s[p];
      for (std::size_t c = store ? 2 : 0; c < m.o.n_comp; ++c) {
        // A peak at the very last point has no neighbour after it: no parabola then.
        const double after = s.pending[c][l] != 0 ? NAN : s.after[c][l];
        psa[c * n_period + p] = w * w * parabola_peak(s.before[c][l], s.peak[c][l], after);
      }
      if (store) {
        double p50, p100, along0, along90;
        m.rotd(m.lanes[l], p50, p100, along0, along90);
        rotd50[p] = w * w * p50;
        rotd100[p] = w * w * p100;
        psa[p] = w * w * along0;
        psa[n_period + p] = w * w * along90;
      }
    }
  }
}

double Spectra::trajectory(std::span<const double* const> records, std::size_t period_index,
                           std::vector<std::vector<double>>& out) {
  Impl& m = *impl_;
  m.load(records);
  const Group* found = nullptr;
  std::size_t lane = 0;
  for (const Group& g : m.groups)
    for (std::size_t l = 0; l < g.used; ++l)
      if (g.period_index[l] == period_index) {
        found = &g;
        lane = l;
      }
  const Group& g = *found;
  out.assign(2, std::vector<double>(1, 0.0));  // at rest at the first point
  GroupState s;
  m.run_group(g, true, s, [&](const vd* points, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      out[0].push_back(points[2 * i][lane]);
      out[1].push_back(points[2 * i + 1][lane]);
    }
  });
  return m.o.dt_s / static_cast<double>(g.evaluation.rate * g.evaluation.substeps);
}

}  // namespace velmora::measures
