// Linked into the extension modules of a wheel only (CMake option VELMORA_BUNDLE), so that
// modules built against a new C library load on older ones. The oldest C library a module
// accepts is the newest symbol version it references, and the build environment's C library has
// given new versions to functions whose previous versions still exist and compute the same
// results. Every definition here is hidden, and bindings/exports.map and measures/exports.map
// keep only the init functions, so each one serves the whole module - the core, the static FFTW
// and GeographicLib archives and the static C++ runtime - and nothing outside it.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#define VELMORA_HIDDEN __attribute__((visibility("hidden")))

// Defines NAME to call TARGET@VERSION of the C library.
#define VELMORA_PREVIOUS(name, target, version, ret, params, args)     \
  extern "C" ret velmora_previous_##name params;                       \
  __asm__(".symver velmora_previous_" #name ", " #target "@" version); \
  extern "C" VELMORA_HIDDEN ret name params { return velmora_previous_##name args; }

// The first symbol version of x86-64, which nearly all of the C and math libraries carry.
#define VELMORA_GLIBC_2_2_5 "GLIBC_2.2.5"
// lgammaf with signgam as ISO C has it (glibc 2.23).
#define VELMORA_GLIBC_2_23 "GLIBC_2.23"

// Math functions whose new versions only drop the System V error-handling wrapper of the
// previous ones: the same value for every argument and errno set the same way. New versions:
// hypot, hypotf glibc 2.35; fmod, fmodf 2.38; exp10 2.39; the rest 2.43.
#define VELMORA_F1(name) VELMORA_PREVIOUS(name, name, VELMORA_GLIBC_2_2_5, float, (float x), (x))
#define VELMORA_F2(name) \
  VELMORA_PREVIOUS(name, name, VELMORA_GLIBC_2_2_5, float, (float x, float y), (x, y))
#define VELMORA_D1(name) VELMORA_PREVIOUS(name, name, VELMORA_GLIBC_2_2_5, double, (double x), (x))
#define VELMORA_D2(name) \
  VELMORA_PREVIOUS(name, name, VELMORA_GLIBC_2_2_5, double, (double x, double y), (x, y))
#define VELMORA_NF(name) \
  VELMORA_PREVIOUS(name, name, VELMORA_GLIBC_2_2_5, float, (int n, float x), (n, x))

VELMORA_F1(acosf)
VELMORA_F1(acoshf)
VELMORA_F1(asinf)
VELMORA_F1(atanhf)
VELMORA_F1(coshf)
VELMORA_F1(j0f)
VELMORA_F1(j1f)
VELMORA_F1(log10f)
VELMORA_F1(sinhf)
VELMORA_F1(sqrtf)
VELMORA_F1(tgammaf)
VELMORA_F1(y0f)
VELMORA_F1(y1f)
VELMORA_F2(atan2f)
VELMORA_F2(fmodf)
VELMORA_F2(hypotf)
VELMORA_F2(remainderf)
VELMORA_D1(exp10)
VELMORA_D2(fmod)
VELMORA_D2(hypot)
VELMORA_D2(remainder)
VELMORA_NF(jnf)
VELMORA_NF(ynf)
VELMORA_PREVIOUS(lgammaf, lgammaf, VELMORA_GLIBC_2_23, float, (float x), (x))

// The C23 forms of strtol and strtoul (glibc 2.38; the headers choose them in C++) differ only
// in also reading a "0b" prefix in base 0 or 2. The core and the C++ runtime read decimal
// numbers.
VELMORA_PREVIOUS(__isoc23_strtol, strtol, VELMORA_GLIBC_2_2_5, long,
                 (const char* s, char** end, int base), (s, end, base))
VELMORA_PREVIOUS(__isoc23_strtoul, strtoul, VELMORA_GLIBC_2_2_5, unsigned long,
                 (const char* s, char** end, int base), (s, end, base))

// std::random_device draws from arc4random (glibc 2.36) where the C library has it; the same
// kernel source through getrandom (glibc 2.25). Requests of up to 256 bytes are never cut
// short once the kernel's pool is ready (getrandom(2)); a signal before that is retried.
extern "C" VELMORA_HIDDEN std::uint32_t arc4random() noexcept {
  std::uint32_t value = 0;
  while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    if (errno != EINTR) {
      std::abort();
    }
  }
  return value;
}

// The static archives were compiled as position-independent executables, which read this
// C library variable (glibc 2.32) at a fixed offset, something a shared module cannot do; they
// read this copy instead. Zero says "maybe more than one thread", the answer that is always
// right: reference counts then always use atomic operations.
extern "C" VELMORA_HIDDEN char __libc_single_threaded = 0;
