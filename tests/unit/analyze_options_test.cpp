// `analyze`, first stage: option scanning and its exclusions, loading the two
// configuration files with their default profiles, refusing non-finite
// numbers, the size warnings, and the run context.
#include "cli/analyze_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "cli/usage.h"
#include "engine/config_keys.h"
#include "test_support.h"

namespace {

// Returns whatever print_usage writes to standard error, so the rows compare against the real
// usage text instead of a copy. The rows expect that same text on standard output after --help,
// and on standard error after an error that prints usage.
std::string usage_text() {
    ::testing::internal::CaptureStderr();
    print_usage();
    return ::testing::internal::GetCapturedStderr();
}

using ts::arg_vector;

// One scan's outcome: the return code of parse_analyze_options, the options it filled, and both
// captured streams.
struct scan_result {
    int rc;
    analyze_options options;
    std::string out, err;
};

// Builds an argv from the strings, captures both streams around one parse_analyze_options call and
// keeps the code. The rows show -1 for accepted options, 0 after help and 1 after an error.
scan_result scan(const std::vector<std::string> &args) {
    arg_vector a(args);
    scan_result r{};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    r.rc = parse_analyze_options(a.argc(), a.argv.data(), &r.options);
    r.err = ::testing::internal::GetCapturedStderr();
    r.out = ::testing::internal::GetCapturedStdout();
    // The borrowed pointers die with `a`; keep only what the tests compare.
    if (r.options.ref) r.options.ref = strcmp(r.options.ref, "second.wav") == 0 ? "second.wav" : "other";
    // The other borrowed paths are nulled so no pointer into the freed arguments leaves this
    // function.
    r.options.dut = r.options.out = r.options.config = r.options.defaults_cfg = nullptr;
    return r;
}

// The required-options error ends in a blank line, and the rows append the usage text after it.
const char REQUIRES[] = "error: analyze requires --ref, --dut, and --out\n\n";
// The three exclusion messages stand alone: no usage follows any of them in the rows.
const char AMP_FREQ[] =
    "error: --ampsweep and --freqsweep cannot both be set -- spectral_fidelity.profile is a single choice, not an "
    "independent toggle\n";
const char BITEXACT[] =
    "error: --bitexact and --no-bitexact cannot both be set -- one asks for strict gating, the other asks to skip "
    "the check entirely\n";
const char LOUDNESS[] =
    "error: --loudness and --no-loudness cannot both be set -- one asks for strict gating, the other asks to skip "
    "the check entirely\n";

// Puts the three required options first, so the extra flags are tested past the check for --ref,
// --dut and --out.
std::vector<std::string> required(std::vector<std::string> more) {
    std::vector<std::string> v = {"--ref", "r.wav", "--dut", "d.wav", "--out", "o.html"};
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

}  // namespace

// Scanning stops at the first --help or unknown argument, whichever comes first. The required
// options are tested before any exclusion, and the exclusions in a fixed order: sweeps, then
// bitexact, then loudness.
TEST(AnalyzeOptions, ScanningAndExclusions) {
    // Captured once and reused by every row that expects usage.
    const std::string U = usage_text();
    struct row {
        const char *name;
        std::vector<std::string> args;
        int rc;
        std::string out, err;
    };
    // Empty strings still count as given, a repeated flag is accepted, and a name=value form is an
    // unknown argument rather than a value.
    const std::vector<row> rows = {
        {"nothing after analyze", {}, 1, "", REQUIRES + U},
        {"--help alone", {"--help"}, 0, U, ""},
        {"-h after a value option", {"--ref", "x.wav", "-h"}, 0, U, ""},
        {"value option last", {"--ref", "a.wav", "--dut", "b.wav", "--out"}, 1, "",
         "error: --out needs a value\n\n" + U},
        {"unknown before --help", {"--ref", "a.wav", "--bogus", "--help"}, 1, "",
         "error: unrecognized argument '--bogus'\n\n" + U},
        {"--help before unknown", {"--help", "--bogus"}, 0, U, ""},
        {"no name=value form", required({"--snapshots=3"}), 1, "", "error: unrecognized argument '--snapshots=3'\n\n" + U},
        {"missing --dut", {"--ref", "a.wav", "--out", "o"}, 1, "", REQUIRES + U},
        {"empty values count as given", {"--ref", "", "--dut", "", "--out", ""}, -1, "", ""},
        {"ampsweep with freqsweep", required({"--freqsweep", "--ampsweep"}), 1, "", AMP_FREQ},
        {"bitexact both ways, repeated", required({"--no-bitexact", "--bitexact", "--no-bitexact"}), 1, "", BITEXACT},
        {"loudness both ways", required({"--loudness", "--no-loudness"}), 1, "", LOUDNESS},
        {"exclusions tested in order", required({"--no-loudness", "--loudness", "--bitexact", "--no-bitexact"}), 1, "",
         BITEXACT},
        {"sweep exclusion first", required({"--loudness", "--no-loudness", "--ampsweep", "--freqsweep"}), 1, "",
         AMP_FREQ},
        {"exclusions only after the required test", {"--ampsweep", "--freqsweep", "--ref", "a"}, 1, "", REQUIRES + U},
        {"ampsweep twice", required({"--ampsweep", "--ampsweep"}), -1, "", ""},
    };
    // Each row is scanned on its own, so nothing carries over from one row to the next except what
    // scan keeps.
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const scan_result s = scan(r.args);
        EXPECT_EQ(s.rc, r.rc);
        EXPECT_EQ(s.out, r.out);
        EXPECT_EQ(s.err, r.err);
    }
}

