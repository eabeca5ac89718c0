#pragma once
// The fixed numbers of the simulation, each with its unit and, where it is a published value,
// its source. Every value is the single-precision number the records are computed with;
// changing one changes the records.
//
// Sources cited:
//   [B03]  D. M. Boore (2003). Simulation of ground motion using the stochastic method.
//          Pure and Applied Geophysics 160, 635-676.
//   [SH74] G. R. Saragoni and G. C. Hart (1974). Simulation of artificial earthquakes.
//          Earthquake Engineering and Structural Dynamics 2, 249-267.
//   [BT14] D. M. Boore and E. M. Thompson (2014). Path durations for use in the
//          stochastic-method simulation of ground motions. Bulletin of the Seismological
//          Society of America 104, 2541-2552.
//   [BT15] D. M. Boore and E. M. Thompson (2015). Revisions to some parameters used in
//          stochastic-method simulations of ground motion. Bulletin of the Seismological
//          Society of America 105, 1029-1041.
// Values without a source are the method's own choices; their names say what they do.

#include <cstdint>

namespace corvane {

// ---- Angles and units ---------------------------------------------------------------------

inline constexpr float kPi = 3.1415927f;           // π rounded to f32
inline constexpr float kHalfPi = 1.5707964f;       // π/2 rounded to f32
inline constexpr float kTwoPi = 6.2831855f;        // 2π rounded to f32
inline constexpr float kFourPi = 12.566371f;       // 4π rounded to f32
inline constexpr float kRadPerDeg = 0.017453292f;  // π/180 rounded to f32

// Two conversions from degrees are in use and round differently; each call site keeps the one
// its records were made with.
// deg × (π/180 in f32): one rounding. Segment angles, azimuths, the hypocentre depth.
constexpr float radians(float deg) { return deg * kRadPerDeg; }
// (deg × π) / 180: two roundings. The placement of subfault centres.
constexpr float radians_via_pi(float deg) { return (deg * kPi) / 180.0f; }

inline constexpr float kCmPerKm = 100000.0f;

// ---- Source -------------------------------------------------------------------------------

// Subfaults whose moment weight is below this carry no moment. Two questions are asked of it:
// whether a raw weight counts toward the normalisation (strictly above; NaN does not) and
// whether a normalised weight is synthesised (not below; NaN is). See counts_toward_moment and
// is_synthesised.
inline constexpr float kMomentWeightThreshold = 0.001f;  // dimensionless
constexpr bool counts_toward_moment(float raw_weight) {
  return raw_weight > kMomentWeightThreshold;
}
constexpr bool is_synthesised(float normalised_weight) {
  return !(normalised_weight < kMomentWeightThreshold);
}

// Unit conversions of the moment: (km/s)² g/cm³ km² cm of slip to dyn cm, and bar km³ to dyn cm.
inline constexpr float kDynCmPerRigidityAreaSlip = 1e20f;
inline constexpr float kDynCmPerBarKm3 = 1e21f;

// Depth taper of the rupture velocity (km): ramps over [5, 8] km and over [d, d + 5] km, d the
// deepest hypocentre but at least 15 km.
inline constexpr float kShallowTaperTopKm = 5.0f;
inline constexpr float kShallowTaperBaseKm = 8.0f;
inline constexpr float kDeepTaperTopMinKm = 15.0f;
inline constexpr float kDeepTaperWidthKm = 5.0f;
// Upper bound of the randomly perturbed rupture-velocity factor.
inline constexpr float kMaxRuptureVelocityFactor = 1.4f;

// ---- Time windows -------------------------------------------------------------------------

// Saragoni-Hart window [SH74] as used by the stochastic method [B03]: the envelope peaks at
// ε = 0.2 of the window and is down to η = 0.05 of its peak at the window's end.
inline constexpr float kWindowPeakFraction = 0.2f;
inline constexpr float kWindowEndFraction = 0.05f;
// The window lasts this many times the source plus path duration, so that the envelope's tail
// (down to η of its peak) is held.
inline constexpr float kWindowStretch = 2.12f;

// ---- Path ---------------------------------------------------------------------------------

// The straight ray (code 0) is not traced through the layers: its attenuation uses one
// path-average quality factor, and its window opens when a wave at the apparent velocity
// 3.7/0.7 km/s would arrive, i.e. after (slant × 0.7) / 3.7 s, rounded in that order.
inline constexpr float kStraightRayQuality = 150.0f;
inline constexpr float kStraightRayStartFactor = 0.7f;
inline constexpr float kStraightRayStartVelocityKmS = 3.7f;
constexpr float straight_ray_start_s(float slant_km) {
  return (slant_km * kStraightRayStartFactor) / kStraightRayStartVelocityKmS;
}

// ---- Spectrum -----------------------------------------------------------------------------

// The constant factor of the point-source spectrum, R V F / (4π ρ β³) [B03, eq. 3]: average
// radiation pattern R = 0.63, partition onto a horizontal component V = 0.71 (≈ 1/√2) and
// free-surface amplification F = 2; 0.63 × 0.71 × 2 = 0.8946.
inline constexpr float kRadiationPartitionFreeSurface = 0.8946f;
// The same factor of a P arrival, R V F / (4π ρ α³): the average P radiation coefficient over
// the focal sphere R = 0.52 [Boore and Boatwright 1984] (the root mean square of the P
// pattern, √(4/15) = 0.516), no partition (V = 1: a P wave has one polarisation, projected
// onto the components by the free-surface displacement) and F = 2; 0.52 × 2 = 1.04.
inline constexpr float kPRadiationFreeSurface = 1.04f;
// Amplitude constant of the return to the time domain, besides the 1/N of the inverse
// transform (f32 0.447299987). The method's own calibration; no published source.
inline constexpr float kInverseAmplitudeConstant = 0.4473f;
// The vertical component is synthesised up to this frequency at most (Hz).
inline constexpr float kVerticalFmaxCapHz = 15.0f;
// Samples of the conical radiation statistic per component.
inline constexpr std::uint64_t kConicalSampleCount = 1000;

}  // namespace corvane
