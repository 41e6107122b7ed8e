// The block copy (trim's) on any bytes: a stretch copied out of a file is
// exactly the file the WAV writer makes of that stretch as the whole-file
// reader decodes it, read back sample for sample; a refused copy leaves no
// file behind.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/wav.h"
#include "core/wav_copy.h"
#include "core/wav_window.h"
#include "fuzz_input_file.h"

namespace {

void require(bool holds) {
    if (!holds) abort();
}

// The copy's destination: a second scratch name beside the input's.
const std::string &output_path(const char *input) {
    static std::string path;
    if (path.empty()) {
        path = std::string(input) + ".out.wav";
        atexit([] { unlink(path.c_str()); });
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *input = fuzz::input_file(data, size);
    const std::string &out = output_path(input);
    unlink(out.c_str());
    wav_audio whole;
    wav_error whole_error;
    const bool whole_ok = wav_read_memory(data, size, &whole, &whole_error);
    wav_window_file w;
    if (!wav_window_open(input, &w)) return 0;
    const uint64_t n = w.frames;
    const uint64_t first = n / 4, count = n - n / 4 - n / 8;
    const wav_copy_status copied = wav_copy_frames(&w, first, count, out.c_str());
    wav_window_close(&w);
    if (copied != wav_copy_status::ok) {
        require(access(out.c_str(), F_OK) != 0);  // nothing left behind
        require(!whole_ok || copied == wav_copy_status::out_of_memory || copied == wav_copy_status::write_failed);
        wav_free(&whole);
        return 0;
    }
    wav_audio back;
    require(wav_read(out.c_str(), &back));
    require(back.frames == count && back.channels == w.channels && back.format == w.format &&
            back.sample_rate == w.sample_rate);
    if (whole_ok)
        require(count == 0 || (back.samples.kind == whole.samples.kind &&
                               std::memcmp(back.samples.base, (whole.samples + first * whole.channels).base,
                                           count * whole.channels * sample_kind_bytes(whole.samples.kind)) == 0));
    wav_free(&back);
    wav_free(&whole);
    return 0;
}
