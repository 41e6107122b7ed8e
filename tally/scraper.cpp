#include "tally/scraper.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>

#include "core/alloc.h"
#include "core/file_ops.h"
#include "core/utf8_cut.h"
#include "report/page_markers.h"
#include "tally/page_reader.h"

namespace {

// What report_reading_out_of_memory tells (one run reads one file at a time).
bool reading_out_of_memory = false;

// Two ways to look at a page, one interface: a text held whole, and a file
// seen through a bounded window. The scraping below is written once for both.
struct text_source {
    const char *text;
    size_t length;
};

int64_t source_find(text_source *s, const char *needle, int64_t from, int64_t limit) {
    const int64_t length = static_cast<int64_t>(s->length);
    const int64_t end = limit >= 0 && limit < length ? limit : length;
    if (from < 0 || from > end) return -1;
    const char *hit = find_in_range(s->text + from, s->text + end, needle);
    return hit ? hit - s->text : -1;
}

size_t source_read(text_source *s, int64_t pos, size_t n, char *out) {
    if (pos < 0 || static_cast<size_t>(pos) >= s->length) return 0;
    const size_t have = s->length - static_cast<size_t>(pos);
    const size_t copied = have < n ? have : n;
    memcpy(out, s->text + pos, copied);
    return copied;
}

bool source_failed(const text_source *) { return false; }
int64_t source_size(const text_source *s) { return static_cast<int64_t>(s->length); }

int64_t source_find(page_reader *r, const char *needle, int64_t from, int64_t limit) {
    return page_reader_find(r, needle, from, limit);
}
size_t source_read(page_reader *r, int64_t pos, size_t n, char *out) { return page_reader_read(r, pos, n, out); }
bool source_failed(const page_reader *r) { return r->failed; }
int64_t source_size(const page_reader *r) { return page_reader_size(r); }

constexpr int64_t npos = -1;

// Copies n bytes of raw into out (REPORT_TEXT_SIZE) cut at 39 bytes on a
// character boundary. raw holds up to 3 bytes beyond the cut, so the
// boundary test sees what follows it.
void copy_cut(char *out, size_t out_size, char *raw, size_t n) {
    raw[n] = '\0';
    const size_t keep = utf8_cut_length(raw, out_size - 1);
    memcpy(out, raw, keep);
    out[keep] = '\0';
}

// Reads [from, to) (to < 0: up to the end) into out cut at 39 bytes.
template <class S>
void read_label(S *s, int64_t from, int64_t to, char out[REPORT_TEXT_SIZE]) {
    char raw[REPORT_TEXT_SIZE + 4];
    size_t want = REPORT_TEXT_SIZE + 2;
    if (to >= 0 && to - from < static_cast<int64_t>(want)) want = static_cast<size_t>(to - from);
    copy_cut(out, REPORT_TEXT_SIZE, raw, source_read(s, from, want, raw));
}

// read_div_text on a source: the position after "</div>", or npos.
template <class S>
int64_t div_text(S *s, int64_t p, const char *class_name, char out[REPORT_TEXT_SIZE]) {
    if (strlen(class_name) >= 64) return npos;
    char open[96];
    snprintf(open, sizeof open, "<div class=\"%s\">", class_name);
    const size_t n = strlen(open);
    char head[sizeof open];
    if (source_read(s, p, n, head) != n || memcmp(head, open, n) != 0) return npos;
    const int64_t text = p + static_cast<int64_t>(n);
    const int64_t close = source_find(s, "</div>", text, npos);
    if (close < 0) return npos;
    read_label(s, text, close, out);
    return close + 6;
}

// The five entities the run-error page writes, in the order they are tried.
struct entity {
    const char *text;
    char plain;
};
constexpr entity entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};

// Longest run of page bytes the decoding of a cut error text can look at:
// 643 output bytes of at most 6 input bytes each, and an entity beyond.
constexpr size_t ERROR_WINDOW = (REPORT_ERROR_SIZE + 3) * 6 + 6;

// Decodes raw[0, n) (where n is the paragraph's length or more than the
// decoding can use) into out, cut at 639 bytes on a character boundary.
void decode_error(const char *raw, size_t n, char out[REPORT_ERROR_SIZE]) {
    char plain[REPORT_ERROR_SIZE + 4];
    size_t o = 0;
    size_t i = 0;
    while (i < n && o < REPORT_ERROR_SIZE + 2) {
        char c = raw[i];
        size_t used = 1;
        if (c == '&') {
            for (const entity &e : entities) {
                const size_t len = strlen(e.text);
                if (i + len <= n && memcmp(raw + i, e.text, len) == 0) {
                    c = e.plain;
                    used = len;
                    break;
                }
            }
        }
        if (c == '\0') break;  // a NUL in the page ends the text, as it would end a C string
        plain[o++] = c;
        i += used;
    }
    plain[o] = '\0';
    const size_t keep = utf8_cut_length(plain, REPORT_ERROR_SIZE - 1);
    memcpy(out, plain, keep);
    out[keep] = '\0';
}

