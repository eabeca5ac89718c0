#pragma once
// Intensity-measure kernels of one station's record (no Python here). Acceleration is in cm/s²,
// time steps in s; every kernel works in double precision on records widened by the caller.

#include <cstddef>
#include <span>
#include <vector>

namespace velmora::measures {

// ---- ground_motion.cpp ------------------------------------------------------------------------

struct GroundMotion {
  double pga_cm_s2;
  double pgv_cm_s;
  double pgd_cm;
  double arias_m_s;
  double d5_75_s;
  double d5_95_s;
  double cav_cm_s;
};

// Velocity and displacement by the trapezoidal rule from rest, each followed by the removal of
// its least-squares quadratic in time (the baseline correction). `velocity_cm_s` and
// `displacement_cm` have the length of `acceleration_cm_s2`.
void integrate(std::span<const double> acceleration_cm_s2, double dt_s,
               std::span<double> velocity_cm_s, std::span<double> displacement_cm);

// Every scalar measure of one component. `scratch` is resized as needed.
GroundMotion ground_motion(std::span<const double> acceleration_cm_s2, double dt_s,
                           std::vector<double>& scratch);

// ---- transforms.cpp ---------------------------------------------------------------------------

// A real-to-complex transform of one length and its band-limited resamplings; plans are made
// under one process-wide planner lock and owned by the object (one per calling thread).
class Transforms {
 public:
  Transforms();
  ~Transforms();
  Transforms(const Transforms&) = delete;
  Transforms& operator=(const Transforms&) = delete;

  // The Fourier amplitude spectrum dt·|DFT| of `record` (n samples, no padding): n/2 + 1 bins
  // at k/(n·dt) Hz, in cm/s.
  void amplitude_spectrum(std::span<const double> record_cm_s2, double dt_s,
                          std::span<double> out_cm_s);

  // Takes `record` (n samples at dt) for the resamplings that follow.
  void load(std::span<const double> record_cm_s2);

  // The band-limited (Whittaker–Shannon) interpolation of the loaded record at `rate` times its
  // sampling (rate a power of two), pre-compensated for linear interpolation between the new
  // samples: in band every frequency f is divided by sinc²(f·dt/rate), the transfer function
  // of piecewise-linear interpolation, so that the piecewise-linear function through `out`
  // carries the record's band-limited spectrum. The record is zero-padded so the transform
  // does not wrap. `out` receives rate·(n − 1) + 1 samples.
  void resample(std::size_t rate, std::vector<double>& out);

 private:
  struct Impl;
  Impl* impl_;
};

// ---- oscillator.cpp ---------------------------------------------------------------------------

// Coefficients of the exact step of a damped single-degree-of-freedom oscillator
// ü + 2ζωu̇ + ω²u = −a(t) over a step h with a(t) linear within the step (Nigam and Jennings,
// 1969, Bull. Seismol. Soc. Am. 59(2), 909–922): (u, u̇) at the step's end is
// [a11 a12; a21 a22](u, u̇) + [b11 b12; b21 b22](a_start, a_end).
struct StepCoefficients {
  double a11, a12, a21, a22, b11, b12, b21, b22;
};
StepCoefficients nigam_jennings(double period_s, double damping, double step_s);

// How finely the response at one period is evaluated: the record is resampled at `rate` times
// its sampling and each of those steps is cut into `substeps`.
struct Evaluation {
  std::size_t rate;
  std::size_t substeps;
};
Evaluation evaluation_for(double period_s, double dt_s);

struct SpectraOptions {
  std::vector<double> periods_s;
  double damping;
  double dt_s;
  std::size_t n_time;
  std::size_t n_comp;  // 1 … 3; with `rotd`, components 0 and 1 are the two horizontals
  bool rotd;
};

// Pseudo-spectral acceleration ω²·max|u| per component, and with `rotd` the 50th and 100th
// percentiles over the rotation angles 0°, 1°, …, 179° of the peak of the rotated horizontal
// response. One object per calling thread; its buffers are reused from station to station.
class Spectra {
 public:
  explicit Spectra(SpectraOptions options);
  ~Spectra();
  Spectra(const Spectra&) = delete;
  Spectra& operator=(const Spectra&) = delete;

  // `records[c]` holds n_time samples of component c. `psa` receives [n_comp][n_period],
  // `rotd50` and `rotd100` [n_period] (ignored without `rotd`).
  void run(std::span<const double* const> records, std::span<double> psa_cm_s2,
           std::span<double> rotd50_cm_s2, std::span<double> rotd100_cm_s2);

  // The relative displacement (cm) of the two horizontals (n_comp 2 or 3) at `period_index` on
  // the evaluation grid, one row of `out` per component, and that grid's step (s).
  double trajectory(std::span<const double* const> records, std::size_t period_index,
                    std::vector<std::vector<double>>& out);

 private:
  struct Impl;
  Impl* impl_;
};

// ---- smoothing.cpp ----------------------------------------------------------------------------

// Konno and Ohmachi (1998, Bull. Seismol. Soc. Am. 88(1), 228–241) smoothing of `amplitude`
// (at `frequency_hz`, ascending, the bin at 0 Hz taking no part) at each centre frequency:
// Σ W·A / Σ W with W = [sin(b·log10(f/fc)) / (b·log10(f/fc))]⁴.
void konno_ohmachi(std::span<const double> frequency_hz, std::span<const double> amplitude,
                   std::span<const double> centre_hz, double bandwidth, std::span<double> out);

}  // namespace velmora::measures
