// Text, CSV and JSON output of a query.
#include "peek/query_output.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "core/json_writer.h"
#include "core/printf_format.h"

namespace {

// Appends the formatted text at *pos when it fits with its terminator;
// otherwise nothing changes and the result is false.
PRINTF_FORMAT(4, 5) bool put(char *buffer, size_t capacity, size_t *pos, const char *format, ...) {
    va_list args;
    va_start(args, format);
    // room is what is left after *pos, so *pos must be below capacity here, because the failure
    // path below writes the terminator at buffer[*pos].
    const size_t room = capacity - *pos;
    const int n = vsnprintf(buffer + *pos, room, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, so n equal to room means the terminator did not fit:
    // with room 5, "hello" gives n 5 and is refused. The cut-off text is hidden again by putting
    // the terminator back at *pos.
    if (n < 0 || static_cast<size_t>(n) >= room) {
        buffer[*pos] = '\0';
        return false;
    }
    *pos += static_cast<size_t>(n);
    return true;
}

// Length of the UTF-8 sequence at s (1 to 4), or 0 when it is not one:
// overlong forms, surrogates and code points above U+10FFFF count as not.
size_t utf8_sequence(const unsigned char *s) {
    const unsigned char c = s[0];
    // ASCII bytes are whole one-byte sequences.
    if (c < 0x80) return 1;
    size_t len;
    uint32_t cp;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, so the two-byte range begins
    // at 0xC2. The lead's payload bits start cp.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07u;
    } else {
        // Stray continuation bytes 0x80 to 0xBF and the leads 0xF5 to 0xFF start no sequence.
        return 0;
    }
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;  // a NUL ends the text here too
        // Each valid continuation adds its low six bits below the bits gathered so far.
        cp = (cp << 6) | (s[i] & 0x3Fu);
    }
    // Two-byte overlongs are already excluded by the lead range, so only three- and four-byte ones
    // are checked here: E0 80 80 decodes to 0, below 0x800, and is refused. ED A0 80 decodes to
    // U+D800, a surrogate, and is refused too.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

// The member "input_file" with its value escaped for JSON.
bool put_input_file(char *buffer, size_t capacity, size_t *pos, const char *path) {
    // If any later put fails, the whole member is rolled back to start, so the buffer ends as it
    // was before the call.
    const size_t start = *pos;
    bool ok = put(buffer, capacity, pos, "    \"input_file\": \"");
    // A null path is written as an empty string value.
    const unsigned char *s = reinterpret_cast<const unsigned char *>(path ? path : "");
    while (ok && *s) {
        const unsigned char c = *s;
        if (c == '"' || c == '\\') {
            ok = put(buffer, capacity, pos, "\\%c", c);
        } else if (c == '\n') {
            ok = put(buffer, capacity, pos, "\\n");
        } else if (c == '\r') {
            ok = put(buffer, capacity, pos, "\\r");
        } else if (c == '\t') {
            ok = put(buffer, capacity, pos, "\\t");
        } else if (c < 0x20) {
            ok = put(buffer, capacity, pos, "\\u%04x", c);
        } else {
            const size_t len = utf8_sequence(s);
            if (len == 0) {
                ok = put(buffer, capacity, pos, "\\ufffd");
                ++s;
                continue;
            }
            // A valid sequence is copied byte for byte, len bytes and no further, since s is not
            // terminated after it.
            ok = put(buffer, capacity, pos, "%.*s", static_cast<int>(len), reinterpret_cast<const char *>(s));
            s += len;
            continue;
        }
        ++s;
    }
    // The trailing comma assumes further members follow, as format_query_json writes them after
    // this one.
    ok = ok && put(buffer, capacity, pos, "\",\n");
    if (!ok) {
        *pos = start;
        buffer[start] = '\0';
    }
    return ok;
}

// Any count but 1, zero included, takes the plural "s".
const char *plural(size_t n) { return n == 1 ? "" : "s"; }

}  // namespace

void group_sample_number(int64_t value, char *out, size_t capacity) {
    if (!out || capacity == 0) return;
    // The magnitude as unsigned, so the most negative value has one too.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // 24 bytes hold the 20 digits of UINT64_MAX plus the terminator.
    char digits[24];
    snprintf(digits, sizeof digits, "%" PRIu64, magnitude);
    // The worst case is a sign, 20 digits, 6 commas and the terminator, 28 bytes, so 48 cannot
    // overflow.
    char grouped[48];
    size_t g = 0;
    if (value < 0) grouped[g++] = '-';
    const size_t n = strlen(digits);
    for (size_t i = 0; i < n; ++i) {
        // A comma goes before each digit whose count of remaining digits is a multiple of three.
        // For "1234567" (n 7), commas land before i 1 and i 4, giving "1,234,567".
        if (i > 0 && (n - i) % 3 == 0) grouped[g++] = ',';
        grouped[g++] = digits[i];
    }
    grouped[g] = '\0';
    // This final copy is the step that cuts the text to capacity - 1 and terminates it.
    snprintf(out, capacity, "%s", grouped);
}

