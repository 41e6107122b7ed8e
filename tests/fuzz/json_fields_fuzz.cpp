// The JSON field reader on any text: every getter, with the keys the
// configuration files use and a key taken from the input itself, into
// outputs of several capacities, must stay inside its text and its output.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/json_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first line, up to 40 bytes, is one more key to look for.
    size_t key_length = 0;
    while (key_length < size && key_length < 40 && data[key_length] != '\n' && data[key_length] != 0) ++key_length;
    std::vector<char> own_key(data, data + key_length);
    own_key.push_back('\0');
    // An exactly sized copy, so a read past the terminator is caught.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const char *keys[] = {"general", "analysis", "level_fidelity", "fft_size", "bands", "snapshot_times",
                          "profile", "enabled", "", own_key.data()};
    for (const char *key : keys) {
        const char *value = json_find_value(text.data(), key);
        if (value && (value < text.data() || value > text.data() + size)) abort();
        for (size_t capacity : {size_t(1), size_t(4), size_t(64), size_t(4096)}) {
            std::vector<char> out(capacity);
            json_get_string(text.data(), key, out.data(), capacity);
            if (json_get_object(text.data(), key, out.data(), capacity) && strlen(out.data()) >= capacity) abort();
            for (size_t index = 0; index < 3; ++index)
                if (json_get_array_object(text.data(), key, index, out.data(), capacity) &&
                    strlen(out.data()) >= capacity)
                    abort();
        }
        int32_t i;
        double d;
        uint8_t b;
        json_get_int(text.data(), key, &i);
        json_get_double(text.data(), key, &d);
        json_get_bool(text.data(), key, &b);
    }
    return 0;
}
