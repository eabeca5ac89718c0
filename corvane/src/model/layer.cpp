#include "corvane/model/layer.hpp"

#include <string>

#include "corvane/numerics/check.hpp"

namespace corvane {

std::uint64_t layer_holding(std::span<const Layer> vmod, double depth_km) {
  check(!vmod.empty(), [] { return std::string("velocity model has no layers to hold a source"); });
  for (std::size_t k = 0; k < vmod.size(); ++k)
    if (vmod[k].depth_km >= depth_km) return k;
  return vmod.size() - 1;
}

}  // namespace corvane