// Covers what an accepted scan stores: the last --ref given, the flags that were set, and
// --snapshots values.
TEST(AnalyzeOptions, Values) {
    // --ref appears twice; the later "second.wav" is the one that must be kept.
    scan_result s = scan(required({"--ref", "second.wav", "--json", "--quiet", "--exit-code", "--deepscan"}));
    ASSERT_EQ(s.rc, -1);
    EXPECT_STREQ(s.options.ref, "second.wav");
    EXPECT_TRUE(s.options.json && s.options.quiet && s.options.exit_code && s.options.deepscan);
    // Flags that were not given stay false, and snapshots_given stays false without --snapshots.
    EXPECT_FALSE(s.options.impulse || s.options.snapshots_given || s.options.bitexact);

    struct row {
        const char *value;
        int64_t snapshots;
    };
    // A leading sign is accepted and a negative count passes the scan. 99999999999 does not fit in
    // 32 bits and must come back whole in the 64-bit field.
    const row rows[] = {{"3", 3}, {"+3", 3}, {"-2", -2}, {"99999999999", 99999999999}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.value);
        // The earlier "7" must be overwritten by the second --snapshots.
        s = scan(required({"--snapshots", "7", "--snapshots", r.value}));
        ASSERT_EQ(s.rc, -1);
        EXPECT_TRUE(s.options.snapshots_given);
        EXPECT_EQ(s.options.snapshots, r.snapshots);
    }
    // Only a whole number is a count; the rest is refused as typed.
    for (const char *bad : {"3x", "x", "", "--help", "1e2", "2.0", " 3", "0x10", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        s = scan(required({"--snapshots", bad}));
        EXPECT_EQ(s.rc, 1);
        // The message quotes the value exactly as typed, even when it is empty.
        EXPECT_EQ(s.err, std::string("error: --snapshots expects a whole number (got '") + bad + "')\n");
    }
}

