#include "corvane/model/config.hpp"

namespace corvane {

std::optional<PathDurationModel> PathDurationModel::from_deck(std::int32_t code) {
  if (code <= 0) return PathDurationModel::Kestrel2010;
  switch (code) {
    case 1:
      return PathDurationModel::Wus;
    case 2:
      return PathDurationModel::Ena;
    case 11:
      return PathDurationModel::Bt2014Wus;
    case 12:
      return PathDurationModel::Bt2015Ena;
    default:
      return std::nullopt;
  }
}

}  // namespace corvane
