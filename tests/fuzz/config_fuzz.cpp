// Both configuration loaders on any file: the --config loader and the
// defaults-file loader read it, accept or refuse it with a reason, never
// touch memory that is not theirs, and never let a value through that is not
// of its key's kind.
#include <cstdint>
#include <cstring>

#include "engine/config.h"
#include "engine/config_keys.h"
#include "fuzz_input_file.h"

namespace {

void require(bool holds) {
    if (!holds) __builtin_trap();
}

// Every value a successful load set is one the file format allows.
template <typename S>
void check_section(const S &settings) {
    for (const config_key<S> &k : config_section<S>::keys) {
        switch (k.kind) {
            case key_count:
                if (settings.*k.set) require(settings.*k.count >= 1 && settings.*k.count <= INT32_MAX);
                break;
            case key_bool:
                if (settings.*k.set) require(settings.*k.flag <= 1);
                break;
            case key_text:
                if (settings.*k.set && k.allowed) {
                    const char *value = k.text16 ? settings.*k.text16 : k.text32 ? settings.*k.text32 : "";
                    bool listed = false;
                    for (const char *const *a = k.allowed; *a; ++a) listed = listed || strcmp(value, *a) == 0;
                    require(listed);
                }
                break;
            case key_snapshots:
                if (settings.*k.list_set)
                    require(settings.*k.list_count >= 1 && settings.*k.list_count <= config_max_snapshot_times);
                break;
            case key_bands: require(settings.*k.list_count <= config_max_bands); break;
            default: break;
        }
    }
}

void check_report(const config_report &report, bool loaded) {
    require(loaded == (report.failure == config_failure::none));
    char text[config_detail_capacity + 64];
    config_failure_text(report, text, sizeof text);
    require(loaded == (text[0] == '\0'));
    require(memchr(report.detail, '\0', sizeof report.detail) != nullptr);
    for (uint64_t i = 0; i < report.notice_count && i < config_notice_max; ++i)
        require(memchr(report.notices[i].path, '\0', sizeof report.notices[i].path) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = fuzz::input_file(data, size);
    static analysis_settings analysis;
    static defaults_settings defaults;
    static config_report report;
    bool loaded = config_load_analysis(path, &analysis, &report);
    check_report(report, loaded);
    if (loaded) config_for_each_section(analysis, [](const auto &s) { check_section(s); });
    loaded = config_load_defaults(path, &defaults, &report);
    check_report(report, loaded);
    if (loaded) {
        config_for_each_section(defaults.analysis, [](const auto &s) { check_section(s); });
        check_section(defaults.general);
        check_section(defaults.alignment);
    }
    return 0;
}
