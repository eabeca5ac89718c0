// The vectorised loops built for x86-64-v3 (compile options in CMakeLists.txt).
#define KERNELS_NAMESPACE v3
#include "kernels.inc"

namespace velmora::measures::kernels {
const Table& table_v3() { return v3::get(); }
}  // namespace velmora::measures::kernels