namespace {

// Runs the built program's analyze with the given arguments.
ts::run_result run_analyze(const std::vector<std::string> &args) {
    // Runs the real program with "analyze" first, so exit code and streams are the process's own.
    std::vector<std::string> argv = {CORVANE_BIN, "analyze"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ts::run(argv);
}

// One band object whose upper_freq_hz, 1e999, reads as an infinity; every other field is finite,
// so the refusal must come from that single field.
const char BAND[] =
    R"({"upper_freq_hz": 1e999, "noise_floor_db": -1, "low_level_signal_threshold_db": -1, "peak_threshold_db": -1, "signal_tolerance_db": 1, "low_level_signal_tolerance_db": 1, "peak_tolerance_db": 1})";

}  // namespace

// Every failure of the stage prints its message, writes nothing, and does
// not get as far as the inputs (which do not exist here).
TEST(AnalyzeOptions, ConfigurationFailuresThroughTheProgram) {
    // The WAV inputs are never created: each row must fail while loading configuration, before any
    // input is opened.
    ts::temp_dir dir;
    const std::string good = dir.file("good.json"), bad = dir.file("bad.json");
    ts::write_file(good, R"({"spectral_fidelity": {"fft_size": 4096}})");
    // An unterminated object, used by the row where an exclusion must be reported before this file
    // is read.
    ts::write_file(bad, "{ \"general\": {\n");
    struct row {
        const char *name;
        std::string config;    // --config text, "" for none
        std::string defaults;  // --defaults-cfg text, "" for none
        std::vector<std::string> extra;
        std::string err;  // exact standard error; {C} and {D} stand for the two paths
    };
    // The rows pin down the order of the checks: --config before the defaults file, record order
    // rather than text order, a non-finite number before a range, and a comment warning before the
    // error it explains.
    const std::vector<row> rows = {
        {"malformed --config, before a missing defaults file", "{ \"general\": {", "",
         {"--defaults-cfg", dir.file("missing.cfg")}, "error: failed to read or parse --config '{C}' (line 1, column 15: the text ends before '}' closes the "
         "object)\n"},
        // The warning that explains the refusal comes before it.
        {"a comment that swallows the closing braces", "{\"general\": {} // old\x0B}}", "", {},
         "warning: a comment on line 1 of '{C}' runs on past U+000B (vertical tab); the text after it is part of the "
         "comment (ignored)\nerror: failed to read or parse --config '{C}' (line 1, column 16: the text ends before "
         "'}' closes the object)\n"},
        {"a comment that swallows them in the defaults file", "", "{\"analysis\": {}\n// old\xE2\x80\xA9}", {},
         "warning: a comment on line 2 of '{D}' runs on past U+2029 (paragraph separator); the text after it is part "
         "of the comment (ignored)\nerror: --defaults-cfg '{D}' could not be parsed (line 2, column 1: the text ends "
         "before '}' closes the object)\n"},
        {"missing --config", "", "", {"--config", dir.file("nope.json")},
         "error: failed to read or parse --config '" + dir.file("nope.json") + "' (file not found)\n"},
        {"missing --defaults-cfg", "", "", {"--defaults-cfg", dir.file("missing.cfg")},
         "error: --defaults-cfg '" + dir.file("missing.cfg") + "' does not exist\n"},
        {"malformed defaults file", "", R"({"analysis": {)", {},
         "error: --defaults-cfg '{D}' could not be parsed (line 1, column 15: the text ends before '}' closes the "
         "object)\n"},
        {"a bare word for a switch", R"({"level_fidelity": {"gates_overall": yes}})", "", {},
         "error: failed to read or parse --config '{C}' (line 1, column 38: level_fidelity.gates_overall holds yes, "
         "which is no JSON value (a number, a text in double quotes, true, false, null, an object or a list))\n"},
        {"a profile that is not UTF-8 is quoted in UTF-8", "{\"general\": {\"default_profile\": \"Pr\xfc" "fung\"}}", "",
         {},
         "error: --config '{C}': general.default_profile 'Pr\\xfc" "fung' not recognized -- must be one of \"bit_exact\", "
         "\"bit_accuracy\", \"amplitude_sweep\", \"frequency_sweep\", \"frequency_domain\", \"impulse_domain\", "
         "\"time_domain\" (--deepscan)\n"},
        {"unknown profile in --config first", R"({"general": {"default_profile": "Time_Domain"}})",
         R"({"analysis": {"general": {"default_profile": ""}}})", {},
         "error: --config '{C}': general.default_profile 'Time_Domain' not recognized -- must be one of \"bit_exact\", "
         "\"bit_accuracy\", \"amplitude_sweep\", \"frequency_sweep\", \"frequency_domain\", \"impulse_domain\", "
         "\"time_domain\" (--deepscan)\n"},
        {"unknown profile in the defaults file, named by its path and the key as it stands there",
         R"({"general": {"default_profile": "time_domain"}})", R"({"analysis": {"general": {"default_profile": "fast"}}})",
         {},
         "error: --defaults-cfg '{D}': analysis.general.default_profile 'fast' not recognized -- must be one of "
         "\"bit_exact\", \"bit_accuracy\", \"amplitude_sweep\", \"frequency_sweep\", \"frequency_domain\", "
         "\"impulse_domain\", \"time_domain\" (--deepscan)\n"},
        {"infinite tolerance in --config", R"({"level_fidelity": {"p99_tolerance_db": 1e999}})", "", {},
         "error: --config '{C}': level_fidelity.p99_tolerance_db must be a finite number\n"},
        {"-inf in the defaults file", "", R"({"analysis": {"loudness": {"true_peak_ceiling_dbtp": -1e999}}})", {},
         "error: --defaults-cfg '{D}': analysis.loudness.true_peak_ceiling_dbtp must be a finite number\n"},
        {"--config checked before the defaults file", R"({"bit_accuracy": {"tolerance_db": -1e999}})",
         R"({"alignment": {"fine_align_max_search_sec": 1e999}})", {},
         "error: --config '{C}': bit_accuracy.tolerance_db must be a finite number\n"},
        {"record order, not text order", R"({"loudness": {"integrated_tolerance_lu": 1e999}, "general": {"length_mismatch_tolerance_pct": -1e999}})",
         "", {}, "error: --config '{C}': general.length_mismatch_tolerance_pct must be a finite number\n"},
        {"alignment keys before the analysis object",
         "", R"({"analysis": {"general": {"low_level_signal_threshold_db": -1e999}}, "alignment": {"fine_align_max_search_sec": 1e999}})",
         {}, "error: --defaults-cfg '{D}': alignment.fine_align_max_search_sec must be a finite number\n"},
        {"a band value", std::string(R"({"spectral_fidelity": {"bands": [)") + BAND + "]}}", "", {},
         "error: --config '{C}': spectral_fidelity.bands must be a finite number\n"},
        {"a snapshot time", R"({"spectral_fidelity": {"snapshots": [{"time_sec": 1}, {"time_sec": -1e400}]}})", "", {},
         "error: --config '{C}': spectral_fidelity.snapshots must be a finite number\n"},
        {"a check that is off is checked too", R"({"time_domain": {"enabled": false, "signal_tolerance_pct": 1e999}})",
         "", {}, "error: --config '{C}': time_domain.signal_tolerance_pct must be a finite number\n"},
        {"an exclusion wins over a bad --config", "", "", {"--config", bad, "--loudness", "--no-loudness"}, LOUDNESS},
        // Alignment settings that would only make the alignment's messages
        // nonsense are refused at load.
        {"a negative search window", "", R"({"alignment": {"fine_align_max_search_sec": -1e308}})", {},
         "error: --defaults-cfg '{D}': alignment.fine_align_max_search_sec must be a number >= 0 (got -1e+308)\n"},
        {"a negative agreement tolerance", "", R"({"alignment": {"fine_align_agreement_tolerance_samples": -1}})", {},
         "error: --defaults-cfg '{D}': alignment.fine_align_agreement_tolerance_samples must be an integer >= 0 (got "
         "-1)\n"},
        {"a huge confidence threshold", "", R"({"alignment": {"fine_align_confidence_threshold": 1e308}})", {},
         "error: --defaults-cfg '{D}': alignment.fine_align_confidence_threshold must be between 0 and 1 (got 1e+308)\n"},
        {"a negative confidence threshold", "", R"({"alignment": {"fine_align_confidence_threshold": -0.01}})", {},
         "error: --defaults-cfg '{D}': alignment.fine_align_confidence_threshold must be between 0 and 1 (got -0.01)\n"},
        {"a value shown as it reads back", "", R"({"alignment": {"fine_align_confidence_threshold": 1.0000001}})", {},
         "error: --defaults-cfg '{D}': alignment.fine_align_confidence_threshold must be between 0 and 1 (got "
         "1.0000001)\n"},
        {"the first key out of range in record order",
         "", R"({"alignment": {"fine_align_agreement_tolerance_samples": -3, "fine_align_max_search_sec": -1}})", {},
         "error: --defaults-cfg '{D}': alignment.fine_align_max_search_sec must be a number >= 0 (got -1)\n"},
        // Every artifact window outside 1 to 32768 gets one message, with its value.
        {"an artifact window beyond its limit", R"({"artifact": {"window_samples": 32769}})", "", {},
         "error: --config '{C}': artifact.window_samples expects a whole number from 1 to 32768 (got 32769)\n"},
        {"an artifact window beyond its limit in the defaults file", "",
         R"({"analysis": {"artifact": {"window_samples": 2147483647}}})", {},
         "error: --defaults-cfg '{D}': analysis.artifact.window_samples expects a whole number from 1 to 32768 (got "
         "2147483647)\n"},
        {"an artifact window of 0", R"({"artifact": {"window_samples": 0}})", "", {},
         "error: --config '{C}': artifact.window_samples expects a whole number from 1 to 32768 (got 0)\n"},
        {"an artifact window of 2^32 + 1", R"({"artifact": {"window_samples": 4294967297}})", "", {},
         "error: --config '{C}': artifact.window_samples expects a whole number from 1 to 32768 (got 4294967297)\n"},
        {"a number that is not finite is named before a range",
         R"({"loudness": {"true_peak_tolerance_db": -1e999}})", R"({"alignment": {"fine_align_max_search_sec": -1}})",
         {}, "error: --config '{C}': loudness.true_peak_tolerance_db must be a finite number\n"},
    };
    // Every row reuses c.json and d.cfg, but a file is passed only when its row gives text for it.
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string out_dir = dir.file("out");
        const std::string c = dir.file("c.json"), d = dir.file("d.cfg");
        std::vector<std::string> args = {"--ref", dir.file("r.wav"), "--dut", dir.file("d.wav"), "--out",
                                         out_dir + "/", "--json"};
        // An empty text means no --config for the row, not an empty file.
        if (!r.config.empty()) {
            ts::write_file(c, r.config);
            args.insert(args.end(), {"--config", c});
        }
        if (!r.defaults.empty()) {
            ts::write_file(d, r.defaults);
            args.insert(args.end(), {"--defaults-cfg", d});
        }
        args.insert(args.end(), r.extra.begin(), r.extra.end());
        const ts::run_result res = run_analyze(args);
        // The expected text is built by replacing every {C} and {D} with the real paths.
        std::string expected = r.err;
        // The search resumes just past the inserted path, so text inside a path is never searched
        // again for placeholders.
        for (const auto &sub : {std::make_pair(std::string("{C}"), c), std::make_pair(std::string("{D}"), d)})
            for (size_t at = expected.find(sub.first); at != std::string::npos;
                 at = expected.find(sub.first, at + sub.second.size()))
                expected.replace(at, sub.first.size(), sub.second);
        // Every failure of this stage: exit code 1, nothing on standard output, the exact standard
        // error, and no output folder.
        EXPECT_EQ(res.exit_code, 1);
        EXPECT_EQ(res.out, "");
        EXPECT_EQ(res.err, expected);
        EXPECT_FALSE(ts::file_exists(out_dir));
    }
}

