// Distortion (THD+N) check: per frame, the reference's strongest bin is the
// fundamental; the DUT's power in a notch around it is set against the power
// the DUT has in excess of the reference in every other bin.
#pragma once

#include <cstdint>

#include "core/wav.h"

// Figures of one channel. With no measured frame (all gated, or too short)
// the worst figures and the percentiles are 0.
struct distortion_channel {
    uint8_t pass = 0;                  // channel verdict (1 pass)
    uint8_t frame_gated = 0;           // 1 when every frame was gated
    uint8_t insufficient_samples = 0;  // 1 when the overlap is shorter than one frame
    uint64_t frames_scanned = 0;       // frames examined, gated ones included
    uint64_t frames_gated = 0;         // frames whose fundamental was not above the noise floor
    int64_t worst_frame_start = 0;     // first reference frame of the frame with the largest ratio
    double fundamental_freq_hz = 0.0;  // that frame's fundamental bin, Hz
    double thdn_ratio = 0.0;           // that frame's THD+N ratio (amplitude ratio)
    double thdn_db = 0.0;              // 20 log10 of it; -200 for a ratio of 0
    double p50_thdn_ratio = 0.0;       // median ratio of the ungated frames
    double p95_thdn_ratio = 0.0;       // 95th percentile
};

struct distortion_result {
    distortion_channel channels[2];  // channel 1 stays zero for a mono file
    uint64_t channel_count = 0;      // the reference's channel count
    uint8_t pass = 0;                // every analysed channel passed
};

// Largest figure a frame can record. A ratio that does not fit a double is
// recorded as this value (it fails every finite tolerance); a frame whose
// spectrum is not finite (float samples near the largest double) is recorded
// as this value too and fails its channel whatever the tolerance.
constexpr double DISTORTION_RATIO_CAP = 1.7976931348623157e308;

// The settings of one run of the check.
struct distortion_params {
    uint64_t fft_size = 0;                // frame length: a power of two >= 2 (the spectral check's size)
    double noise_floor_db = 0.0;          // dBFS; the fundamental must rise above it
    uint64_t fundamental_notch_bins = 0;  // half-width of the notch around the fundamental
    double tolerance_ratio = 0.0;         // largest passing THD+N ratio
    uint8_t continuous = 0;               // 0: one frame centred in the overlap; 1: frames from its start
    double overlap_fraction = 0.0;        // continuous: hop of fft_size x (1 - overlap_fraction)
};

// Measures reference frame i against DUT frame i + offset for channels 0
// and 1 (those the reference has) and fills *result (zeroed first), with the
// settings of params.
// An overlap shorter than one frame passes with insufficient_samples = 1.
// Returns false when the working memory (two spectra and one ratio per
// frame) cannot be obtained: the analysed channels and the result are then
// failed with figures 0, so the caller can report the shortage; true
// otherwise. An fft_size that is not a power of two >= 2 fails the analysed
// channels (a frame of that length cannot be transformed). A null result is
// ignored; a null ref or dut analyses nothing.
bool distortion_analyze(distortion_result *result, const wav_audio *ref, const wav_audio *dut, int64_t offset,
                        const distortion_params &params);

// The measurement of one frame from the two amplitude spectra.
struct distortion_frame {
    uint8_t gated = 0;      // the fundamental was not above the floor: nothing else is set
    uint8_t not_finite = 0; // a spectrum held a non-finite value: ratio is DISTORTION_RATIO_CAP
    uint64_t fundamental_bin = 0;
    double ratio = 0.0;     // THD+N ratio, finite
};

// Measures one frame: `ref_amp`, `dut_amp` are linear amplitude spectra of
// `bins` values (bins >= 1), `floor_amp` the linear gate. Amplitudes large
// enough to overflow their squares are scaled by a power of two first, which
// leaves the ratio as it is.
distortion_frame distortion_measure_frame(const double *ref_amp, const double *dut_amp, uint64_t bins,
                                          uint64_t notch_bins, double floor_amp);
