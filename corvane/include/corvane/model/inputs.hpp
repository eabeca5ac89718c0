#pragma once
// Model inputs: the kinematic slip model (segments cut into grids of subfaults) and the
// operations that turn a caller's layer stack into the velocity model a run reads.
//
// Grid positions are 1-based pairs (i along strike, j down dip). A segment stores its
// subfaults depth-major: (i, j) sits at (j - 1) * along_strike_count + (i - 1), i.e. the
// row-major flattening of a (down_dip, along_strike) grid, shallowest row first.

#include <cstdint>
#include <expected>
#include <ranges>
#include <span>
#include <string>
#include <vector>

#include "corvane/model/layer.hpp"
#include "corvane/numerics/check.hpp"

namespace corvane {

// Slip of one subfault (cm).
struct Slip {
  float cm;
};

struct Subfault {
  Slip slip;
  float rise_time_s;
  float rupture_time_s;
  float stress_drop_bars;
};

// A 1-based grid position: i along strike, j down dip.
struct GridPos {
  std::uint64_t i;
  std::uint64_t j;
  friend bool operator==(GridPos, GridPos) = default;
};

// One planar fault segment. Plain value; copying copies the subfault list.
struct Segment {
  float fault_lon_deg;  // origin: the point of the top edge halfway along strike
  float fault_lat_deg;
  std::uint64_t along_strike_count;  // grid columns
  std::uint64_t down_dip_count;      // grid rows
  float subfault_length_km;
  float subfault_width_km;
  float strike_deg;
  float dip_deg;
  float rake_deg;
  float top_depth_km;
  float hypocentre_along_strike_km;
  float hypocentre_down_dip_km;
  float along_strike_offset_km;  // half the segment length: first column's leading edge to origin
  std::vector<Subfault> subfaults;  // depth-major, along_strike_count * down_dip_count entries

  // Builds a segment; `subfaults` must hold exactly along_strike_count * down_dip_count
  // entries in storage order (an internal check otherwise).
  static Segment make(float fault_lon_deg, float fault_lat_deg, std::uint64_t along_strike_count,
                      std::uint64_t down_dip_count, float subfault_length_km,
                      float subfault_width_km, float strike_deg, float dip_deg, float rake_deg,
                      float top_depth_km, float hypocentre_along_strike_km,
                      float hypocentre_down_dip_km, std::vector<Subfault> subfaults);

  std::uint64_t subfault_total() const { return subfaults.size(); }

  // Storage position of the 1-based subfault (i, j); an internal check outside the grid.
  std::uint64_t grid_index(std::uint64_t i, std::uint64_t j) const;

  const Subfault& at(std::uint64_t i, std::uint64_t j) const;

  // (i, j) pairs in storage order: j outer, i inner.
  auto depth_major() const {
    using std::views::iota;
    return std::views::cartesian_product(iota(std::uint64_t{1}, down_dip_count + 1),
                                         iota(std::uint64_t{1}, along_strike_count + 1)) |
           std::views::transform([](auto ji) {
             const auto [j, i] = ji;
             return GridPos{i, j};
           });
  }

  // (i, j) pairs column by column: i outer, j inner.
  auto strike_major() const {
    using std::views::iota;
    return std::views::cartesian_product(iota(std::uint64_t{1}, along_strike_count + 1),
                                         iota(std::uint64_t{1}, down_dip_count + 1)) |
           std::views::transform([](auto ij) {
             const auto [i, j] = ij;
             return GridPos{i, j};
           });
  }

  // The subfaults as consecutive runs of along_strike_count, one per depth row, shallowest
  // first. A zero column count is an internal check.
  auto depth_rows() const {
    check_row_length();
    return std::views::chunk(std::span<const Subfault>(subfaults),
                             static_cast<std::ptrdiff_t>(along_strike_count));
  }

 private:
  void check_row_length() const;
};

// The whole slip model with its totals.
struct StochModel {
  std::vector<Segment> segments;  // segment 0 is the reference for the dicing check
  std::uint64_t subfault_count;
  float fault_area_km2;
  float max_hypocentre_depth_km;  // never below 0

  static StochModel make(std::vector<Segment> segments);
};

// Why a layer stack cannot be made into a velocity model.
struct ModelError {
  enum class Kind : std::uint8_t { NoLayers, MohoAtFirstLayer };
  Kind kind;
  double vs_moho_km_s;  // MohoAtFirstLayer only

  static ModelError no_layers() { return {Kind::NoLayers, 0.0}; }
  static ModelError moho_at_first_layer(double vs_moho_km_s) {
    return {Kind::MohoAtFirstLayer, vs_moho_km_s};
  }
  std::string message() const;
};

// Accumulates base depths from the thicknesses and cuts the stack at the Moho: the first
// layer whose shear velocity reaches vs_moho_km_s becomes the half-space (thickness 0).
std::expected<std::vector<InputLayer>, ModelError> build_velocity_model(
    std::span<const InputLayer> layers, double vs_moho_km_s);

// Puts a thin air layer on top unless the first layer is already thin or air-like. An empty
// list is an internal check.
std::vector<InputLayer> insert_air_layer(std::vector<InputLayer> vmod_in);

}  // namespace corvane