namespace {

// defaults_path starts as "untouched" so a test can tell whether the loader wrote to it.
struct loaded {
    bool ok = false;
    analysis_settings config{};
    defaults_settings defaults{};
    char defaults_path[defaults_path_capacity] = "untouched";
    std::string err;
};

// Calls only load_analyze_configuration, with every option zero except the two file paths; only
// standard error is captured.
loaded load(const char *config_path, const char *defaults_cfg) {
    analyze_options o{};
    o.config = config_path;
    o.defaults_cfg = defaults_cfg;
    loaded l;
    ::testing::internal::CaptureStderr();
    l.ok = load_analyze_configuration(o, &l.config, &l.defaults, l.defaults_path);
    l.err = ::testing::internal::GetCapturedStderr();
    return l;
}

}  // namespace

// Every number of every section's key table, in both files where the
// section can stand, set to an infinity on its own: the load must stop with
// the message naming exactly that key. A key added to a table is covered
// here without further work.
TEST(AnalyzeOptions, EveryNumberOfEveryKeyTableMustBeFinite) {
    // Builds the cases from the key tables themselves, so the number of cases follows the tables.
    ts::temp_dir dir;
    const std::string path = dir.file("c.json");
    // members is the text inside the section's braces: the one key, with a non-finite number
    // somewhere inside its value.
    struct bad_value {
        std::string section, key;
        std::string members;  // the section's members: the key with a non-finite number inside its value
    };
    std::vector<bad_value> analysis_cases, defaults_only_cases;
    // A generic lambda, called with one settings object per section; its type selects the
    // config_section table to walk.
    const auto collect = [](const auto &settings, std::vector<bad_value> &out) {
        using S = std::decay_t<decltype(settings)>;
        for (const config_key<S> &k : config_section<S>::keys) {
            const std::string section = config_section<S>::name, key = k.name;
            // The sign alternates with the number of cases collected so far, so both +inf and -inf
            // occur.
            const std::string bad = out.size() % 2 ? "-1e999" : "1e999";  // both infinities turn up
            // Only number, snapshot and band keys get cases; keys of any other kind add none.
            if (k.kind == key_number) {
                out.push_back({section, key, "\"" + key + "\": " + bad});
            } else if (k.kind == key_snapshots) {
                // The first snapshot time is finite, so the infinite one must be found in the
                // second list entry.
                out.push_back({section, key, "\"" + key + "\": [{\"time_sec\": 0.5}, {\"time_sec\": " + bad + "}]"});
            } else if (k.kind == key_bands) {
                // One case per band field: in each, only that field is infinite and every other
                // field is 24000.
                for (const config_band_field &bad_field : config_band_fields) {
                    std::string band;
                    for (const config_band_field &f : config_band_fields)
                        band += std::string(band.empty() ? "" : ", ") + "\"" + f.name + "\": " +
                                (&f == &bad_field ? bad : "24000");
                    out.push_back({section, key, "\"" + key + "\": [{" + band + "}]"});
                }
            }
        }
    };
    // A default-built object, used only to visit each section of the --config record.
    const analysis_settings sections{};
    config_for_each_section(sections, [&](const auto &section) { collect(section, analysis_cases); });
    // Sections that stand only in the defaults file, at its top level beside "analysis".
    collect(defaults_general_settings{}, defaults_only_cases);
    collect(alignment_settings{}, defaults_only_cases);
    // A lower bound, so an empty or truncated table cannot pass unnoticed.
    ASSERT_GT(analysis_cases.size(), 40u);
    // Exactly four cases must come from the two defaults-only sections.
    ASSERT_EQ(defaults_only_cases.size(), 4u);  // the alignment's numbers; the tester keys hold none

    // Writes the text, loads it either as --config or as the defaults file, and checks for the one
    // message naming the key.
    const auto expect_refused = [&](const bad_value &c, const std::string &text, bool as_config) {
        SCOPED_TRACE(text);
        ts::write_file(path, text);
        const loaded l = as_config ? load(path.c_str(), nullptr) : load(nullptr, path.c_str());
        // The sync-tone keys are trim's; analyze does not read them.
        if (c.key.compare(0, 5, "sync_") == 0) {
            EXPECT_TRUE(l.ok);
            EXPECT_EQ(l.err, "");
            return;
        }
        EXPECT_FALSE(l.ok);
        const std::string file = as_config ? "--config '" + path + "': " : "--defaults-cfg '" + path + "': ";
        // In the defaults file, a section read from inside "analysis" is named with that prefix;
        // alignment sits at the top level and has none.
        const std::string prefix = !as_config && c.section != "alignment" ? "analysis." : "";
        EXPECT_EQ(l.err, "error: " + file + prefix + c.section + "." + c.key + " must be a finite number\n");
    };
    // Each analysis key is tried twice: bare as --config, and wrapped in "analysis" as the
    // defaults file.
    for (const bad_value &c : analysis_cases) {
        const std::string section = "{\"" + c.section + "\": {" + c.members + "}}";
        expect_refused(c, section, true);
        expect_refused(c, "{\"analysis\": " + section + "}", false);
    }
    // These sections are tried only at the top level of the defaults file.
    for (const bad_value &c : defaults_only_cases)
        expect_refused(c, "{\"" + c.section + "\": {" + c.members + "}}", false);
}

