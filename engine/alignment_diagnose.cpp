// Diagnosis of a failed fine alignment and the message that explains it.
#include "engine/alignment_diagnose.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/console_text.h"

namespace {

// A stretch lines up when its correlation reaches this, whatever the
// confidence threshold of the run: it only has to show where the match is.
constexpr double stretch_limit = 0.5;

// Gives the magnitude of a lag, held at INT64_MAX for INT64_MIN because negating that would
// overflow; the window test and the messages rely on it.
int64_t abs64(int64_t v) {
    if (v == INT64_MIN) return INT64_MAX;
    return v < 0 ? -v : v;
}

// b - a, held at the ends of the range instead of wrapping.
int64_t diff64(int64_t b, int64_t a) {
    int64_t d;
    // On overflow, the true difference's sign follows the comparison. For example, b = INT64_MAX
    // and a = -1 overflow, and since b > a the result is INT64_MAX.
    if (__builtin_sub_overflow(b, a, &d)) return b > a ? INT64_MAX : INT64_MIN;
    return d;
}

// Frames as seconds; 0 for a rate of 0, so no text ever shows inf or nan.
double seconds(double frames, uint32_t rate) { return rate == 0 ? 0.0 : frames / double(rate); }

// Whether head and tail that line up at the whole file's lag show a stretch
// in between that differs: they reach the threshold the whole file misses,
// or the whole file's shortfall from a perfect 1 is more than twice the
// worse end's (the shortfall of the whole is about the mean of its parts',
// so what lies between the ends then falls short by more than twice what
// they do). When neither holds, the files differ no more between the ends
// than at them, and nothing but the threshold refuses them.
bool middle_differs(const channel_diagnosis &d, double whole, double threshold) {
    // Worked example with threshold 0.95, head 0.9 and tail 0.8, so ends is 0.8. With whole 0.5,
    // the shortfall 0.5 exceeds 2 × 0.2 = 0.4, so the middle differs. With whole 0.7, the
    // shortfall 0.3 does not exceed 0.4, so only the threshold refuses the file.
    const double ends = std::min(d.head_correlation, d.tail_correlation);
    return ends >= threshold || 1.0 - whole > 2.0 * (1.0 - ends);
}

// A channel is readable when its index is within the file's channel count and samples exist. A
// file with no frames counts as readable even when its sample pointer is null.
bool readable(const wav_audio *audio, uint32_t c) {
    return c < audio->channels && (audio->frames == 0 || audio->samples != nullptr);
}

// Points at channel c's first sample in interleaved storage; the searches step from there by the
// channel count. A null sample pointer stays null rather than being offset.
sample_ptr channel_base(const wav_audio *audio, uint32_t c) {
    return audio->samples ? audio->samples + c : nullptr;
}

}  // namespace

