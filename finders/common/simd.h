// What the wide search loops need to know of the compiler and the CPU, for
// GCC, Clang and MSVC alike:
//
//   SALVIK_X86_64       x86-64 intrinsics (<immintrin.h>) can be used.
//   SALVIK_SSE2         SSE2 intrinsics can be used without a check: every
//                       x86-64 CPU has them.
//   SALVIK_TARGET_AVX2  marks a function that uses AVX2 intrinsics. GCC and
//                       Clang compile them only inside such a function;
//                       MSVC compiles them anywhere, so it is empty there.
//
// An AVX2 function is only called once cpu_has_avx2() has said yes.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SALVIK_X86_64 1
#elif defined(_M_X64) && defined(_MSC_VER)
#define SALVIK_X86_64 1
#endif

#if defined(__SSE2__) || defined(SALVIK_X86_64)
#define SALVIK_SSE2 1
#endif

#if defined(__GNUC__) || defined(__clang__)
#define SALVIK_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define SALVIK_TARGET_AVX2
#endif

#ifdef SALVIK_X86_64

#ifdef _MSC_VER
#include <immintrin.h>  // _xgetbv
#include <intrin.h>     // __cpuid, __cpuidex
#endif

namespace salvik {

/// Whether this CPU runs AVX2 code, asked once.
inline bool cpu_has_avx2() {
#ifdef _MSC_VER
  // The CPU must have AVX2, and the system must save the 256-bit registers
  // on a thread switch (OSXSAVE set, XMM and YMM state enabled in XCR0).
  static const bool yes = [] {
    int regs[4];  // EAX, EBX, ECX, EDX
    __cpuid(regs, 0);
    if (regs[0] < 7) return false;
    __cpuidex(regs, 1, 0);
    const bool osxsave = (regs[2] & (1 << 27)) != 0;
    const bool avx = (regs[2] & (1 << 28)) != 0;
    if (!osxsave || !avx || (_xgetbv(0) & 0x6) != 0x6) return false;
    __cpuidex(regs, 7, 0);
    return (regs[1] & (1 << 5)) != 0;
  }();
#else
  static const bool yes = __builtin_cpu_supports("avx2");
#endif
  return yes;
}

}  // namespace salvik

#endif