// The ends of each alignment range are inside it.
TEST(AnalyzeOptions, AlignmentRangesIncludeTheirEnds) {
    // Both ends are accepted: 0 to 1 for the confidence threshold, 0 upward for the search window
    // (1e300 included), and 0 to 2147483647 for the agreement tolerance.
    ts::temp_dir dir;
    const std::string d = dir.file("d.cfg");
    for (const char *text :
         {R"({"alignment": {"fine_align_confidence_threshold": 0, "fine_align_max_search_sec": 0,
                            "fine_align_agreement_tolerance_samples": 0}})",
          R"({"alignment": {"fine_align_confidence_threshold": 1, "fine_align_max_search_sec": 1e300,
                            "fine_align_agreement_tolerance_samples": 2147483647}})"}) {
        SCOPED_TRACE(text);
        ts::write_file(d, text);
        const loaded l = load(nullptr, d.c_str());
        EXPECT_TRUE(l.ok);
        EXPECT_EQ(l.err, "");
        // The _set flags show that the edge values were stored, not dropped silently.
        EXPECT_EQ(l.defaults.alignment.fine_align_confidence_threshold_set, 1);
        EXPECT_EQ(l.defaults.alignment.fine_align_agreement_tolerance_samples_set, 1);
    }
}

// A value analyze never reads stops no analyze run, whatever trim makes of
// it: the sync-tone search's two keys.
TEST(AnalyzeOptions, KeysAnalyzeDoesNotReadAreNotRefused) {
    // Negative and infinite sync values must load without a warning or a refusal, next to a
    // fine-alignment key that is read.
    ts::temp_dir dir;
    const std::string d = dir.file("d.cfg");
    for (const char *text : {R"({"alignment": {"sync_psr_threshold": -0.5}})",
                             R"({"alignment": {"sync_search_window_sec": -5, "fine_align_max_search_sec": 0.2}})",
                             R"({"alignment": {"sync_psr_threshold": 1e999, "sync_search_window_sec": -1e999}})"}) {
        SCOPED_TRACE(text);
        ts::write_file(d, text);
        const loaded l = load(nullptr, d.c_str());
        EXPECT_TRUE(l.ok);
        EXPECT_EQ(l.err, "");
    }
}