// Fills a reason for each measured channel that failed, trying the causes in a fixed order: sign
// flip, a threshold of 1, a match outside the window, then head and tail stretches. A channel that
// none of these explains keeps the zeroed reason 0. False means a search could not get memory, and
// channels and fields written before that stay filled.
bool alignment_diagnose(alignment_diagnosis *diagnosis, const wav_audio *ref, const wav_audio *dut,
                        const alignment_result *alignment, int64_t max_lag, double confidence_threshold) {
    // Without a diagnosis to fill there is nothing to do, and this is not a memory failure.
    if (!diagnosis) return true;
    *diagnosis = alignment_diagnosis{};
    if (!ref || !dut || !alignment) return true;

    const uint64_t shorter = ref->frames < dut->frames ? ref->frames : dut->frames;
    // Lengths above 2^60 frames leave the diagnosis zeroed. Below that, the int64_t conversion and
    // the len / 2 and len - seg arithmetic stay in range.
    if (shorter > (uint64_t(1) << 60)) return true;
    const int64_t len = int64_t(shorter);
    const int64_t rate = ref->sample_rate;
    // Stretches of at most a second, and none in files under about a second,
    // where a quarter of the file is too short to line up on its own.
    int64_t seg = len / 4 < rate ? len / 4 : rate;
    // Example at a rate of 48000. With len 100000, len / 4 is 25000, which is below the rate, so
    // seg is 25000 and passes the 12000 floor. With len 40000, seg would be 10000, below 12000, so
    // it becomes 0 and the stretch search is skipped.
    if (seg < rate / 4) seg = 0;

    // At most two channels are examined, matching the two slots of alignment and diagnosis.
    const uint64_t count = alignment->channels_considered < 2 ? alignment->channels_considered : 2;
    for (uint32_t c = 0; c < count; ++c) {
        const channel_alignment &ch = alignment->channels[c];
        // Only channels measured on their own lag and refused are diagnosed; silent channels that
        // borrowed or took zero, and aligned ones, are skipped.
        if (ch.state != ALIGN_MEASURED || ch.ok != 0) continue;
        if (!readable(ref, c) || !readable(dut, c)) continue;
        channel_diagnosis &d = diagnosis->channels[c];
        const sample_ptr a = channel_base(ref, c);
        const sample_ptr b = channel_base(dut, c);
        // The strides are each file's channel count, because samples are interleaved frame by
        // frame.
        const uint64_t as = ref->channels, bs = dut->channels;

        int64_t lag = 0;
        // With flip set, the search picks the lag of the most negative correlation. The
        // correlation it reports is not negated, so an inverted match appears as a negative value;
        // that is why the test below uses its negation.
        if (!xcorr_best_lag_strided(a, as, ref->frames, b, bs, dut->frames, max_lag, 1, &lag,
                                    &d.inverted_correlation))
            return false;
        // A sign-flipped copy reaches a threshold of 1 no more than a
        // straight one does: against 1 it counts once it lines up at all.
        const double inverted_needs = confidence_threshold >= 1.0 ? stretch_limit : confidence_threshold;
        // Example with threshold 0.8 and measured correlation 0.1. An inverted correlation of
        // -0.95 gives 0.95, which reaches 0.8 and beats 0.1, so the channel counts as inverted.
        if (-d.inverted_correlation >= inverted_needs && -d.inverted_correlation > ch.confidence) {
            d.reason = ALIGN_FAIL_INVERTED;
            continue;
        }
        // Only a perfect match reaches a threshold of 1: files that line up
        // are refused by it, whatever else the searches would find.
        if (confidence_threshold >= 1.0 && ch.confidence >= stretch_limit) {
            d.reason = ALIGN_FAIL_THRESHOLD;
            continue;
        }

        // One lag outside the window that lines up the whole files explains
        // everything, so it is looked for before the stretches: a match
        // just past the window would otherwise read as a splice or drift.
        if (max_lag < len / 2) {
            // The wide search covers half the shorter length and runs only when that reaches
            // beyond max_lag. Its lag must still lie outside the fine window and reach the run's
            // threshold; otherwise the stretch checks follow.
            if (!xcorr_wide_lag_strided(a, as, ref->frames, b, bs, dut->frames, len / 2, &d.wide_lag,
                                        &d.wide_correlation))
                return false;
            if (d.wide_correlation >= confidence_threshold && abs64(d.wide_lag) > max_lag) {
                d.reason = ALIGN_FAIL_OUT_OF_WINDOW;
                continue;
            }
        }

        if (seg > 0) {
            d.segment_length = seg;
            // segment_distance is the number of frames from the head's start to the tail's start.
            // The drift message turns it into seconds and parts per million.
            d.segment_distance = len - seg;
            const uint64_t tail = uint64_t(len - seg);
            // Head and tail take the same frame positions in both files, and each is searched over
            // seg frames within +-max_lag without flip. The tail start is multiplied by each
            // stride to reach that frame in interleaved storage.
            if (!xcorr_best_lag_strided(a, as, uint64_t(seg), b, bs, uint64_t(seg), max_lag, 0, &d.head_lag,
                                        &d.head_correlation) ||
                !xcorr_best_lag_strided(a + tail * as, as, uint64_t(seg), b + tail * bs, bs, uint64_t(seg), max_lag,
                                        0, &d.tail_lag, &d.tail_correlation))
                return false;
            // Each end is judged against stretch_limit, not against the run's threshold.
            const bool head_ok = d.head_correlation >= stretch_limit;
            const bool tail_ok = d.tail_correlation >= stretch_limit;
            if (head_ok && tail_ok) {
                // Differing end lags mean drift. Equal lags that match the channel's own offset,
                // with a middle no worse than the ends, leave only the threshold. Otherwise,
                // including equal lags that differ from the offset, a middle stretch differs.
                if (d.head_lag != d.tail_lag)
                    d.reason = ALIGN_FAIL_DRIFT;
                else if (d.head_lag == ch.offset && !middle_differs(d, ch.confidence, confidence_threshold))
                    d.reason = ALIGN_FAIL_THRESHOLD;
                else
                    d.reason = ALIGN_FAIL_MIDDLE;
                continue;
            }
            // Only one end lines up. When neither end does, or seg is 0, the reason stays 0.
            if (head_ok) {
                d.reason = ALIGN_FAIL_HEAD_ONLY;
                continue;
            }
            if (tail_ok) {
                d.reason = ALIGN_FAIL_TAIL_ONLY;
                continue;
            }
        }
    }
    return true;
}

