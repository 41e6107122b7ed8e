// The WAV reader on any bytes, straight from memory: a read fails cleanly
// with the record still zeroed and a reason, or succeeds with a record whose
// every sample and kept byte can be read and whose samples are finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    wav_audio audio;
    wav_error error;
    if (!wav_read_memory(data, size, &audio, &error)) {
        if (audio.samples || audio.other_chunks || audio.frames || audio.channels) abort();
        if (error.status == wav_status::ok) abort();
        char reason[256];
        wav_error_text(error, reason, sizeof reason);
        if (!reason[0]) abort();
        return 0;
    }
    if (error.status != wav_status::ok) abort();
    if (audio.channels == 0 || audio.sample_rate == 0) abort();
    if ((audio.frames * audio.channels > 0) != (audio.samples != nullptr)) abort();
    // Touching every value lets the sanitizer see any overrun.
    for (uint64_t i = 0; i < audio.frames * audio.channels; ++i)
        if (!std::isfinite(audio.samples[i])) abort();
    unsigned sum = 0;
    for (uint64_t i = 0; i < audio.other_chunks_size; ++i) sum += audio.other_chunks[i];
    if ((audio.other_chunks_size > 0) != (audio.other_chunks != nullptr)) abort();
    wav_free(&audio);
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
