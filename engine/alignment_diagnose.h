// Why a fine alignment failed, per channel, and the text that tells the user.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/printf_format.h"
#include "core/wav.h"
#include "engine/alignment.h"

// Finding for one channel (signed 32-bit).
enum alignment_failure_reason : int32_t {
    ALIGN_FAIL_UNEXPLAINED = 0,  // no explanation found
    ALIGN_FAIL_INVERTED = 1,     // matches with the sign flipped
    ALIGN_FAIL_OUT_OF_WINDOW = 2,  // matches at a lag outside the search window
    ALIGN_FAIL_DRIFT = 3,        // head and tail line up at different lags
    ALIGN_FAIL_HEAD_ONLY = 4,    // only the first stretch lines up
    ALIGN_FAIL_TAIL_ONLY = 5,    // only the last stretch lines up
    ALIGN_FAIL_MIDDLE = 6,       // head and tail line up at one lag, the whole file does not
    ALIGN_FAIL_THRESHOLD = 7,    // the files line up, and only the threshold refuses them
};

struct channel_diagnosis {
    alignment_failure_reason reason = ALIGN_FAIL_UNEXPLAINED;
    double inverted_correlation = 0.0;  // correlation of the sign-flipped search (negative on a flipped match)
    int64_t wide_lag = 0;               // frames: best lag of the wider search
    double wide_correlation = 0.0;
    int64_t segment_length = 0;    // frames in each of the head and tail stretches
    int64_t segment_distance = 0;  // frames: where the tail starts, its distance from the head's start
    double head_correlation = 0.0;
    double tail_correlation = 0.0;
    int64_t head_lag = 0;  // frames
    int64_t tail_lag = 0;  // frames
};

struct alignment_diagnosis {
    channel_diagnosis channels[2];  // by channel; a channel not examined stays zeroed (reason 0)
};

// A text being built in caller-owned storage: data is always NUL-terminated,
// length <= capacity - 1 (for a capacity above 0).
struct message_buffer {
    char *data = nullptr;
    size_t capacity = 0;  // bytes of storage
    size_t length = 0;    // characters written
};

// Re-examines every channel of a failed alignment that was measured and
// failed, with the searches in this order, stopping at the first finding:
// sign flipped; a threshold of 1 or more, which only a perfect match
// reaches, refusing files that line up (correlation 0.5 or more: reason 7);
// one lag outside the window, within half the shorter file each way, that
// lines up the whole files with confidence_threshold
// (xcorr_wide_lag_strided; only when the window is narrower than that);
// head and tail stretches (up to one second each). Head and tail at the
// whole file's lag are reason 6 only when they show a stretch in between
// that differs: they reach the threshold, or the whole file falls short of 1
// by more than twice what the worse of them does; else nothing but the
// threshold refuses the files (reason 7). max_lag and
// confidence_threshold are those fine_align was given. Fills diagnosis
// (zeroed first). Reads the channels in place; the searches' working
// memory stays below about 24 MiB whatever the length. Returns false when a
// search could not get its working memory (the caller reports "out of
// memory" rather than a diagnosis of less than the files hold); true
// otherwise.
bool alignment_diagnose(alignment_diagnosis *diagnosis, const wav_audio *ref, const wav_audio *dut,
                        const alignment_result *alignment, int64_t max_lag, double confidence_threshold);

// Words a failed alignment into text (capacity bytes, caller-owned): a
// NUL-terminated text starting "alignment failed -- ", cut at capacity - 1
// characters. A capacity of 0 leaves text untouched. defaults_file names the
// file whose alignment keys the advice asks to change, as the run found it
// ("'my.cfg'", "corvane-defaults.cfg beside the executable"); null reads as
// "corvane-defaults.cfg". threshold_from names the file that set the
// confidence threshold ("--defaults-cfg 'my.cfg'", "corvane-defaults.cfg"),
// null for the built-in one: a refusal by the threshold alone (reason 7)
// then says " (alignment.fine_align_confidence_threshold in <file>)".
void alignment_failure_message(char *text, size_t capacity, const alignment_result *alignment,
                               const alignment_diagnosis *diagnosis, uint32_t sample_rate,
                               double confidence_threshold, int64_t max_lag, int64_t agreement_tolerance,
                               const char *defaults_file = nullptr, const char *threshold_from = nullptr);

// Appends the sentence for channel's reason behind prefix. whole_correlation
// is the channel's confidence from the alignment; defaults_file and
// threshold_from as above.
void alignment_reason_message(message_buffer *buffer, const char *prefix, const channel_diagnosis *channel,
                              uint32_t sample_rate, double confidence_threshold, int64_t max_lag,
                              double whole_correlation, const char *defaults_file = nullptr,
                              const char *threshold_from = nullptr);

// Appends printf-formatted text, cut at the capacity; once the storage is
// full every further append is dropped.
void message_buffer_appendf(message_buffer *buffer, const char *format, ...) PRINTF_FORMAT(2, 3);
