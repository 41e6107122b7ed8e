// Fine alignment: the lag at which the DUT lines up with the reference, per
// channel (0 and 1), judged by the normalised correlation at that lag.
//
// Offsets follow one convention throughout: with offset d, reference frame i
// is compared with DUT frame i + d, so a positive offset means the DUT's audio
// comes later than the reference's.
#pragma once

#include <cstdint>

#include "core/wav.h"

// How a channel's offset was obtained (signed 32-bit).
enum alignment_state : int32_t {
    ALIGN_MEASURED = 0,         // "measured": the channel's own lag
    ALIGN_SILENT_BORROWED = 1,  // "silent_borrowed": silent, took the other channel's lag
    ALIGN_SILENT_ZERO = 2,      // "silent_zero": silent, nothing to borrow; offset 0
};

struct channel_alignment {
    uint8_t ok = 0;              // the channel counts as aligned
    int64_t offset = 0;          // lag in frames
    double confidence = 0.0;     // normalised correlation at that lag (borrowed: the other channel's)
    uint8_t ref_silent = 0;      // reference RMS of this channel at or below the silence threshold
    uint8_t dut_silent = 0;      // DUT RMS of this channel at or below the silence threshold
    alignment_state state = ALIGN_MEASURED;
};

struct alignment_result {
    channel_alignment channels[2];  // by channel; a channel not analysed stays zeroed
    uint64_t channels_considered = 0;  // the reference's channel count
    int64_t file_offset = 0;           // channel 0's offset, frames: the offset of the whole run
    int64_t disagreement_samples = 0;  // |offset 0 - offset 1|, frames; 0 for mono
    uint8_t ok = 0;                    // the alignment holds and the run may go on
};

// Lines up dut against ref and fills result (zeroed first). A failed
// alignment is result->ok == 0 with a true return; false means the working
// memory could not be had (result zeroed, ok 0), and the caller reports
// "out of memory" instead of a failed alignment.
// max_lag: frames searched each way (0 or more; a negative value leaves no
// candidate, and every channel is measured at lag 0 with correlation 0).
// confidence_threshold: the correlation a measured channel needs.
// agreement_tolerance: frames by which the two channels' offsets may differ.
// silence_db: a channel whose RMS (as dBFS amplitude) is at or below this is silent.
// Reads the channels in place; extra memory depends on max_lag, not on the
// length of the files. Null ref or dut leaves result zeroed (ok 0, true).
// workers: threads the search may use (the two channels side by side); the
// result is the same for any count, 0 and 1 both meaning the calling thread.
bool fine_align(alignment_result *result, const wav_audio *ref, const wav_audio *dut, int64_t max_lag,
                double confidence_threshold, int64_t agreement_tolerance, double silence_db, unsigned workers = 1);

// Correlation search of signal b against signal a: the lag L (from
// min(b_len - 1, max_lag) down to -min(a_len - 1, max_lag)) with the greatest
// r(L) = sum_i a[i] * b[i + L], or the greatest -r(L) when flip is set; among
// equal values the largest lag wins. Each signal is first scaled by an exact
// power of two (its peak near 1, so huge or tiny float samples neither
// overflow nor underflow) and has its mean removed, so a DC offset does not
// bias the search. *lag = L; *correlation = the Pearson correlation over the
// overlap of that lag (each side's mean over the overlap removed; not
// negated by flip), 0 when the overlap has no energy; always finite. With a
// the reference and b the DUT, DUT frame i + lag matches reference frame i.
// Reports lag 0 and correlation 0 when either signal is empty, max_lag is
// negative. Returns false, with lag 0 and correlation 0, when the working
// memory cannot be had; true otherwise.
bool xcorr_best_lag(const double *a, uint64_t a_len, const double *b, uint64_t b_len, int64_t max_lag,
                    uint8_t flip, int64_t *lag, double *correlation);

// The same search on signals read with a stride (in doubles) from
// interleaved storage: a[i] is a[i * a_stride]. fine_align and the diagnosis
// use it to read channels without copying them. Extra memory grows with
// the window, not with the signals: one and a half complex arrays of a
// transform size picked for the 2 * max_lag + 1 lags (3 MiB for +-4800 lags
// over long signals, and one complex array more for each worker beyond the
// first); time grows as length * log(window). workers: threads that may
// transform blocks at once; the result is the same for any count. Returns
// as xcorr_best_lag.
bool xcorr_best_lag_strided(sample_ptr a, uint64_t a_stride, uint64_t a_len, sample_ptr b,
                            uint64_t b_stride, uint64_t b_len, int64_t max_lag, uint8_t flip, int64_t *lag,
                            double *correlation, unsigned workers = 1);

// The wider search of the failure diagnosis: a lag within +-max_lag at
// which b lines up with a over their whole overlap, with memory that does
// not grow with the signals. Windows of fewer than 2^18 lags are searched
// exactly (as xcorr_best_lag_strided, flip 0; at most 24 MiB). Wider ones
// take probes of a (up to 65536 frames, at a quarter, half and three
// quarters of the shorter signal), find the lags where each matches best by
// normalised correlation, and of those lags report the one with the
// greatest sum of products over the whole overlap (means removed; the
// larger lag wins a tie) and its correlation there; working memory: two
// complex arrays of at most 2^18 points (8 MiB).
// Reports lag 0 and correlation 0 as xcorr_best_lag does, and also when no
// probe fits. Returns false when the working memory cannot be had.
bool xcorr_wide_lag_strided(sample_ptr a, uint64_t a_stride, uint64_t a_len, sample_ptr b,
                            uint64_t b_stride, uint64_t b_len, int64_t max_lag, int64_t *lag, double *correlation);

// A new array of audio->frames doubles holding one channel's samples in
// frame order (a valid, empty array for a file with no frames). The caller
// frees it with std::free. Null when the heap cannot supply it, when channel
// is not one of the file's channels, or when the record holds no samples.
double *extract_channel(const wav_audio *audio, uint32_t channel);

// "silent_borrowed" for 1, "silent_zero" for 2, "measured" for every other value.
const char *alignment_state_name(alignment_state state);
