// The vectorised loops built for x86-64-v4 (compile options in CMakeLists.txt).
#define KERNELS_NAMESPACE v4
#include "kernels.inc"

namespace velmora::measures::kernels {
const Table& table_v4() { return v4::get(); }
}  // namespace velmora::measures::kernels
