#include "corvane/model/inputs.hpp"

#include <cmath>
#include <format>
#include <utility>

#include "corvane/constants.hpp"
#include "corvane/numerics/format.hpp"

namespace corvane {

Segment Segment::make(float fault_lon_deg, float fault_lat_deg, std::uint64_t along_strike_count,
                      std::uint64_t down_dip_count, float subfault_length_km,
                      float subfault_width_km, float strike_deg, float dip_deg, float rake_deg,
                      float top_depth_km, float hypocentre_along_strike_km,
                      float hypocentre_down_dip_km, std::vector<Subfault> subfaults) {
  const std::uint64_t cells = checked_mul(along_strike_count, down_dip_count, "subfault grid size");
  check(subfaults.size() == cells, [&] {
    return std::format("subfault grid holds {} entries, expected {}x{}", subfaults.size(),
                       along_strike_count, down_dip_count);
  });
  const float offset_km = (static_cast<float>(along_strike_count) * 0.5f) * subfault_length_km;
  return Segment{fault_lon_deg,
                 fault_lat_deg,
                 along_strike_count,
                 down_dip_count,
                 subfault_length_km,
                 subfault_width_km,
                 strike_deg,
                 dip_deg,
                 rake_deg,
                 top_depth_km,
                 hypocentre_along_strike_km,
                 hypocentre_down_dip_km,
                 offset_km,
                 std::move(subfaults)};
}

std::uint64_t Segment::grid_index(std::uint64_t i, std::uint64_t j) const {
  // Unsigned wrap-around makes i = 0 or j = 0 fail the same bound.
  check(i - 1 < along_strike_count && j - 1 < down_dip_count, [&] {
    return std::format("subfault ({},{}) is outside the {}x{} grid", i, j, along_strike_count,
                       down_dip_count);
  });
  return checked_add(checked_mul(j - 1, along_strike_count, "subfault grid index"), i - 1,
                     "subfault grid index");
}

const Subfault& Segment::at(std::uint64_t i, std::uint64_t j) const {
  const std::uint64_t position = grid_index(i, j);
  check(position < subfaults.size(), [&] {
    return std::format("subfault ({},{}) maps to position {}, beyond the {} stored subfaults", i, j,
                       position, subfaults.size());
  });
  return subfaults[position];
}

void Segment::check_row_length() const {
  check(along_strike_count != 0,
        [] { return std::string("a segment with no subfaults along strike has no depth rows"); });
}

StochModel StochModel::make(std::vector<Segment> segments) {
  std::uint64_t count = 0;
  float area_km2 = 0.0f;
  float deepest_km = 0.0f;
  for (const Segment& s : segments) {
    count =
        checked_add(count, checked_mul(s.along_strike_count, s.down_dip_count, "subfault count"),
                    "subfault count");
    area_km2 += ((static_cast<float>(s.along_strike_count) * s.subfault_length_km) *
                 static_cast<float>(s.down_dip_count)) *
                s.subfault_width_km;
    const float hypocentre_km =
        std::sin(radians(s.dip_deg)) * s.hypocentre_down_dip_km + s.top_depth_km;
    // An ordered comparison: a NaN depth never replaces the deepest one.
    if (hypocentre_km > deepest_km) deepest_km = hypocentre_km;
  }
  return StochModel{std::move(segments), count, area_km2, deepest_km};
}

std::string ModelError::message() const {
  switch (kind) {
    case Kind::NoLayers:
      return "velocity model has no layers";
    case Kind::MohoAtFirstLayer:
      return std::format(
          "the first layer already reaches vs_moho = {} km/s, so there is no model above the "
          "Moho to simulate",
          format_number(vs_moho_km_s));
  }
  std::unreachable();
}

std::expected<std::vector<InputLayer>, ModelError> build_velocity_model(
    std::span<const InputLayer> layers, double vs_moho_km_s) {
  if (layers.empty()) return std::unexpected(ModelError::no_layers());
  if (layers[0].vsh_km_s >= vs_moho_km_s)
    return std::unexpected(ModelError::moho_at_first_layer(vs_moho_km_s));

  std::vector<InputLayer> out;
  out.reserve(layers.size());
  out.push_back(layers[0]);
  out[0].depth_km = layers[0].thickness_km;
  for (std::size_t k = 1; k < layers.size(); ++k) {
    InputLayer layer = layers[k];
    const float above_km = out.back().depth_km;
    if (layer.vsh_km_s >= vs_moho_km_s) {
      // The half-space below the Moho: its base is the Moho itself, and the rest is dropped.
      layer.depth_km = above_km;
      layer.thickness_km = 0.0f;
      out.push_back(layer);
      return out;
    }
    layer.depth_km = above_km + layer.thickness_km;
    out.push_back(layer);
  }
  // No layer reached the Moho velocity: the last one becomes the half-space but keeps its depth.
  out.back().thickness_km = 0.0f;
  return out;
}

std::vector<InputLayer> insert_air_layer(std::vector<InputLayer> vmod_in) {
  check(!vmod_in.empty(),
        [] { return std::string("velocity model has no layers to put the air layer on"); });
  const InputLayer& first = vmod_in.front();
  if (first.depth_km > 0.001f && first.vp_km_s > 0.01) {
    // The receiver sits at the base of layer 0; a thin near-vacuum layer puts it at the surface.
    const InputLayer air{0.0001f,
                         0.0001f,
                         static_cast<double>(0.001f),
                         static_cast<double>(0.0005f),
                         static_cast<double>(0.001f),
                         first.quality_factor_p,
                         first.quality_factor_s};
    vmod_in.insert(vmod_in.begin(), air);
  }
  return vmod_in;
}

}  // namespace corvane
