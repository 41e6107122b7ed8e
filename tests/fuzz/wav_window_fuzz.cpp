// The windowed WAV reader (corvpeek's and trim's) on any bytes, held to the
// whole-file reader: a header either reader accepts, the other accepts too
// (apart from the samples, which the window reader decodes only where asked),
// and every stretch read through a window holds exactly the samples the whole
// read gives there.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/wav.h"
#include "core/wav_window.h"

namespace {

void require(bool holds) {
    if (!holds) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    wav_window_file w;
    wav_audio whole;
    wav_error whole_error;
    const bool whole_ok = wav_read_memory(data, size, &whole, &whole_error);
    if (!wav_window_open_memory(data, size, &w)) {
        require(w.error.status != wav_status::ok);
        // Only the samples, unread here, can fail a file whose header passed.
        require(!whole_ok);
        // A header refused is refused by both readers for the same reason.
        char window_reason[256], whole_reason[256];
        wav_error_text(w.error, window_reason, sizeof window_reason);
        wav_error_text(whole_error, whole_reason, sizeof whole_reason);
        require(w.error.status == whole_error.status && std::strcmp(window_reason, whole_reason) == 0);
        return 0;
    }
    require(w.channels > 0 && w.sample_rate > 0);
    if (whole_ok) require(whole.frames == w.frames && whole.channels == w.channels && whole.format == w.format);
    // Three stretches, placed by the input's size: the start, one inside,
    // the end; and one asked for past the end, which is refused.
    const uint64_t n = w.frames;
    const uint64_t spans[3][2] = {{0, n < 64 ? n : 64}, {n / 3, n - n / 3 < 100 ? n - n / 3 : 100},
                                  {n > 7 ? n - 7 : 0, n > 7 ? 7 : n}};
    for (const auto &span : spans) {
        wav_audio part;
        if (!wav_window_read(&w, span[0], span[1], &part)) {
            require(w.error.status == wav_status::non_finite || w.error.status == wav_status::too_large ||
                    w.error.status == wav_status::unsupported ||
                    w.error.status == wav_status::out_of_memory);
            require(!whole_ok || w.error.status == wav_status::out_of_memory);
            continue;
        }
        require(part.frames == span[1] && part.channels == w.channels);
        const uint64_t values = span[1] * w.channels;
        for (uint64_t i = 0; i < values; ++i) {
            require(std::isfinite(part.samples[i]));
            const double got = part.samples[i], want = whole_ok ? whole.samples[span[0] * w.channels + i] : 0.0;
            if (whole_ok) require(std::memcmp(&got, &want, 8) == 0);
        }
        wav_free(&part);
    }
    wav_audio beyond;
    require(!wav_window_read(&w, n, 1, &beyond) && w.error.status == wav_status::outside);
    wav_window_close(&w);
    wav_free(&whole);
    return 0;
}
