// Two figures for the sync search and trim:
//   sync_bench memory
//     the working memory of one sync_find over a 45-second window of a
//     stereo 192 kHz file, beyond the decoded audio (peak RSS during the
//     search minus RSS before it).
//   sync_bench capture FILE MINUTES
//     writes a 48 kHz 16-bit stereo capture of that many minutes: quiet
//     noise, the sync tone 2 s after the start and 3 s before the end, and a
//     test signal between them. Streamed to disk, so it needs little memory.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "core/wav.h"
#include "core/wav_write.h"
#include "engine/sync_tone.h"

namespace {

// Cheap deterministic noise in [-level, level].
struct noise_source {
    uint64_t state = 88172645463325252ull;
    double next(double level) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return level * (double(state >> 11) / 4503599627370496.0 - 1.0);
    }
};

int memory() {
    const uint32_t rate = 192000, channels = 2;
    const uint64_t frames = uint64_t(rate) * 60;
    const int64_t window = int64_t(rate) * 45;
    std::vector<double> samples(frames * channels);
    noise_source noise;
    for (double &s : samples) s = noise.next(0.01);
    std::vector<double> tone(size_t(sync_length_for_rate(rate)));
    sync_tone t;
    sync_tone_defaults(&t);
    sync_tone_generate(&t, rate, tone.data());
    const uint64_t at = uint64_t(rate) * 10;
    for (size_t i = 0; i < tone.size(); ++i) samples[(at + i) * channels + 1] += tone[i];
    wav_audio audio;
    audio.sample_rate = rate;
    audio.channels = channels;
    audio.format = WAV_FORMAT_FLOAT64;
    audio.samples = samples.data();
    audio.frames = frames;

    if (!reset_peak()) fprintf(stderr, "note: peak RSS could not be reset; the figure includes the set-up\n");
    const long before = status_kib("VmRSS");
    const auto t0 = std::chrono::steady_clock::now();
    const sync_match m = sync_find(&audio, 0, window, 6.0, 0.12);
    const double secs = seconds_since(t0);
    const long peak = status_kib("VmHWM");
    printf("sync_find over a 45 s window, 192 kHz stereo: found %d at %" PRId64 " (channel %d), %.2f s, "
           "working memory %.1f MiB (target < 64 MiB), decoded audio %.1f MiB\n",
           m.found, m.sample_offset, m.channel, secs, double(peak - before) / 1024.0,
           double(samples.size()) * 8.0 / 1048576.0);
    return m.found && m.sample_offset == int64_t(at) ? 0 : 1;
}

int capture(const char *path, double minutes) {
    const uint32_t rate = 48000, channels = 2;
    const int64_t frames = int64_t(llround(minutes * 60.0 * rate));
    const int64_t lead = 2 * int64_t(rate), trail = frames - 3 * int64_t(rate);
    std::vector<double> tone(size_t(sync_length_for_rate(rate)));
    sync_tone t;
    sync_tone_defaults(&t);
    sync_tone_generate(&t, rate, tone.data());
    const int64_t tone_len = int64_t(tone.size());

    // Streamed by the program's own writer: an hour of samples never sits in memory.
    wav_stream out;
    bool ok = wav_stream_open(&out, path, rate, channels, 16, frames);

    noise_source noise;
    std::vector<double> block(size_t(rate) * channels);
    for (int64_t done = 0; ok && done < frames;) {
        const int64_t n = frames - done < int64_t(rate) ? frames - done : int64_t(rate);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t at = done + i;
            double v = noise.next(0.001);
            if (at >= lead && at < lead + tone_len) v += tone[size_t(at - lead)];
            if (at >= trail && at < trail + tone_len) v += tone[size_t(at - trail)];
            if (at >= lead + tone_len && at < trail) v += 0.3 * std::sin(0.0654 * double(at));
            block[size_t(i) * 2] = v;
            block[size_t(i) * 2 + 1] = 0.5 * v;
        }
        ok = wav_stream_write_samples(&out, block.data(), n * channels);
        done += n;
    }
    ok = ok ? wav_stream_commit(&out) : (wav_stream_abort(&out), false);
    printf("capture: %" PRId64 " frames, tones at %" PRId64 " and %" PRId64 "\n", frames, lead, trail);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "memory") == 0) return memory();
    if (argc == 4 && strcmp(argv[1], "capture") == 0) return capture(argv[2], atof(argv[3]));
    fprintf(stderr, "usage: sync_bench memory | sync_bench capture FILE MINUTES\n");
    return 2;
}
