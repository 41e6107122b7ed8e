// Both configuration loaders on any file: the --config loader and the
// defaults-file loader read it, accept or refuse it with a reason, never
// touch memory that is not theirs, and read every key at its path and
// nowhere else: a key is set exactly when the file holds a value at the
// key's place, and then to that value, as found here in the file's own index.
// A text holds no control character; a key of the wrong kind is left unset
// only by a command that does not read it. Whatever the file holds, every
// text a report quotes is UTF-8, and so is every line the three commands
// that read it (analyze with both files, trim, plot) print about it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "cli/analyze_options.h"
#include "cli/analyze_params.h"
#include "cli/defaults_file.h"
#include "core/json_fields.h"
#include "core/json_index.h"
#include "core/utf8_scan.h"
#include "engine/config.h"
#include "engine/config_keys.h"
#include "fuzz_input_file.h"

namespace {

void require(bool holds) {
    if (!holds) __builtin_trap();
}

bool is_utf8(const char *text) {
    bool valid = true;
    for (const char *p = text; *p != '\0' && valid; p += utf8_scan(p, &valid)) {
    }
    return valid;
}

void check_report(const config_report &report, bool loaded) {
    require(loaded == (report.failure == config_failure::none));
    char text[config_detail_capacity + 64];
    config_failure_text(report, text, sizeof text);
    require(loaded == (text[0] == '\0'));
    require(memchr(report.detail, '\0', sizeof report.detail) != nullptr);
    require(is_utf8(report.detail));
    for (uint64_t i = 0; i < report.notice_count && i < config_notice_max; ++i) {
        require(memchr(report.notices[i].path, '\0', sizeof report.notices[i].path) != nullptr);
        require(memchr(report.notices[i].value, '\0', sizeof report.notices[i].value) != nullptr);
        require(is_utf8(report.notices[i].path) && is_utf8(report.notices[i].value));
    }
}

// What the commands print while they read the file (and, for analyze, check
// what they read), caught from standard error.
struct caught_stderr {
    char *text = nullptr;
    size_t size = 0;
    FILE *saved = stderr;
    caught_stderr() { stderr = open_memstream(&text, &size); }
    ~caught_stderr() {
        fclose(stderr);
        stderr = saved;
        free(text);
    }
    // NUL bytes aside, the whole of it.
    bool utf8() {
        fflush(stderr);
        for (size_t at = 0; at < size; at += strlen(text + at) + 1)
            if (!is_utf8(text + at)) return false;
        return true;
    }
};

void check_messages(const char *path) {
    caught_stderr caught;
    analyze_options options{};
    options.config = path;
    options.defaults_cfg = path;
    static analysis_settings config;
    static defaults_settings defaults;
    static char loaded[defaults_path_capacity];
    if (load_analyze_configuration(options, &config, &defaults, loaded)) {
        static analysis_params params;
        resolve_analysis_params(options, config, defaults.analysis, 48000, 480000, &params);
        validate_analysis_params(params, {"--config 'c'", "--defaults-cfg 'd'"});
    }
    for (config_reader reader : {config_reader::trim, config_reader::plot})
        if (load_defaults_config(path, &defaults, loaded, nullptr, reader)) {
            check_section_finite(alignment_keys_read(defaults.alignment, reader), "d");
            check_section_range(alignment_keys_read(defaults.alignment, reader), "d");
        }
    require(caught.utf8());
}

// ---- The file as its index holds it --------------------------------------------

struct file_index {
    json_index index;
    bool ok = false;
    config_reader reader = config_reader::analyze;
    bool defaults_file = false;

    // The first member named name of object node, or -1 (also for node -1).
    int64_t member(int64_t node, const char *name) const {
        if (node < 0 || index.nodes[static_cast<size_t>(node)].type != json_type::object) return -1;
        for (size_t c = static_cast<size_t>(node) + 1; c < index.count && json_index_within(index, c, static_cast<size_t>(node)); ++c) {
            const json_node &n = index.nodes[c];
            if (n.parent == node && n.key_length == strlen(name) && memcmp(n.key, name, n.key_length) == 0)
                return static_cast<int64_t>(c);
        }
        return -1;
    }

    std::vector<size_t> elements(int64_t node) const {
        std::vector<size_t> out;
        for (size_t c = static_cast<size_t>(node) + 1; c < index.count && json_index_within(index, c, static_cast<size_t>(node)); ++c)
            if (index.nodes[c].parent == node) out.push_back(c);
        return out;
    }

    const json_node &at(int64_t node) const { return index.nodes[static_cast<size_t>(node)]; }

    bool readable_object(int64_t node) const {
        return node >= 0 && at(node).type == json_type::object &&
               static_cast<size_t>(at(node).end - at(node).value) < config_section_capacity;
    }