void print_query_text(const query_result &result, FILE *out) {
    const query_params &p = result.params;
    char sample[48];
    group_sample_number(p.query_sample, sample, sizeof sample);
    fprintf(out, "\n");
    fprintf(out, "query time     %.3fs (sample %s @ %uHz)\n", result.query_time_s, sample, result.sample_rate);
    fprintf(out, "window         %zu samples (%.1fms, resolution %.1fHz/bin)\n\n", p.window_samples,
            p.window_duration_ms, p.resolution_hz);
    for (size_t i = 0; i < result.result_count; ++i) {
        const channel_peaks &c = result.results[i];
        fprintf(out, "channel %u:\n", c.channel);
        // A channel without peaks gets a sentence instead of an empty ranking.
        if (c.peak_count == 0) {
            fprintf(out, "  no peaks above the noise floor in this window\n\n");
            continue;
        }
        // Entry 0 is the dominant peak because the peaks are stored strongest first.
        fprintf(out, "  dominant peak  %.1f Hz  @  %.1f dB\n\n", c.top_peaks[0].frequency_hz, c.top_peaks[0].level_db);
        fprintf(out, "  top %zu peak%s:\n", c.peak_count, plural(c.peak_count));
        for (size_t k = 0; k < c.peak_count; ++k) {
            fprintf(out, "    %zu.  %.1f Hz    %.1f dB\n", k + 1, c.top_peaks[k].frequency_hz, c.top_peaks[k].level_db);
        }
        fprintf(out, "\n");
    }
}

void print_query_csv(const query_result &result, FILE *out) {
    // The header is always written, so a result without peaks is the header line alone.
    fprintf(out, "channel,rank,frequency_hz,level_db\n");
    for (size_t i = 0; i < result.result_count; ++i) {
        const channel_peaks &c = result.results[i];
        for (size_t k = 0; k < c.peak_count; ++k) {
            // The CSV keeps four decimals, where the text report rounds to one.
            fprintf(out, "%u,%zu,%.4f,%.4f\n", c.channel, k + 1, c.top_peaks[k].frequency_hz, c.top_peaks[k].level_db);
        }
    }
}

bool format_query_json(const query_result &result, char *buffer, size_t capacity, size_t *length) {
    const query_params &p = result.params;
    size_t pos = 0;
    // The writes are chained with &&, so the first one that does not fit stops all the rest.
    bool ok = json_begin_object(buffer, capacity, &pos) && put_input_file(buffer, capacity, &pos, result.input_file) &&
              json_write_long(buffer, capacity, &pos, "sample_rate", result.sample_rate, 1) &&
              json_write_long(buffer, capacity, &pos, "channels", result.channels, 1) &&
              json_write_double(buffer, capacity, &pos, "query_time_s", result.query_time_s, 1) &&
              json_write_long(buffer, capacity, &pos, "query_sample", p.query_sample, 1) &&
              json_write_long(buffer, capacity, &pos, "window_samples", static_cast<int64_t>(p.window_samples), 1) &&
              json_write_double(buffer, capacity, &pos, "window_duration_ms", p.window_duration_ms, 1) &&
              json_write_double(buffer, capacity, &pos, "resolution_hz", p.resolution_hz, 1) &&
              json_write_double(buffer, capacity, &pos, "min_separation_hz", p.min_separation_hz, 1) &&
              json_write_double(buffer, capacity, &pos, "noise_floor_db", p.noise_floor_db, 1) &&
              put(buffer, capacity, &pos, "    \"results\": [\n");
    for (size_t i = 0; ok && i < result.result_count; ++i) {
        const channel_peaks &c = result.results[i];
        ok = put(buffer, capacity, &pos, "        {\n            \"channel\": %u,\n", c.channel);
        // A channel without peaks gets dominant_peak null, so every channel object has the same
        // members.
        if (ok && c.peak_count > 0) {
            ok = put(buffer, capacity, &pos,
                     "            \"dominant_peak\": { \"frequency_hz\": %.4f, \"level_db\": %.4f },\n",
                     c.top_peaks[0].frequency_hz, c.top_peaks[0].level_db);
        } else if (ok) {
            ok = put(buffer, capacity, &pos, "            \"dominant_peak\": null,\n");
        }
        ok = ok && put(buffer, capacity, &pos, "            \"top_peaks\": [\n");
        for (size_t k = 0; ok && k < c.peak_count; ++k) {
            ok = put(buffer, capacity, &pos,
                     "                { \"rank\": %zu, \"frequency_hz\": %.4f, \"level_db\": %.4f }%s\n", k + 1,
                     c.top_peaks[k].frequency_hz, c.top_peaks[k].level_db, k + 1 < c.peak_count ? "," : "");
        }
        // This closes top_peaks and the channel object, with a comma between channel objects only.
        ok = ok && put(buffer, capacity, &pos, "            ]\n        }%s\n", i + 1 < result.result_count ? "," : "");
    }
    ok = ok && put(buffer, capacity, &pos, "    ]\n") && json_end_object(buffer, capacity, &pos);
    // *length is set only on success. On failure the buffer may hold a partial document and
    // *length keeps its old value.
    if (ok) *length = pos;
    return ok;
}
