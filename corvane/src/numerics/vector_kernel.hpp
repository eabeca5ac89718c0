#pragma once
// The one spelling of a vectorised loop: a function built once per instruction set and chosen
// when the library is loaded, for the widest set the processor has. Such loops are
// element-wise, with no contraction into fused multiply-adds (the build forbids it), so every
// build rounds exactly alike and the choice changes only the speed.
//
// CORVANE_SINGLE_ISA builds the default version alone. ThreadSanitizer needs it: the chooser
// of a multi-version function runs while the program is being relocated, before the sanitizer's
// runtime exists, and an instrumented function entry there crashes at start-up.

#if defined(CORVANE_SINGLE_ISA)
#define CORVANE_VECTOR_KERNEL
#else
#define CORVANE_VECTOR_KERNEL [[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]]
#endif
