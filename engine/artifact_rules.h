// The rules every path of the artifact check shares: the residual, how one
// pair is judged before its window is known (excluded, clipped, dropped
// out) and the spread that a median absolute deviation stands for.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/wav.h"

// Residuals beyond this come only from absurd float samples; bounding them
// keeps every sum of two finite, so no median or deviation turns into NaN.
constexpr double ARTIFACT_RESIDUAL_LIMIT = 1e300;

// The residual DUT minus reference of one pair, bounded (min/max rather
// than branches: the same value, without a jump).
inline double artifact_residual(double r, double d) {
    return std::min(std::max(d - r, -ARTIFACT_RESIDUAL_LIMIT), ARTIFACT_RESIDUAL_LIMIT);
}

// The spread of a window or of the whole residual: a median absolute
// deviation scaled by 1.4826 to stand for a standard deviation, never below
// that of floor (so an empty window or a flat residual still divides).
inline double artifact_spread(double mad, double floor) { return 1.4826 * std::max(mad, floor); }

// Next to digital silence a window's deviation falls to nothing; a residual
// of one step there is rounding, not an artifact, so no spread is taken as
// finer than the coarser file's step (wav_quantisation_step).

// A clipped DUT sample, from the magnitudes of the pair: an integer DUT at
// 0.999 of full scale or beyond where the reference stays below it; a float
// DUT within 1e-9 of full scale where the reference is not. Written without
// short-circuits so the screening loop can run it branch-free.
inline bool artifact_clip(double ar, double ad, bool dut_float) {
    return dut_float ? (std::fabs(ad - 1.0) < 1e-9) & (std::fabs(ar - 1.0) >= 1e-9) : (ad >= 0.999) & (ar < 0.999);
}

// How one pair is judged before its local statistics are known.
struct artifact_pair {
    bool excluded;  // both sides strictly below the noise floor F: never flagged
    bool clip;      // artifact_clip
    bool dropout;   // not clipped, the DUT exactly 0 where the reference is not
};

inline artifact_pair artifact_classify(double r, double d, double F, bool dut_float) {
    const double ar = std::fabs(r), ad = std::fabs(d);
    artifact_pair p;
    p.excluded = ar < F && ad < F;
    p.clip = artifact_clip(ar, ad, dut_float);
    p.dropout = !p.clip && d == 0.0 && r != 0.0;
    return p;
}

// One channel of both files over the overlap, position i = overlap frame i,
// read in place from the interleaved samples.
struct artifact_audio {
    sample_ptr rs;  // reference sample of position 0
    sample_ptr ds;  // DUT sample of position 0
    size_t rstep = 1, dstep = 1;  // the files' channel counts
    size_t n = 0;                 // positions in the overlap
    double floor = 1e-12;         // the smallest deviation a spread stands for (the coarser wav_quantisation_step)
    double r(size_t i) const { return rs[i * rstep]; }
    double d(size_t i) const { return ds[i * dstep]; }
    double e(size_t i) const { return artifact_residual(r(i), d(i)); }
    // e(first .. first + count) into out, the kinds asked once.
    void residuals(size_t first, size_t count, double *out) const {
        with_samples(rs + first * rstep, [&](auto rt) {
            with_samples(ds + first * dstep, [&](auto dt) {
                for (size_t t = 0; t < count; ++t) out[t] = artifact_residual(rt[t * rstep], dt[t * dstep]);
            });
        });
    }
};
