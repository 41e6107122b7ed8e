// Block-wise copy of a WAV stretch, sample bytes as they are.
#include "core/wav_copy.h"

#include <cstring>

#include "core/alloc.h"
#include "core/wav_parse.h"
#include "core/wav_write.h"

namespace {

// Bytes moved per read and write: large enough that the calls cost nothing
// beside the copying, small enough to stay in the cache.
constexpr uint64_t BLOCK_BYTES = uint64_t(1) << 20;

// Frames per block for this file: at least one.
uint64_t block_frames(const wav_window_file &in) {
    // With 6-byte frames, a block holds 1048576 / 6 = 174762 frames. The fallback of 1 covers a
    // frame bigger than the whole block.
    const uint64_t frame_bytes = wav_sample_bytes(in.format) * in.channels;
    return BLOCK_BYTES / frame_bytes > 0 ? BLOCK_BYTES / frame_bytes : 1;
}

// Sets only the status. The callers cleared the rest of in->error on entry, so no earlier facts
// linger.
wav_copy_status read_failed(wav_window_file *in, wav_status status) {
    in->error.status = status;
    return wav_copy_status::read_failed;
}

// Reads frames [first, first + n) of in into block and checks float samples
// for NaN and infinity; read_failed with in->error set.
wav_copy_status read_block(wav_window_file *in, uint64_t first, uint64_t n, unsigned char *block) {
    const uint64_t sample_bytes = wav_sample_bytes(in->format);
    const uint64_t samples = n * in->channels;
    // A short read means the file ends before the frames its header claims. That is reported as
    // unsupported, the status wav_read gives a file that ends early.
    if (wav_source_read(&in->source, block, size_t(samples * sample_bytes)) != samples * sample_bytes)
        return read_failed(in, wav_status::unsupported);
    // Integer formats give -1 here, so only float blocks can be refused.
    const int64_t bad = wav_find_non_finite(block, samples, in->format);
    if (bad >= 0) {
        // The index is relative to the block, so the block's first sample is added. With 2
        // channels, first frame 1000 and bad 5, the sample is 2005, shown as frame 1002, channel
        // 1. A finite sample found bad must be a huge 64-bit value, hence too_large.
        wav_non_finite(&in->error, first * in->channels + uint64_t(bad), in->channels,
                       wav_sample_is_finite(block, uint64_t(bad), in->format));
        return wav_copy_status::read_failed;
    }
    return wav_copy_status::ok;
}

bool is_open(const wav_window_file &in) { return in.source.file || in.source.bytes; }

// Moves in to the start of frame first.
bool seek_frame(wav_window_file *in, uint64_t first) {
    const uint64_t frame_bytes = wav_sample_bytes(in->format) * in->channels;
    // Offsets count from the data chunk's start, so frame 0 sits at data_pos.
    return wav_source_seek(&in->source, in->data_pos + int64_t(first * frame_bytes));
}

}  // namespace

wav_copy_status wav_scan_finite(wav_window_file *in) {
    // Cleared so a failure reports only this call's facts.
    in->error = wav_error{};
    if (in->format != WAV_FORMAT_FLOAT32 && in->format != WAV_FORMAT_FLOAT64) return wav_copy_status::ok;
    if (!is_open(*in) || !seek_frame(in, 0)) return read_failed(in, wav_status::unsupported);
    const uint64_t step = block_frames(*in);
    heap_array<unsigned char> block = alloc_array<unsigned char>(step * wav_sample_bytes(in->format) * in->channels);
    if (!block) return wav_copy_status::out_of_memory;
    // The last block is shorter: 400000 frames in blocks of 174762 read 174762, 174762, then
    // 50476.
    for (uint64_t done = 0; done < in->frames;) {
        const uint64_t n = in->frames - done < step ? in->frames - done : step;
        const wav_copy_status read = read_block(in, done, n, block.get());
        if (read != wav_copy_status::ok) return read;
        done += n;
    }
    return wav_copy_status::ok;
}

wav_copy_status wav_copy_frames(wav_window_file *in, uint64_t first, uint64_t count, const char *path,
                                output_set *set) {
    in->error = wav_error{};
    // count is compared with frames - first, so first + count is never formed and cannot wrap. The
    // INT64_MAX bound holds because count is handed to wav_stream_open as int64_t.
    if (!is_open(*in) || first > in->frames || count > in->frames - first || count > uint64_t(INT64_MAX))
        return read_failed(in, wav_status::outside);
    const uint64_t frame_bytes = wav_sample_bytes(in->format) * in->channels;
    const uint64_t step = block_frames(*in);
    heap_array<unsigned char> block = alloc_array<unsigned char>(step * frame_bytes);
    // The block is allocated before the output is opened, so running out of memory leaves nothing
    // staged.
    if (!block) return wav_copy_status::out_of_memory;
    wav_stream out;
    if (!wav_stream_open(&out, path, in->sample_rate, in->channels, in->format, int64_t(count)))
        return wav_copy_status::write_failed;
    if (!seek_frame(in, first)) {
        // Each failure after the stream opened aborts it, so the staged output is removed and
        // nothing is left beside path.
        wav_stream_abort(&out);
        return read_failed(in, wav_status::unsupported);
    }
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = count - done < step ? count - done : step;
        const wav_copy_status read = read_block(in, first + done, n, block.get());
        if (read != wav_copy_status::ok) {
            wav_stream_abort(&out);
            return read;
        }
        if (!wav_stream_write(&out, block.get(), size_t(n * frame_bytes))) {
            wav_stream_abort(&out);
            return wav_copy_status::write_failed;
        }
        done += n;
    }
    // in is closed before the rename, since the commit may replace the very file in was reading.
    wav_window_close(in);
    return wav_stream_commit(&out, set) ? wav_copy_status::ok : wav_copy_status::write_failed;
}