    double number(int64_t node) const { return strtod(at(node).value, nullptr); }
    bool is_true(int64_t node) const { return at(node).type == json_type::literal && at(node).value[0] == 't'; }
};

// What the loader did with row k of section settings, against the value at
// the row's place in the section object (-1: no such section), which is
// place ("analysis.artifact" ...) in the defaults file.
template <typename S>
void check_row(const file_index &f, int64_t section, const config_key<S> &k, const S &settings, const char *place) {
    int64_t v = f.member(section, k.name);
    char key_place[96];
    snprintf(key_place, sizeof key_place, "%s.%s", place, k.name);
    const bool read = !f.defaults_file || config_reader_reads(f.reader, key_place);
    // A value of the wrong kind is passed over by a command that does not read it.
    const bool set = k.kind == key_bands ? settings.*k.list_count > 0
                     : k.kind == key_snapshots ? (settings.*k.set || settings.*k.list_set)
                                               : settings.*k.set != 0;
    if (v >= 0 && !set && !read) v = -1;
    switch (k.kind) {
        case key_number:
            require(settings.*k.set == (v >= 0));
            if (v >= 0) require(settings.*k.number == f.number(v));
            break;
        case key_integer:
            require(settings.*k.set == (v >= 0));
            if (v >= 0) require(settings.*k.integer == static_cast<int32_t>(strtol(f.at(v).value, nullptr, 10)));
            break;
        case key_count:
            require(settings.*k.set == (v >= 0));
            if (v >= 0) require(settings.*k.count == strtoull(f.at(v).value, nullptr, 10) && settings.*k.count >= 1);
            break;
        case key_bool:
            require(settings.*k.set == (v >= 0));
            if (v >= 0) require(settings.*k.flag == (f.is_true(v) ? 1 : 0));
            break;
        case key_text: {
            require(settings.*k.set == (v >= 0));
            if (v < 0) break;
            const char *value = k.text16 ? settings.*k.text16 : k.text32 ? settings.*k.text32 : settings.*k.text256;
            char decoded[256];
            require(json_read_string(f.at(v).value, decoded, sizeof decoded) && strcmp(decoded, value) == 0);
            for (const char *p = value; *p != '\0'; ++p) require(static_cast<unsigned char>(*p) >= 0x20);
            break;
        }
        case key_snapshots: {
            const bool count_form = v >= 0 && ((f.at(v).type == json_type::number && f.number(v) > 0) || f.is_true(v));
            const bool list_form = v >= 0 && f.at(v).type == json_type::array && !f.elements(v).empty();
            require(settings.*k.set == count_form && settings.*k.list_set == list_form);
            if (count_form) require(settings.*k.count == (f.is_true(v) ? config_snapshots_true_count : uint64_t(f.number(v))));
            if (list_form) {
                const std::vector<size_t> times = f.elements(v);
                require(settings.*k.list_count == times.size());
                for (size_t i = 0; i < times.size(); ++i)
                    require((settings.*k.times)[i] == f.number(f.member(static_cast<int64_t>(times[i]), "time_sec")));
            }
            break;
        }
        case key_bands: {
            const std::vector<size_t> bands = v >= 0 ? f.elements(v) : std::vector<size_t>();
            require(settings.*k.list_count == bands.size());
            for (size_t b = 0; b < bands.size(); ++b)
                for (const config_band_field &field : config_band_fields)
                    require((settings.*k.bands)[b].*field.value ==
                            f.number(f.member(static_cast<int64_t>(bands[b]), field.name)));
            break;
        }
    }
}

template <typename S>
void check_section(const file_index &f, int64_t section, const S &settings, const char *prefix) {
    if (!f.readable_object(section)) section = -1;
    char place[64];
    snprintf(place, sizeof place, "%s%s", prefix, config_section<S>::name);
    for (const config_key<S> &k : config_section<S>::keys) check_row(f, section, k, settings, place);
}

// The ten sections of an analysis_settings: each the first object of its name
// among the given holders' members, in document order.
void check_analysis(const file_index &f, std::vector<int64_t> holders, const analysis_settings &settings,
                    const char *prefix) {
    config_for_each_section(settings, [&](const auto &s) {
        using S = std::remove_const_t<std::remove_reference_t<decltype(s)>>;
        int64_t first = -1;
        for (int64_t h : holders) {
            const int64_t m = f.member(h, config_section<S>::name);
            if (m >= 0 && (first < 0 || m < first)) first = m;
        }
        check_section(f, first, s, prefix);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = fuzz::input_file(data, size);
    static std::vector<char> raw, stripped;
    raw.assign(reinterpret_cast<const char *>(data), reinterpret_cast<const char *>(data) + size);
    raw.push_back('\0');
    static analysis_settings analysis;
    static defaults_settings defaults;
    static config_report report;
    const bool analysis_loaded = config_load_analysis(path, &analysis, &report);
    check_report(report, analysis_loaded);

    // The file's own index, from its text without comments, for the paths.
    stripped.assign(config_file_capacity, '\0');
    file_index f;
    if (size < config_file_capacity && strlen(raw.data()) == size && config_strip_comments(raw.data(), stripped.data())) {
        json_syntax_error error;
        f.ok = json_index_build(stripped.data(), &f.index, &error) == json_index_status::ok;
    }
    // A file that loads without an index holds nothing but blanks and
    // comments: nothing may be set.
    const int64_t top = f.ok ? 0 : -1;
    if (analysis_loaded) {
        const int64_t wrapper = f.member(top, "analysis");
        std::vector<int64_t> holders = {top};
        if (wrapper >= 0 && f.at(wrapper).type == json_type::object) holders.push_back(wrapper);
        check_analysis(f, holders, analysis, "");
    }
    f.defaults_file = true;
    for (config_reader reader : {config_reader::analyze, config_reader::trim, config_reader::plot}) {
        f.reader = reader;
        const bool defaults_loaded = config_load_defaults(path, &defaults, &report, reader);
        check_report(report, defaults_loaded);
        if (!defaults_loaded) continue;
        check_section(f, f.member(top, "general"), defaults.general, "");
        check_section(f, f.member(top, "alignment"), defaults.alignment, "");
        const int64_t inner = f.member(top, "analysis");
        check_analysis(f, {f.readable_object(inner) ? inner : -1}, defaults.analysis, "analysis.");
    }
    check_messages(path);
    return 0;
}
