// The 128-bit vector operations the renderers are written in. On x86-64
// they are the processor's own SSE2; on any other processor SIMDe supplies
// the same operations under the same names, with the same results.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/sse2.h>
#endif
