// Same-file test of two paths, by identity when both exist and by resolved
// path otherwise.
#include "core/same_file.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"

#ifdef _WIN32
#include "core/win_fs.h"
#else
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// Folds "", "." and ".." components of an absolute path without looking at
// the disk.
heap_string fold_lexically(const heap_string &absolute) {
    heap_vector<heap_string> parts;
    size_t start = 0;
    while (start <= absolute.size()) {
        size_t end = absolute.find('/', start);
        if (end == heap_string::npos) end = absolute.size();
        const heap_string part = absolute.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    heap_string folded;
    for (const heap_string &part : parts) folded += "/" + part;
    return folded.empty() ? "/" : folded;
}

// The path as the file system would reach it: absolute, its existing parent
// folder resolved through symlinks, else folded by hand.
heap_string resolved_path(const char *path) {
    heap_string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return absolute;
        absolute = heap_string(cwd) + "/" + absolute;
    }
    const size_t slash = absolute.rfind('/');
    const heap_string leaf = absolute.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return fold_lexically(absolute);
    const heap_string parent = slash == 0 ? "/" : absolute.substr(0, slash);
    char real[PATH_MAX];
    if (!realpath(parent.c_str(), real)) return fold_lexically(absolute);
    const heap_string folder = real;
    return (folder == "/" ? "" : folder) + "/" + leaf;
}
#endif

}  // namespace

bool same_file(const char *a, const char *b) {
#ifdef _WIN32
    // There stat has no inode: the volume serial and file index are the identity.
    uint64_t va, ia, vb, ib;
    if (win_file_identity(a, &va, &ia) && win_file_identity(b, &vb, &ib)) return va == vb && ia == ib;
    char fa[4096], fb[4096];
    if (!win_full_path(a, fa, sizeof fa) || !win_full_path(b, fb, sizeof fb)) return strcmp(a, b) == 0;
    // Names compare without regard to case there (ASCII letters; enough for
    // the outputs a run forms from one --out text).
    return _stricmp(fa, fb) == 0;
#else
    struct stat sa, sb;
    if (stat(a, &sa) == 0 && stat(b, &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return resolved_path(a) == resolved_path(b);
#endif
}

