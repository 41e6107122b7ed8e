#include "tally/paths.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/alloc.h"

#ifdef _WIN32
#include "core/win_fs.h"
#else
#include <unistd.h>
#endif

bool ends_with_nocase(const char *text, const char *suffix) {
    const size_t n = strlen(text);
    const size_t m = strlen(suffix);
    if (n < m) return false;
    const char *tail = text + (n - m);
    for (size_t i = 0; i < m; ++i) {
        char a = tail[i];
        char b = suffix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool same_text_nocase(const char *a, const char *b) { return strlen(a) == strlen(b) && ends_with_nocase(a, b); }

bool lexical_absolute_path(const char *path, char *out, size_t capacity) {
    if (!path || !*path || capacity == 0) return false;
#ifdef _WIN32
    return win_full_path(path, out, capacity);
#else
    // The working folder (as the system spells it), then the path's own
    // components with "." dropped and ".." taking back one: links are left
    // as they stand, as a browser leaves them in the address it opened.
    heap_string joined;
    if (path[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return false;
        joined = cwd;
    }
    joined += "/";
    joined += path;
    heap_vector<heap_string> parts;
    size_t i = 0;
    while (i < joined.size()) {
        while (i < joined.size() && joined[i] == '/') ++i;
        const size_t start = i;
        while (i < joined.size() && joined[i] != '/') ++i;
        const heap_string part = joined.substr(start, i - start);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    heap_string result;
    for (const heap_string &part : parts) {
        result += '/';
        result += part;
    }
    if (result.empty()) result.push_back('/');
    if (result.size() >= capacity) return false;
    memcpy(out, result.c_str(), result.size() + 1);
    return true;
#endif
}

bool absolute_path(const char *path, char *out, size_t capacity) {
    if (!path || !*path || capacity == 0) return false;
#ifdef _WIN32
    // GetFullPathName rather than _fullpath: no 260-character limit, and
    // names outside the code page survive.
    return win_full_path(path, out, capacity);
#else
    char *resolved = realpath(path, nullptr);
    if (!resolved) return false;
    const size_t n = strlen(resolved);
    const bool fits = n < capacity;
    if (fits) memcpy(out, resolved, n + 1);
    free(resolved);
    return fits;
#endif
}

namespace {

// What relative_path_out_of_memory tells.
bool relative_path_refused = false;

// Only '/' separates on POSIX systems: a backslash there is part of a name.
bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// As split_path_components, also telling whether anything was dropped.
size_t split_checked(const char *path, char (*slots)[PATH_COMPONENT_SIZE], bool *cut) {
    size_t count = 0;
    *cut = false;
    const char *p = path;
    for (;;) {
        while (is_separator(*p)) ++p;
        if (!*p) break;
        const char *start = p;
        while (*p && !is_separator(*p)) ++p;
        if (count == PATH_MAX_COMPONENTS) {
            *cut = true;
            break;
        }
        size_t n = static_cast<size_t>(p - start);
        if (n > PATH_COMPONENT_SIZE - 1) {
            n = PATH_COMPONENT_SIZE - 1;
            *cut = true;
        }
        memcpy(slots[count], start, n);
        slots[count][n] = '\0';
        ++count;
    }
    return count;
}

#ifdef _WIN32
// Two absolute paths on different drives ("C:" and "D:") or network shares
// ("\\server\share") have no relative path between them.
bool same_root(const char *base, const char *target, char (*b)[PATH_COMPONENT_SIZE], size_t nb,
               char (*t)[PATH_COMPONENT_SIZE], size_t nt) {
    const bool unc_b = is_separator(base[0]) && is_separator(base[1]);
    const bool unc_t = is_separator(target[0]) && is_separator(target[1]);
    if (unc_b != unc_t) return false;
    const size_t root = unc_b ? 2 : 1;
    if (nb < root || nt < root) return nb == nt;
    for (size_t i = 0; i < root; ++i)
        if (!same_text_nocase(b[i], t[i])) return false;
    return true;
}
#endif

// Appends piece to out at *length when the text stays below capacity.
bool put(char *out, size_t capacity, size_t *length, const char *piece) {
    const size_t n = strlen(piece);
    if (*length + n >= capacity) return false;
    memcpy(out + *length, piece, n + 1);
    *length += n;
    return true;
}

}  // namespace

size_t split_path_components(const char *path, char (*slots)[PATH_COMPONENT_SIZE]) {
    bool cut = false;
    return split_checked(path, slots, &cut);
}

bool relative_path_out_of_memory() { return relative_path_refused; }

bool relative_path(const char *base, const char *target, char *out, size_t capacity) {
    relative_path_refused = false;
    if (capacity == 0) return false;
    // Two tables of 64 x 256 bytes: too big for a comfortable stack frame.
    heap_array<char[PATH_COMPONENT_SIZE]> b = alloc_array<char[PATH_COMPONENT_SIZE]>(PATH_MAX_COMPONENTS);
    heap_array<char[PATH_COMPONENT_SIZE]> t = alloc_array<char[PATH_COMPONENT_SIZE]>(PATH_MAX_COMPONENTS);
    relative_path_refused = !b || !t;
    if (relative_path_refused) return false;
    bool base_cut = false;
    bool target_cut = false;
    const size_t nb = split_checked(base, b.get(), &base_cut);
    const size_t nt = split_checked(target, t.get(), &target_cut);
    if (base_cut || target_cut) return false;
#ifdef _WIN32
    if (!same_root(base, target, b.get(), nb, t.get(), nt)) return false;
#endif
    size_t common = 0;
    while (common < nb && common < nt && strcmp(b[common], t[common]) == 0) ++common;
    size_t length = 0;
    out[0] = '\0';
    for (size_t i = common; i < nb; ++i)
        if (!put(out, capacity, &length, "../")) return false;
    for (size_t i = common; i < nt; ++i) {
        if (i > common && !put(out, capacity, &length, "/")) return false;
        if (!put(out, capacity, &length, t[i])) return false;
    }
    return true;
}
