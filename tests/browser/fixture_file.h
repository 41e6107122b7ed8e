// The last step the browser fixture writers share: the built page to a file.
#pragma once

#include <cstdio>
#include <string>

#include "core/text_buffer.h"

// Writes the page to folder/name and frees it. Prints "wrote PATH" and
// returns 0 once every byte reached the file and it closed cleanly; else
// prints "CANNOT_WRITE PATH" to stderr (cannot_write is plain text, e.g.
// "error: cannot write") and returns 1.
inline int write_fixture_file(text_buffer *page, const char *folder, const char *name, const char *cannot_write) {
    const std::string path = std::string(folder) + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(page->data, 1, page->length, f) == page->length;
    if (f && std::fclose(f) != 0) ok = false;
    text_buffer_free(page);
    if (!ok) {
        std::fprintf(stderr, "%s %s\n", cannot_write, path.c_str());
        return 1;
    }
    std::printf("wrote %s\n", path.c_str());
    return 0;
}