template <class S>
void read_run_error(S *s, report_entry *e) {
    const int64_t open = source_find(s, PAGE_MARKER_RUN_ERROR_OPEN, 0, npos);
    if (open < 0) return;
    const int64_t text = open + static_cast<int64_t>(strlen(PAGE_MARKER_RUN_ERROR_OPEN));
    const int64_t close = source_find(s, PAGE_MARKER_RUN_ERROR_CLOSE, text, npos);
    if (close < 0) return;
    static_assert(ERROR_WINDOW <= PAGE_READER_MIN_CAPACITY, "one read of the reader");
    char raw[ERROR_WINDOW];
    size_t want = ERROR_WINDOW;
    if (close - text < static_cast<int64_t>(want)) want = static_cast<size_t>(close - text);
    decode_error(raw, source_read(s, text, want, raw), e->error);
}

template <class S>
void read_nav_labels(S *s, report_entry *e) {
    const int64_t nav = source_find(s, PAGE_MARKER_NAV_OPEN, 0, npos);
    if (nav < 0) return;
    const int64_t nav_end = source_find(s, PAGE_MARKER_NAV_CLOSE, nav + static_cast<int64_t>(strlen(PAGE_MARKER_NAV_OPEN)), npos);
    if (nav_end < 0) return;
    int64_t p = nav;
    while (e->failed_check_count < REPORT_MAX_LABELS && e->non_gating_check_count < REPORT_MAX_LABELS) {
        const int64_t tag = source_find(s, "<a ", p, nav_end);
        if (tag < 0) break;
        const int64_t gt = source_find(s, ">", tag + 3, nav_end);
        if (gt < 0) break;
        const int64_t close = source_find(s, "</a>", gt + 1, nav_end);
        if (close < 0) break;
        if (source_find(s, PAGE_MARKER_DATA_FAIL, tag, gt) >= 0) {
            const bool nongating = source_find(s, PAGE_MARKER_DATA_NONGATING, tag, gt) >= 0;
            char *label = nongating ? e->non_gating_checks[e->non_gating_check_count++]
                                    : e->failed_checks[e->failed_check_count++];
            read_label(s, gt + 1, close, label);
        }
        p = close + 4;
    }
}

template <class S>
void read_mode(S *s, report_entry *e) {
    const int64_t key = source_find(s, PAGE_MARKER_ANALYSIS_MODE, 0, npos);
    if (key < 0) return;
    int64_t after = div_text(s, key + static_cast<int64_t>(strlen(PAGE_MARKER_ANALYSIS_MODE)),
                             PAGE_MARKER_VALUE_CLASS, e->analysis_mode);
    if (after < 0) return;
    char c = 0;
    if (source_read(s, after, 1, &c) == 1 && c == '\n') ++after;
    div_text(s, after, PAGE_MARKER_SUB_CLASS, e->analysis_mode_sub);
}

// Where a corvane report shows what it is: its title, near the top.
constexpr int64_t TITLE_REACH = 4096;

// Whether a page that calls itself a corvane report reaches its own end: one
// copied while it was being written, or cut by a full disk, does not, and
// its verdict (if it got that far) is no run's verdict.
template <class S>
bool reaches_its_end(S *s) {
    const int64_t size = source_size(s);
    if (size < 0) return false;
    char tail[32];
    const int64_t from = size > static_cast<int64_t>(sizeof tail) ? size - static_cast<int64_t>(sizeof tail) : 0;
    size_t n = source_read(s, from, static_cast<size_t>(size - from), tail);
    while (n > 0 && (tail[n - 1] == '\n' || tail[n - 1] == '\r' || tail[n - 1] == ' ' || tail[n - 1] == '\t')) --n;
    const size_t m = strlen(PAGE_MARKER_PAGE_END);
    return n >= m && memcmp(tail + n - m, PAGE_MARKER_PAGE_END, m) == 0;
}

