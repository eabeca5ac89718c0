#pragma once
// The scalars every station run of a Simulator reads.

#include <cstdint>

namespace corvane {

struct RunScalars {
  float dt;
  float fmax_hz;
  float window_peak_fraction;
  float window_end_fraction;
  float corner_const;
  float corner_alpha;
  float rupture_velocity_sigma;
  float avg_subfault_km;
  std::uint64_t conical_sample_count;
  std::uint64_t site_table_len;
  std::uint64_t ndata;
  float max_shear_velocity_km_s;
};

}  // namespace corvane