// What the loads print beside the settings, with both files in play: the
// sweep shape judged on the layers together, shadowing that says what was
// read, decoded texts, comments that run on.
TEST(AnalyzeOptions, WarningsOfTheLoadedFiles) {
    // Every row loads successfully; only the warnings on standard error differ.
    ts::temp_dir dir;
    const std::string c = dir.file("c.json"), d = dir.file("d.cfg");
    // 5 comments that run on (told first, as the comments are read first) and
    // 30 unknown keys: 32 warnings shown, the last 3 counted.
    std::string many_warnings = "{\n", many_warned;
    for (int i = 0; i < 5; ++i) {
        many_warnings += "// a\x0c b\n";
        many_warned += "warning: a comment on line " + std::to_string(i + 2) +
                       " of '{C}' runs on past U+000C (form feed); the text after it is part of the comment "
                       "(ignored)\n";
    }
    for (int i = 0; i < 30; ++i) {
        // Keys k0 to k29 joined by commas; none of them is known.
        many_warnings += std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\": 1";
        // Only the first 27 unknown keys are expected in full.
        if (i < 27) many_warned += "warning: unknown configuration key 'k" + std::to_string(i) + "' in '{C}' (ignored)\n";
    }
    many_warnings += "}";
    // A template holding {key} and {f}, filled by the shape helper.
    const std::string shape_warning =
        "warning: configuration key '{key}' in '{f}' is 'cubic', neither \"linear\" nor \"log\"; it has no effect "
        "without freq_sweep_start_hz and freq_sweep_end_hz\n";
    const std::string config_shape = R"({"spectral_fidelity": {"freq_sweep_shape": "cubic"}})";
    const std::string both_hz = R"("freq_sweep_start_hz": 100, "freq_sweep_end_hz": 8000)";
    // 5000 spaces push a section past the 4096-byte limit.
    const std::string big(5000, ' ');
    struct row {
        const char *name;
        std::string config, defaults;  // "" for none
        std::string err;               // {C}, {D}: the paths; {key}, {f} in shape_warning
    };
    // Fills each placeholder of the template once.
    const auto shape = [&](const std::string &key, const std::string &file) {
        std::string w = shape_warning;
        w.replace(w.find("{key}"), 5, key);
        w.replace(w.find("{f}"), 3, file);
        return w;
    };
    // The shape warning appears only when the two layers together lack a frequency pair and the
    // odd shape is not shadowed by a named shape in --config; it names the key with "analysis."
    // when it comes from the defaults file.
    const std::vector<row> rows = {
        {"a shape in --config, the frequencies in the defaults file: left to the check after alignment", config_shape,
         R"({"analysis": {"spectral_fidelity": {)" + both_hz + "}}}", ""},
        {"a shape in --config alone", config_shape, "", shape("spectral_fidelity.freq_sweep_shape", "{C}")},
        {"a shape in --config, one frequency in each file", config_shape.substr(0, config_shape.size() - 2) +
             R"(, "freq_sweep_start_hz": 100}})",
         R"({"analysis": {"spectral_fidelity": {"freq_sweep_end_hz": 8000}}})", ""},
        {"a shape in the defaults file, the frequencies in --config",
         R"({"spectral_fidelity": {)" + both_hz + "}}",
         R"({"analysis": {"spectral_fidelity": {"freq_sweep_shape": "cubic"}}})", ""},
        {"a shape in the defaults file under a named one in --config",
         R"({"spectral_fidelity": {"freq_sweep_shape": "log"}})",
         R"({"analysis": {"spectral_fidelity": {"freq_sweep_shape": "cubic"}}})", ""},
        {"a shape in the defaults file under a --config file without one", R"({"loudness": {"enabled": true}})",
         R"({"analysis": {"spectral_fidelity": {"freq_sweep_shape": "cubic"}}})",
         shape("analysis.spectral_fidelity.freq_sweep_shape", "{D}")},
        {"a wrapped --config shape keeps its path", R"({"analysis": )" + config_shape + "}", "",
         shape("analysis.spectral_fidelity.freq_sweep_shape", "{C}")},
        {"a decoded profile shows its characters", R"({"level_fidelity": {"profile": "Pr\u00fcfung"}})", "",
         "warning: configuration key 'level_fidelity.profile' in '{C}' is 'Pr\xc3\xbc" "fung', neither \"general\" "
         "nor \"impulse\"; it counts as \"general\"\n"},
        {"a section after one of its name too large to read",
         R"({"level_fidelity": {"p99_tolerance_db": 3)" + big + R"(}, "level_fidelity": {"p99_tolerance_db": 2}})",
         "",
         "warning: section 'level_fidelity' in '{C}' is 4096 bytes or more and was ignored\n"
         "warning: configuration key 'level_fidelity' in '{C}' is not read: an earlier 'level_fidelity' comes "
         "first and was ignored itself (ignored)\n"},
        {"a comment that runs on past a line separator", "",
         "{\"alignment\": {} // old\n// new \xE2\x80\xA9, \"general\": {}\n}",
         "warning: a comment on line 2 of '{D}' runs on past U+2029 (paragraph separator); the text after it is "
         "part of the comment (ignored)\n"},
        {"names read as JSON reads them", R"({"level\u005ffidelity": {"pro\u0066ile": "music"}})", "",
         "warning: configuration key 'level_fidelity.profile' in '{C}' is 'music', neither \"general\" nor "
         "\"impulse\"; it counts as \"general\"\n"},
        {"bytes that are not UTF-8, shown as \\xHH",
         "{\"level_fidelity\": {\"profile\": \"Pr\xfc" "fung\"}, \"artifact\": {\"\xffk\": 6}}",
         "{\"general\": {\"test_engineer\": \"Ren\xe9\"}}",
         "warning: configuration key 'level_fidelity.profile' in '{C}' is 'Pr\\xfc" "fung', neither \"general\" nor "
         "\"impulse\"; it counts as \"general\"\n"
         "warning: unknown configuration key 'artifact.\\xffk' in '{C}' (ignored)\n"
         "warning: configuration key 'general.test_engineer' in '{D}' is 'Ren\\xe9': the bytes shown as \\xHH are "
         "not UTF-8, and the pages show each as U+FFFD\n"},
        {"a key analyze does not read, of the wrong kind", "",
         R"({"alignment": {"sync_search_window_sec": "45", "fine_align_max_search_sec": 0.2}})",
         "warning: configuration key 'alignment.sync_search_window_sec' in '{D}' expects a number (got \"45\"); "
         "analyze does not read it (ignored)\n"},
        {"what is past the kept warnings is counted, whatever it is", many_warnings, "",
         many_warned + "warning: 3 more warnings about '{C}' not shown\n"},
    };
    // Files from earlier rows stay on disk, but a file is passed only when this row gives text for
    // it.
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        if (!r.config.empty()) ts::write_file(c, r.config);
        if (!r.defaults.empty()) ts::write_file(d, r.defaults);
        const loaded l = load(r.config.empty() ? nullptr : c.c_str(), r.defaults.empty() ? nullptr : d.c_str());
        std::string expected = r.err;
        for (const auto &sub : {std::make_pair(std::string("{C}"), c), std::make_pair(std::string("{D}"), d)})
            for (size_t at; (at = expected.find(sub.first)) != std::string::npos;)
                expected.replace(at, sub.first.size(), sub.second);
        EXPECT_TRUE(l.ok);
        EXPECT_EQ(l.err, expected);
    }
}

