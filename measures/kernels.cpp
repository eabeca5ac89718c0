// The vectorised loops built for the baseline instruction set, and the run-time choice.
#define KERNELS_NAMESPACE baseline
#include "kernels.inc"

namespace velmora::measures::kernels {

const Table& table_baseline() { return baseline::get(); }

const Table& table() {
  static const Table& chosen = __builtin_cpu_supports("x86-64-v4")   ? table_v4()
                               : __builtin_cpu_supports("x86-64-v3") ? table_v3()
                                                                     : table_baseline();
  return chosen;
}

}  // namespace velmora::measures::kernels
