#pragma once
// The vectorised inner loops of the response spectra, built once per instruction set
// (kernels_*.cpp) and chosen at run time. Only plain types here: every function lives in the
// per-instruction-set files, so no inline code compiled for one set can stand in for another.

#include <cstddef>
#include <cstdint>

namespace velmora::measures::kernels {

constexpr std::size_t kLanes = 8;  // periods per vector
constexpr int kTracked = 8;        // tracked directions 0°, 22.5°, …, 157.5°

// Aligned explicitly: in the baseline build a vector type's alignment is capped below its size,
// while the wider clones store it with aligned instructions.
using vd = double __attribute__((vector_size(kLanes * sizeof(double)), aligned(64)));
using vi = long __attribute__((vector_size(kLanes * sizeof(long)), aligned(64)));

// Per-lane coefficients of a group's step.
struct alignas(64) GroupCoefficients {
  vd a11, a12, a21, a22, b11, b12, b21, b22;
};

// Oscillator state per component, and the largest |u| with its neighbours on the grid.
struct alignas(64) GroupState {
  vd u[3], v[3];
  vd peak[3], before[3], after[3], last[3];
  vi pending[3];  // all ones where the point after the peak is still to come
  vd reach;       // with `store`: the largest x² + y² of the points the last call stored
};

// Lanes' polygons P, a vector per edge (see oscillator.cpp).
struct alignas(64) Polygons {
  vd ex[kTracked], ey[kTracked], k[kTracked], inner2;
};

// Each lane's extreme points along the tracked directions (mirrored to the positive side).
struct alignas(64) Track {
  vd best[kTracked], x[kTracked], y[kTracked];
};

struct Table {
  // Advances every lane of a group by `count` substeps from point `first`: x[c] holds component
  // c's input samples, each sample step cut into `substeps` with the input linear between
  // samples. With `store`, the displacements of components 0 and 1 after substep i go to
  // out[2i] and out[2i + 1], their largest x² + y² to s.reach, and only further components
  // track their peak.
  void (*advance)(int n_comp, bool store, const GroupCoefficients& k, GroupState& s,
                  const double* const* x, std::size_t first, std::size_t count,
                  std::size_t substeps, vd* out);
  // masks[i] bit l: lane l's point after substep i lies outside that lane's polygon.
  void (*flag)(const vd* block, const Polygons& p, std::size_t count, std::uint8_t* masks);
  // Updates `t` with every stride-th stored point of a block that lies beyond `inner2` (a
  // squared radius no larger than any of t's extremes along the tracked directions).
  void (*track)(const vd* block, std::size_t count, std::size_t stride, const double* cos_j,
                const double* sin_j, const vd& inner2, Track& t);
};

// The table for the widest instruction set this processor has.
const Table& table();

// Per instruction set (kernels_v4.cpp: x86-64-v4, kernels_v3.cpp: x86-64-v3, kernels.cpp).
const Table& table_v4();
const Table& table_v3();
const Table& table_baseline();

}  // namespace velmora::measures::kernels