// Each file's default_profile applies only to its own record, and never over a value the file sets
// itself.
TEST(AnalyzeOptions, DefaultProfilesFillOnlyTheirOwnRecord) {
    ts::temp_dir dir;
    const std::string c = dir.file("c.json"), d = dir.file("d.cfg");
    // time_domain is the profile of --config, yet the file turns time_domain off explicitly; that
    // value must win.
    ts::write_file(c, R"({"general": {"default_profile": "time_domain"}, "time_domain": {"enabled": false}})");
    // The defaults file names impulse_domain, which must enable impulse_template in the defaults
    // record only.
    ts::write_file(d, R"({"analysis": {"general": {"default_profile": "impulse_domain"}}})");
    const loaded l = load(c.c_str(), d.c_str());
    ASSERT_TRUE(l.ok) << l.err;
    EXPECT_EQ(l.err, "");
    // The given defaults path is what the loader writes into defaults_path, replacing "untouched".
    EXPECT_STREQ(l.defaults_path, d.c_str());
    EXPECT_EQ(l.config.time_domain.enabled_set, 1);
    EXPECT_EQ(l.config.time_domain.enabled, 0);  // the file's own value stays
    EXPECT_EQ(l.config.impulse_template.enabled_set, 0);
    EXPECT_EQ(l.defaults.analysis.impulse_template.enabled_set, 1);
    EXPECT_EQ(l.defaults.analysis.impulse_template.enabled, 1);
    EXPECT_EQ(l.defaults.analysis.time_domain.enabled_set, 0);

    // Without --config its record stays empty.
    const loaded none = load(nullptr, d.c_str());
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.config.general.default_profile_set, 0);
    EXPECT_EQ(none.config.impulse_template.enabled_set, 0);
}

