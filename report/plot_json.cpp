// The plot JSON document.
#include "report/plot_json.h"

#include <cstdint>

#include "core/alloc.h"
#include "core/file_ops.h"

// Takes the format facts from whichever of signal or audio the data holds, then writes the members
// in a chain so that the first one that does not fit stops the build with false.
bool build_plot_json(char *buffer, size_t capacity, const plot_page_data &data) {
    plot_file_facts a;
    if (!data.input_path || !plot_page_facts(data, &a)) return false;
    // bit_depth below is the same format word with this flag cleared, so a float file reports its
    // sample width and "float".
    const bool is_float = (a.format & WAV_FORMAT_FLOAT) != 0;
    // A zero sample rate gives a duration of 0 instead of dividing by zero; 96000 frames at 48000
    // Hz give 2.000000.
    const double duration = a.sample_rate ? static_cast<double>(a.frames) / static_cast<double>(a.sample_rate) : 0.0;
    // The reader caps frame counts far below 2^63; held there all the same.
    const int64_t frames = a.frames > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(a.frames);
    size_t pos = 0;
    // Every member but the last passes 1, and the last passes 0, so the object closes without a
    // trailing comma.
    return json_begin_object(buffer, capacity, &pos) &&
           json_write_string(buffer, capacity, &pos, "status", "plotted", 1) &&
           json_write_path(buffer, capacity, &pos, "input_file", data.input_path, 1) &&
           json_write_long(buffer, capacity, &pos, "sample_rate", a.sample_rate, 1) &&
           json_write_long(buffer, capacity, &pos, "channels", a.channels, 1) &&
           json_write_long(buffer, capacity, &pos, "bit_depth", a.format & ~WAV_FORMAT_FLOAT, 1) &&
           json_write_string(buffer, capacity, &pos, "sample_format", is_float ? "float" : "integer", 1) &&
           json_write_long(buffer, capacity, &pos, "frame_count", frames, 1) &&
           json_write_double(buffer, capacity, &pos, "duration_seconds", duration, 0) &&
           json_end_object(buffer, capacity, &pos);
}

bool write_plot_json(const char *json_path, const plot_page_data &data, output_set *set) {
    // Too big for the stack beside the page's other work: about 25 KiB.
    heap_array<char> buffer = alloc_array<char>(PLOT_JSON_CAPACITY);
    // A failed allocation returns false before any file is touched, just as a failed write does.
    if (!buffer) return false;
    // The file is written only after the whole document has been built.
    return build_plot_json(buffer.get(), PLOT_JSON_CAPACITY, data) && write_text_file(json_path, buffer.get(), set);
}
