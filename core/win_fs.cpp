// Windows file-system calls with UTF-8 paths, through the wide API.
#include "core/win_fs.h"

#ifdef _WIN32

#include <direct.h>
#include <fcntl.h>
#include <io.h>
// windows.h first: shellapi.h relies on its types.
#include <windows.h>
#include <shellapi.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Paths from this length on get the "\\?\" form: folders are refused by the
// plain API from 248 characters on, files from 260.
constexpr size_t kLongPath = 240;

bool has_long_prefix(const heap_wstring &w) { return w.compare(0, 4, L"\\\\?\\") == 0; }

bool full_wide(const heap_wstring &w, heap_wstring *out) {
    const DWORD need = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (need == 0) return false;
    heap_wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(w.c_str(), need, &full[0], nullptr);
    if (got == 0 || got >= need) return false;
    full.resize(got);
    *out = full;
    return true;
}

void set_errno_from_last_error() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        errno = EEXIST;
        break;
    default:
        errno = EIO;
        break;
    }
}

}  // namespace

bool win_wide_path(const char *path, heap_wstring *out) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 0) return false;
    heap_wstring w(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &w[0], n) != n) return false;
    w.resize(static_cast<size_t>(n - 1));
    if (w.size() >= kLongPath && !has_long_prefix(w)) {
        heap_wstring full;
        if (!full_wide(w, &full)) return false;
        if (full.compare(0, 2, L"\\\\") == 0)
            w = L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
        else
            w = L"\\\\?\\" + full;
    }
    *out = w;
    return true;
}

bool win_utf8_text(const wchar_t *text, int n, heap_string *out) {
    if (n == 0) {
        out->clear();
        return true;
    }
    const int need = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, n, nullptr, 0, nullptr, nullptr);
    if (need <= 0) return false;
    heap_string s(static_cast<size_t>(need), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, n, &s[0], need, nullptr, nullptr) != need) return false;
    if (n < 0) s.resize(static_cast<size_t>(need - 1));  // the terminator was converted too
    *out = s;
    return true;
}

void win_utf8_arguments(int *argc, char ***argv) {
    int n = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide) return;
    // Kept for the whole run, as argv is.
    char **utf8 = new (std::nothrow) char *[static_cast<size_t>(n) + 1];
    bool ok = utf8 != nullptr;
    for (int i = 0; ok && i < n; ++i) {
        heap_string text;
        ok = win_utf8_text(wide[i], -1, &text);
        if (!ok) break;
        utf8[i] = new (std::nothrow) char[text.size() + 1];
        ok = utf8[i] != nullptr;
        if (ok) memcpy(utf8[i], text.c_str(), text.size() + 1);
    }
    LocalFree(wide);
    if (!ok) return;  // the plain argv stays: names outside the code page then fail to open
    utf8[n] = nullptr;
    *argc = n;
    *argv = utf8;
}

int win_open(const char *path, int flags, int mode) {
    heap_wstring w;
    if (!win_wide_path(path, &w)) {
        errno = EINVAL;
        return -1;
    }
    return _wopen(w.c_str(), flags, mode);
}

int win_stat(const char *path, struct _stat64 *st) {
    heap_wstring w;
    if (!win_wide_path(path, &w)) {
        errno = EINVAL;
        return -1;
    }
    // The attributes of what the path names; unlike _wstat64 this takes the
    // "\\?\" form and a folder with a trailing separator.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) {
        set_errno_from_last_error();
        return -1;
    }
    memset(st, 0, sizeof *st);
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Writable unless read-only: an earlier output is replaced, a read-only
    // file refused.
    const bool read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    st->st_mode = static_cast<unsigned short>((folder ? _S_IFDIR : _S_IFREG) | _S_IREAD | (read_only ? 0 : _S_IWRITE));
    st->st_size = folder ? 0 : static_cast<__int64>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return 0;
}

int win_mkdir(const char *path) {
    heap_wstring w;
    if (!win_wide_path(path, &w)) {
        errno = EINVAL;
        return -1;
    }
    return _wmkdir(w.c_str());
}

int win_remove(const char *path) {
    heap_wstring w;
    if (!win_wide_path(path, &w)) return -1;
    return _wremove(w.c_str());
}