template <class S>
void scrape(S *s, report_entry *e) {
    if (source_find(s, PAGE_MARKER_TITLE_SUFFIX "</title>", 0, TITLE_REACH) >= 0 && !reaches_its_end(s)) {
        e->status = REPORT_UNREADABLE;
        return;
    }
    const int64_t verdict = source_find(s, PAGE_MARKER_OVERALL_VERDICT, 0, npos);
    if (verdict < 0) {
        e->status = REPORT_NOT_ANALYZE_REPORT;
        return;
    }
    e->status = REPORT_ANALYZED;
    const int64_t value = source_find(s, PAGE_MARKER_KPI_VALUE, verdict, npos);
    if (value >= 0) {
        char head[5];
        const size_t got = source_read(s, value + static_cast<int64_t>(strlen(PAGE_MARKER_KPI_VALUE)), 5, head);
        if (got >= 4 && memcmp(head, PAGE_MARKER_VERDICT_PASS, 4) == 0) {
            e->passed = 1;
        } else if (got == 5 && memcmp(head, PAGE_MARKER_VERDICT_ERROR, 5) == 0) {
            e->status = REPORT_ERRORED;
            read_run_error(s, e);
            return;
        }
    }
    read_nav_labels(s, e);
    read_mode(s, e);
    // A passing report has no failure that gates it: whatever is marked
    // failing did not count.
    if (e->passed) {
        for (size_t i = 0; i < e->failed_check_count && e->non_gating_check_count < REPORT_MAX_LABELS; ++i)
            memcpy(e->non_gating_checks[e->non_gating_check_count++], e->failed_checks[i], REPORT_TEXT_SIZE);
        e->failed_check_count = 0;
        memset(e->failed_checks, 0, sizeof e->failed_checks);
    }
}

template <class S>
void scrape_checked(S *s, const char *relative_path, report_entry *e) {
    scrape(s, e);
    // A read that failed part way leaves no half-read verdict behind.
    if (source_failed(s)) clear_report_entry(e, relative_path);
}

}  // namespace

bool report_reading_out_of_memory() { return reading_out_of_memory; }

void clear_report_entry(report_entry *entry, const char *relative_path) {
    *entry = report_entry{};
    entry->relative_path = relative_path;
}

const char *find_in_range(const char *start, const char *end, const char *needle) {
    const size_t m = strlen(needle);
    if (!start || !end || end < start || static_cast<size_t>(end - start) < m) return nullptr;
    const size_t n = static_cast<size_t>(end - start);
    if (m == 0) return start;
    return find_bytes(start, n, needle, m);
}

const char *read_div_text(const char *p, const char *end, const char *class_name, char out[REPORT_TEXT_SIZE]) {
    if (!p || !end || end < p) return nullptr;
    text_source s{p, static_cast<size_t>(end - p)};
    char text[REPORT_TEXT_SIZE];
    const int64_t after = div_text(&s, 0, class_name, text);
    if (after < 0) return nullptr;
    memcpy(out, text, REPORT_TEXT_SIZE);
    return p + after;
}

void parse_report_text(const char *text, size_t length, const char *relative_path, report_entry *entry) {
    clear_report_entry(entry, relative_path);
    text_source s{text, length};
    scrape_checked(&s, relative_path, entry);
}

void parse_report_fd(int fd, const char *relative_path, report_entry *entry, size_t capacity, size_t chunk) {
    clear_report_entry(entry, relative_path);
    page_reader r;
    if (!page_reader_open(&r, fd, capacity, chunk, &reading_out_of_memory)) return;
    scrape_checked(&r, relative_path, entry);
    page_reader_close(&r);
}


void parse_report_file(const char *path, const char *relative_path, report_entry *entry) {
    parse_report_file(path, relative_path, entry, nullptr);
}

void parse_report_file(const char *path, const char *relative_path, report_entry *entry, char *window) {
    reading_out_of_memory = false;
    // Only a regular file is read (a FIFO put in place of a report since the
    // walk never holds the run up). Reads go straight to the descriptor: no
    // stream buffer is needed for a few large reads.
    input_refusal why;
    const int fd = open_input_fd(path, &why);
    if (fd < 0) {
        clear_report_entry(entry, relative_path);
        return;
    }
    if (!window) {
        parse_report_fd(fd, relative_path, entry, PAGE_READER_CAPACITY, PAGE_READER_CHUNK);
    } else {
        clear_report_entry(entry, relative_path);
        page_reader r;
        if (page_reader_open_on(&r, fd, window, PAGE_READER_CAPACITY, PAGE_READER_CHUNK))
            scrape_checked(&r, relative_path, entry);
        page_reader_close(&r);
    }
    close(fd);
}