// Appends formatted text while keeping the buffer terminated. length stays below capacity, and
// output that does not fit is cut off.
void message_buffer_appendf(message_buffer *buffer, const char *format, ...) {
    if (!buffer || !buffer->data || !format) return;
    // A buffer with room only for the terminator ignores further text.
    if (buffer->length + 1 >= buffer->capacity) return;
    const size_t room = buffer->capacity - buffer->length;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer->data + buffer->length, room, format, args);
    va_end(args);
    // An empty result or an encoding error leaves length unchanged.
    if (n < 1) return;
    // Example with capacity 10 and length 6, so room is 4. Text of 7 characters writes 3 of them
    // plus the terminator, and length becomes 9, leaving the buffer full.
    if (size_t(n) < room)
        buffer->length += size_t(n);
    else
        buffer->length += room - 1;
}

namespace {

// A threshold a file set is named with that file, as trim names its own.
void append_threshold_from(message_buffer *buffer, const char *threshold_from) {
    // With no file named, nothing is appended.
    if (threshold_from)
        message_buffer_appendf(buffer, " (alignment.fine_align_confidence_threshold in %s)", threshold_from);
}

}  // namespace

// Writes one sentence for a channel's reason code, switched on its numeric value. Reason 0 and any
// unlisted value fall to the closing "no consistent match" text. whole_correlation is the
// channel's measured confidence as the caller passes it.
void alignment_reason_message(message_buffer *buffer, const char *prefix, const channel_diagnosis *channel,
                              uint32_t sample_rate, double confidence_threshold, int64_t max_lag,
                              double whole_correlation, const char *defaults_file, const char *threshold_from) {
    if (!buffer || !channel) return;
    if (!prefix) prefix = "";
    // A fixed file name is used when the caller names none.
    if (!defaults_file) defaults_file = "corvane-defaults.cfg";
    const channel_diagnosis &d = *channel;
    const double seg = seconds(double(d.segment_length), sample_rate);
    switch (int32_t(d.reason)) {
    case 1:
        message_buffer_appendf(buffer,
                               "%sthe DUT is polarity-inverted: it matches the reference with the sign flipped "
                               "(correlation %.4f), so no offset lines it up. Invert it and run again.",
                               prefix, d.inverted_correlation);
        break;
    case 2: {
        // A positive wide_lag reads "late", following the header's convention that a positive
        // offset means the DUT comes later.
        const int64_t away = abs64(d.wide_lag);
        message_buffer_appendf(
            buffer,
            "%sthe DUT matches the reference but %.3f s (%" PRId64 " samples) %s, outside the +-%.3f s search "
            "window. Set alignment.fine_align_max_search_sec to at least %.1f (the lag plus a margin) in %s, or "
            "trim both files so they start together.",
            prefix, seconds(double(away), sample_rate), away, d.wide_lag > 0 ? "late" : "early",
            seconds(double(max_lag), sample_rate),
            sample_rate == 0 ? 0.0 : std::ceil(10.0 * double(away) / double(sample_rate) + 1.0) / 10.0,
            defaults_file);
        break;
    }
    case 3: {
        const int64_t moved = diff64(d.tail_lag, d.head_lag);
        const int64_t apart = abs64(moved);
        // Example: head lag 0 and tail lag 48 over a distance of 4800000 frames give 48 × 1e6 /
        // 4800000 = 10 ppm. A distance of 0 prints 0 instead of dividing.
        const double ppm = d.segment_distance > 0 ? double(apart) * 1e6 / double(d.segment_distance) : 0.0;
        message_buffer_appendf(
            buffer,
            "%sthe start of the files lines up (offset %+" PRId64 " samples) but the end lines up %" PRId64
            " samples %s (offset %+" PRId64 ", %.1f s further on). That fits samples skipped or repeated in "
            "between, or a clock-speed difference of about %.0f ppm. One fixed offset cannot line up the whole "
            "file, so no comparison was made.",
            prefix, d.head_lag, apart, moved > 0 ? "later" : "earlier", d.tail_lag,
            seconds(double(d.segment_distance), sample_rate), ppm);
        break;
    }
    case 4:
        message_buffer_appendf(buffer,
                               "%sthe first %.1f s lines up (offset %+" PRId64
                               " samples) but the last %.1f s does not (correlation %.2f). Something changes "
                               "partway through: for example a splice, a long dropout, a slip larger than the "
                               "search window, or a different or truncated ending.",
                               prefix, seg, d.head_lag, seg, d.tail_correlation);
        break;
    case 5:
        message_buffer_appendf(buffer,
                               "%sthe last %.1f s lines up (offset %+" PRId64
                               " samples) but the first %.1f s does not (correlation %.2f). The beginning "
                               "differs, or the content changes partway through.",
                               prefix, seg, d.tail_lag, seg, d.head_correlation);
        break;
    case 6: {
        // The correlation and the threshold share one count of decimal places, so both print at
        // the same precision.
        const int places = decimals_below(whole_correlation, confidence_threshold, 2);
        message_buffer_appendf(buffer,
                               "%sthe first and the last %.1f s both line up (offset %+" PRId64
                               " samples) but the files as a whole do not (correlation %.*f, needs %.*f): a "
                               "stretch in between differs, for example a splice, a long dropout or inserted "
                               "audio.",
                               prefix, seg, d.head_lag, places, whole_correlation, places, confidence_threshold);
        break;
    }
    case 7: {
        // At a threshold of 1 or more, a shorter sentence is written with no head or tail figures.
        if (confidence_threshold >= 1.0) {
            const int places = decimals_below(whole_correlation, confidence_threshold, 4);
            message_buffer_appendf(buffer,
                                   "%sthe DUT lines up (correlation %.*f), but only a perfect match reaches the "
                                   "threshold of %.*f",
                                   prefix, places, whole_correlation, places, confidence_threshold);
            append_threshold_from(buffer, threshold_from);
            message_buffer_appendf(buffer, "%s", ". Lower the threshold to compare these files.");
            break;
        }
        // The largest of the three place counts is used for all four figures so they print alike.
        const int places = std::max({decimals_below(whole_correlation, confidence_threshold, 4),
                                     decimals_below(d.head_correlation, confidence_threshold, 4),
                                     decimals_below(d.tail_correlation, confidence_threshold, 4)});
        message_buffer_appendf(buffer,
                               "%sthe DUT lines up (offset %+" PRId64
                               " samples) about as well over the whole file (correlation %.*f) as over its first "
                               "and last %.1f s (%.*f and %.*f), all short of the threshold of %.*f",
                               prefix, d.head_lag, places, whole_correlation, seg, places, d.head_correlation, places,
                               d.tail_correlation, places, confidence_threshold);
        append_threshold_from(buffer, threshold_from);
        message_buffer_appendf(buffer, "%s",
                               ": it differs from the reference throughout, not in one stretch. Lower the "
                               "threshold if that much difference is expected; otherwise check the capture.");
        break;
    }
    default: {
        const int places = decimals_below(whole_correlation, confidence_threshold, 4);
        message_buffer_appendf(buffer,
                               "%sno consistent match (correlation %.*f, needs %.*f) in the whole file, its first "
                               "and last stretch, or a wider search. The files may not contain the same audio, "
                               "or the DUT is too heavily changed to line up. Check that you gave the right pair.",
                               prefix, places, whole_correlation, places, confidence_threshold);
        break;
    }
    }
}