bool win_replace_file(const char *from, const char *to) {
    heap_wstring a, b;
    return win_wide_path(from, &a) && win_wide_path(to, &b) &&
           MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool win_full_path(const char *path, char *out, size_t capacity) {
    heap_wstring w, full;
    if (!path || !*path || !win_wide_path(path, &w) || !full_wide(w, &full)) return false;
    if (full.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        full = L"\\\\" + full.substr(8);
    else if (has_long_prefix(full))
        full = full.substr(4);
    // One spelling of the drive, so two paths on it share their first component.
    if (full.size() >= 2 && full[1] == L':' && full[0] >= L'a' && full[0] <= L'z')
        full[0] = static_cast<wchar_t>(full[0] - L'a' + L'A');
    heap_string text;
    if (!win_utf8_text(full.c_str(), static_cast<int>(full.size()), &text) || text.size() >= capacity) return false;
    memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

bool win_file_identity(const char *path, uint64_t *volume, uint64_t *index) {
    heap_wstring w;
    if (!win_wide_path(path, &w)) {
        errno = EINVAL;
        return false;
    }
    // No access rights asked: reading the identity needs none, and backup
    // semantics let a folder be opened too.
    HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    if (!ok) set_errno_from_last_error();
    CloseHandle(h);
    if (!ok) return false;
    *volume = info.dwVolumeSerialNumber;
    *index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool win_open_lock(const char *path, void **handle, char *passed_over, size_t capacity) {
    if (capacity > 0) passed_over[0] = '\0';
    heap_wstring w;
    if (!win_wide_path(path, &w)) {
        errno = EINVAL;
        return false;
    }
    static const char not_plain[] = "'.corvane.lock' there is not a regular file";
    const DWORD kinds = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    const DWORD before = GetFileAttributesW(w.c_str());
    if (before != INVALID_FILE_ATTRIBUTES && (before & kinds)) {
        snprintf(passed_over, capacity, "%s", not_plain);
        return true;
    }
    // Made only where nothing stands, and otherwise the link itself opened,
    // never its target, should one have taken the name since: nothing is
    // made or opened outside the folder.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
        h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, flags, nullptr);
        // A file this user may only read locks as well.
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
            h = CreateFileW(w.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
        // Something stands there that cannot be opened as a file at all.
        if (h == INVALID_HANDLE_VALUE &&
            (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
            snprintf(passed_over, capacity, "%s", not_plain);
            return true;
        }
    }
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_ACCESS_DENIED) {
            snprintf(passed_over, capacity, "cannot open '.corvane.lock' there: %s", strerror(EACCES));
            return true;
        }
        set_errno_from_last_error();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        set_errno_from_last_error();
        CloseHandle(h);
        return false;
    }
    if (info.dwFileAttributes & kinds) {
        CloseHandle(h);
        snprintf(passed_over, capacity, "%s", not_plain);
        return true;
    }
    *handle = h;
    return true;
}

int win_lock(void *handle, bool wait) {
    OVERLAPPED at{};  // byte 0, which may lie past the end of the empty file
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (LockFileEx(static_cast<HANDLE>(handle), flags, 0, 1, 0, &at)) return 1;
    if (!wait && GetLastError() == ERROR_LOCK_VIOLATION) return 0;
    set_errno_from_last_error();
    return -1;
}

void win_close_lock(void *handle) { CloseHandle(static_cast<HANDLE>(handle)); }

bool win_executable_path(char *out, size_t capacity) {
    heap_wstring area(32768, L'\0');
    const DWORD got = GetModuleFileNameW(nullptr, &area[0], static_cast<DWORD>(area.size()));
    // A name that fills the whole area may have been cut.
    if (got == 0 || got >= area.size()) return false;
    area.resize(got);
    if (has_long_prefix(area)) area = area.substr(4);
    heap_string text;
    if (!win_utf8_text(area.c_str(), static_cast<int>(area.size()), &text) || text.size() >= capacity) return false;
    memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

bool win_list_folder(const char *path, heap_vector<win_folder_entry> *entries, bool *opened) {
    *opened = false;
    heap_wstring w;
    if (!win_wide_path(path, &w)) {
        errno = EINVAL;
        return false;
    }
    if (!w.empty() && w.back() != L'\\' && w.back() != L'/') w += L'\\';
    w += L'*';
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(w.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        // A drive's root folder has no "." entry, so an empty one finds nothing.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            *opened = true;
            return true;
        }
        set_errno_from_last_error();
        return false;
    }
    *opened = true;
    try {
        do {
            const wchar_t *name = found.cFileName;
            if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
            win_folder_entry e;
            e.name_lost = !win_utf8_text(name, -1, &e.name);
            if (e.name_lost) {
                // Still listed, so a report never goes missing without a trace.
                const int need = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
                if (need <= 0) continue;
                e.name.assign(static_cast<size_t>(need), '\0');
                WideCharToMultiByte(CP_UTF8, 0, name, -1, &e.name[0], need, nullptr, nullptr);
                e.name.resize(static_cast<size_t>(need - 1));
            }
            const DWORD attributes = found.dwFileAttributes;
            e.plain_file = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
            e.folder = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY;
            entries->push_back(e);
        } while (FindNextFileW(h, &found));
    } catch (...) {
        FindClose(h);
        throw;
    }
    // The listing ends with "no more files"; anything else cut it short.
    const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
    if (!whole) set_errno_from_last_error();
    FindClose(h);
    return whole;
}

#endif
