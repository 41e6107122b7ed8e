// Fuzz target of the report scraper: any bytes as a page. The page is read
// twice, whole and streamed through a small window with an odd chunk size,
// and the two readings must agree field for field; any difference, crash or
// out-of-bounds access is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tally/scraper.h"

namespace {

bool same(const report_entry &a, const report_entry &b) {
    if (a.status != b.status || a.passed != b.passed || a.failed_check_count != b.failed_check_count ||
        a.non_gating_check_count != b.non_gating_check_count || strcmp(a.analysis_mode, b.analysis_mode) != 0 ||
        strcmp(a.analysis_mode_sub, b.analysis_mode_sub) != 0 || strcmp(a.error, b.error) != 0)
        return false;
    for (size_t i = 0; i < a.failed_check_count; ++i)
        if (strcmp(a.failed_checks[i], b.failed_checks[i]) != 0) return false;
    for (size_t i = 0; i < a.non_gating_check_count; ++i)
        if (strcmp(a.non_gating_checks[i], b.non_gating_checks[i]) != 0) return false;
    return true;
}

// Every text is terminated within its field and no count passes its list.
bool bounded(const report_entry &e) {
    return e.failed_check_count <= REPORT_MAX_LABELS && e.non_gating_check_count <= REPORT_MAX_LABELS &&
           memchr(e.analysis_mode, 0, sizeof e.analysis_mode) && memchr(e.analysis_mode_sub, 0, sizeof e.analysis_mode_sub) &&
           memchr(e.error, 0, sizeof e.error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static report_entry whole, streamed;
    parse_report_text(reinterpret_cast<const char *>(data), size, "fuzz.html", &whole);
    if (!bounded(whole)) abort();
    static const int fd = memfd_create("page", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
    parse_report_fd(fd, "fuzz.html", &streamed, 4096, 1 + size % 97);
    if (!same(whole, streamed)) abort();
    return 0;
}
