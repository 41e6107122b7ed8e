// Loops whose every result is computed alone (no sum reordered, no
// multiply-add fused: -ffp-contract=off holds in every clone) run as well in
// 256-bit vectors as in 128-bit ones, to the same bits. WIDE_KERNEL gives such
// a function a second copy built for AVX2, chosen once at load time on the
// processors that have it. Builds whose tools lack load-time selection
// (sanitizers, Windows executables, other compilers) keep the one copy.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define WIDE_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define WIDE_KERNEL
#endif