// A section of 4096 bytes or more is ignored whole, with a warning, while the sections after or
// before it are still read.
TEST(AnalyzeOptions, SectionsIgnoredForSizeAreWarnedAbout) {
    ts::temp_dir dir;
    const std::string big(5000, ' ');
    const std::string c = dir.file("c.json"), d = dir.file("d.cfg");
    // artifact's k comes before the padding, but it must stay unset because the whole section is
    // ignored; the loudness section after it still counts.
    ts::write_file(c, R"({"artifact": {"k": 3,)" + big + R"("min_run": 2}, "loudness": {"enabled": false}})");
    // The oversized "analysis" object is ignored, yet the alignment section beside it is read.
    ts::write_file(d, R"({"alignment": {"sync_psr_threshold": 7}, "analysis": {"loudness": {)" + big + "}}}");
    const loaded l = load(c.c_str(), d.c_str());
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.err,
              "warning: section 'artifact' in '" + c + "' is 4096 bytes or more and was ignored\n"
              "warning: section 'analysis' in '" + d + "' is 4096 bytes or more and was ignored\n");
    EXPECT_EQ(l.config.artifact.k_set, 0);
    EXPECT_EQ(l.config.loudness.enabled_set, 1);
    EXPECT_EQ(l.defaults.alignment.sync_psr_threshold_set, 1);
}

// run_analysis sets context.valid only when option scanning and the configuration load have both
// succeeded.
TEST(AnalyzeOptions, RunContextIsFilledOnlyOnceTheStageIsDone) {
    ts::temp_dir dir;
    const std::string c = dir.file("c.json");
    ts::write_file(c, "{}");
    struct row {
        const char *name;
        std::vector<std::string> args;
        bool valid;
    };
    const std::vector<row> rows = {
        {"accepted", {"--ref", "r.wav", "--dut", "d.wav", "--out", dir.file("o.html"), "--json", "--config", c}, true},
        {"bad --config", {"--ref", "r.wav", "--dut", "d.wav", "--out", dir.file("o.html"), "--config", dir.file("x")},
         false},
        {"exclusion", {"--ref", "r.wav", "--dut", "d.wav", "--out", dir.file("o.html"), "--ampsweep", "--freqsweep"},
         false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        arg_vector a(r.args);
        run_context context{};
        // Any earlier run error text is cleared, so an empty text after a failure comes from this
        // run.
        clear_run_error_text();
        ::testing::internal::CaptureStderr();
        const int rc = run_analysis(a.argc(), a.argv.data(), &context);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(context.valid, r.valid ? 1 : 0) << err;
        // A failure in this stage returns 1 and records no run error text.
        if (!r.valid) {
            EXPECT_EQ(rc, 1);
            EXPECT_STREQ(run_error_text, "");
            continue;
        }
        // An accepted stage leaves the given paths, the --json switch and the --config path in the
        // context.
        EXPECT_STREQ(context.ref_path, "r.wav");
        EXPECT_STREQ(context.dut_path, "d.wav");
        EXPECT_STREQ(context.out, dir.file("o.html").c_str());
        EXPECT_EQ(context.want_json, 1);
        EXPECT_STREQ(context.config_path, c.c_str());
    }
}