namespace {

// The lags that must match for both channels to share one sentence.
bool same_finding(const channel_diagnosis &l, const channel_diagnosis &r) {
    // Only the lags the shared sentence prints are compared. Reasons whose sentence prints no lag
    // match whenever the codes match, even though their correlations may differ.
    if (l.reason != r.reason) return false;
    switch (int32_t(l.reason)) {
    case 2: return l.wide_lag == r.wide_lag;
    case 3: return l.head_lag == r.head_lag && l.tail_lag == r.tail_lag;
    case 4:
    case 6:
    case 7: return l.head_lag == r.head_lag;
    case 5: return l.tail_lag == r.tail_lag;
    default: return true;
    }
}

// Explains why the other channel gave no offset when it was silent with nothing to borrow.
void append_silent_note(message_buffer *buffer, const char *side) {
    message_buffer_appendf(buffer,
                           " The %s channel is silent in the reference or the DUT, so it offered no offset to "
                           "go by.",
                           side);
}

}  // namespace

// Writes the failure message into text, always starting with "alignment failed -- " when it fits.
// The cases are checked in order: fewer than two channels, both channels aligned but in
// disagreement, both failed with nothing found, both failed with the same finding, and otherwise
// one part per failed channel.
void alignment_failure_message(char *text, size_t capacity, const alignment_result *alignment,
                               const alignment_diagnosis *diagnosis, uint32_t sample_rate,
                               double confidence_threshold, int64_t max_lag, int64_t agreement_tolerance,
                               const char *defaults_file, const char *threshold_from) {
    if (!text || capacity == 0) return;
    if (!defaults_file) defaults_file = "corvane-defaults.cfg";
    // The text is terminated before anything else, so a capacity of 1 leaves an empty string.
    text[0] = '\0';
    message_buffer buf;
    buf.data = text;
    buf.capacity = capacity;
    buf.length = 0;
    message_buffer_appendf(&buf, "%s", "alignment failed -- ");
    // Without alignment or diagnosis, only the opening words remain.
    if (!alignment || !diagnosis) return;

    const channel_alignment &c0 = alignment->channels[0];
    const channel_alignment &c1 = alignment->channels[1];
    const channel_diagnosis &d0 = diagnosis->channels[0];
    const channel_diagnosis &d1 = diagnosis->channels[1];

    // With fewer than two channels considered, only channel 0's reason is written.
    if (alignment->channels_considered < 2) {
        alignment_reason_message(&buf, "", &d0, sample_rate, confidence_threshold, max_lag, c0.confidence,
                                 defaults_file, threshold_from);
        return;
    }
    // When both channels aligned, the failure can only be their offsets disagreeing beyond the
    // tolerance.
    if (c0.ok && c1.ok) {
        message_buffer_appendf(&buf,
                               "the channels disagree by %" PRId64 " samples (left lines up at %+" PRId64
                               ", right at %+" PRId64 "), more than the %" PRId64
                               " allowed. If the DUT really delays one channel, raise "
                               "alignment.fine_align_agreement_tolerance_samples in %s; otherwise check the "
                               "capture.",
                               alignment->disagreement_samples, c0.offset, c1.offset, agreement_tolerance,
                               defaults_file);
        return;
    }
    if (!c0.ok && !c1.ok) {
        // Reason 0 on both channels means no test found a cause, so both measured correlations are
        // shown in one sentence.
        if (d0.reason == 0 && d1.reason == 0) {
            const int places = std::max(decimals_below(c0.confidence, confidence_threshold, 4),
                                        decimals_below(c1.confidence, confidence_threshold, 4));
            message_buffer_appendf(&buf,
                                   "no consistent match (correlation %.*f on the left channel, %.*f on the right, "
                                   "needs %.*f) in the whole file, its first and last stretch, or a wider search. "
                                   "The files may not contain the same audio, or the DUT is too heavily changed "
                                   "to line up. Check that you gave the right pair.",
                                   places, c0.confidence, places, c1.confidence, places, confidence_threshold);
            return;
        }
        if (same_finding(d0, d1)) {
            // The shared sentence is built in its own 800-byte buffer and then appended after
            // "both channels: ", with channel 0's figures standing for both. Anything past 799
            // bytes is cut off.
            char sentence[800];
            sentence[0] = '\0';
            message_buffer one;
            one.data = sentence;
            one.capacity = sizeof sentence;
            one.length = 0;
            alignment_reason_message(&one, "", &d0, sample_rate, confidence_threshold, max_lag, c0.confidence,
                                     defaults_file, threshold_from);
            message_buffer_appendf(&buf, "both channels: %s", sentence);
            return;
        }
    }

    // One part per failed channel, left first.
    if (!c0.ok) {
        alignment_reason_message(&buf, "left channel: ", &d0, sample_rate, confidence_threshold, max_lag,
                                 c0.confidence, defaults_file, threshold_from);
        // The note is appended when the right channel was silent with nothing to borrow, which
        // leaves the left channel's failure to explain both.
        if (c1.state == ALIGN_SILENT_ZERO) append_silent_note(&buf, "right");
    }
    if (!c1.ok) {
        // A space separates the two channel parts only when both channels failed.
        if (!c0.ok) message_buffer_appendf(&buf, "%s", " ");
        alignment_reason_message(&buf, "right channel: ", &d1, sample_rate, confidence_threshold, max_lag,
                                 c1.confidence, defaults_file, threshold_from);
        if (c0.state == ALIGN_SILENT_ZERO) append_silent_note(&buf, "left");
    }
}
