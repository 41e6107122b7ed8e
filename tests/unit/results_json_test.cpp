// The results JSON: every shape of document against a golden file, each read
// back by Python's json module (forms and values); plus the capacity limits.
#include "cli/results_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Prints one line per member: key, form letter (i int, f float, s string,
// n null) and value; refuses NaN/Infinity, duplicate keys and trailing data.
const char *const ORACLE = R"PY(
import json, sys
def no_constant(name):
    raise ValueError('non-finite constant ' + name)
def pairs(items):
    keys = [k for k, _ in items]
    if len(keys) != len(set(keys)):
        raise ValueError('duplicate key')
    return items
for name in sys.argv[1:]:
    text = open(name + '.json', encoding='utf-8').read()
    doc = json.loads(text, object_pairs_hook=pairs, parse_constant=no_constant)
    out = []
    for key, value in doc:
        if value is None:
            out.append('%s n -' % key)
        elif isinstance(value, bool):
            raise ValueError('boolean')
        elif isinstance(value, int):
            out.append('%s i %d' % (key, value))
        elif isinstance(value, float):
            out.append('%s f %r' % (key, value))
        else:
            out.append('%s s %s' % (key, value.encode('unicode_escape').decode('ascii')))
    open(name + '.txt', 'w').write('\n'.join(out) + '\n')
)PY";

// One line of the oracle's output, split into key, form letter and the value text exactly as
// Python printed it: floats by repr, strings through unicode_escape, so a newline inside a string
// still leaves one member per line.
struct parsed_member {
    std::string key;
    char form;
    std::string value;
};

// The members of each document as Python read them, in one run of the
// interpreter; an empty list for every document when it refused one.
std::vector<std::vector<parsed_member>> python_members(const std::vector<std::string> &texts) {
    // The directory holds the script and each docN.json and docN.txt pair, and it is removed when
    // the function returns, so every output is read before then.
    ts::temp_dir dir;
    ts::write_file(dir.file("oracle.py"), ORACLE);
    std::string args;
    // Each document goes to the script as a base name without extension; the script adds ".json"
    // to read and ".txt" to write.
    for (size_t n = 0; n < texts.size(); ++n) {
        ts::write_file(dir.file("doc" + std::to_string(n) + ".json"), texts[n]);
        args += " " + dir.file("doc" + std::to_string(n));
    }
    std::vector<std::vector<parsed_member>> all(texts.size());
    // Any refused document, or a missing interpreter, makes the script exit nonzero before writing
    // the rest, so every list comes back empty and the caller cannot tell which text failed.
    if (ts::shell("python3 " + dir.file("oracle.py") + args) != 0) return all;
    for (size_t n = 0; n < texts.size(); ++n) {
        const std::string out = ts::read_file(dir.file("doc" + std::to_string(n) + ".txt"));
        size_t at = 0;
        // Each output ends with a newline, so every line, the last included, is cut at a found
        // '\n'.
        while (at < out.size()) {
            const size_t end = out.find('\n', at);
            const std::string line = out.substr(at, end - at);
            at = end + 1;
            // Only the first two spaces split the line: a key holds no space, the form is one
            // letter, and a string value may itself contain spaces, as "s dir\\\\take \"one\".wav"
            // does.
            const size_t a = line.find(' ');
            const size_t b = line.find(' ', a + 1);
            all[n].push_back({line.substr(0, a), line[a + 1], line.substr(b + 1)});
        }
    }
    return all;
}

// Empty when Python refused the text, as in the batch form.
std::vector<parsed_member> python_members(const std::string &text) { return python_members(std::vector<std::string>{text})[0]; }

// Each flag enables a check or makes it fail in run_records. Bit-exact comparison is on by
// default, and the checks after it are off unless a case turns them on.
struct scenario {
    bool stereo = false;
    bool bitexact = true, bitexact_fails = false;
    bool bit_accuracy = false, bit_accuracy_fails = false;
    bool worst_points = false;  // level/time/impulse worst, artifact events, spectral bins, distortion measured
    bool snapshots = false;
    unsigned snapshot_count = 0;
    bool distortion = true, loudness = true, time_domain = false, impulse = false;
};

// ---- Hand-filled run records ----

// A run of the scenario's shape: every check passed unless the scenario
// fails it, its verdict a PASS.
struct run_records {
    // Value-initialised, so every field not set below is zero; run points at ref and dut, which is
    // why the records can be neither copied nor assigned.
    wav_audio ref{}, dut{};
    analysis_run run{};

    explicit run_records(const scenario &s) {
        const uint64_t channels = s.stereo ? 2 : 1;
        ref.sample_rate = dut.sample_rate = 48000;
        ref.channels = dut.channels = static_cast<uint32_t>(channels);
        ref.format = 24;
        dut.format = WAV_FORMAT_FLOAT32;
        // The DUT is 123 frames longer, matching the offset of -123 and the 123 uncovered samples;
        // 123 / 480000 × 100 gives the 0.025625 percent set below.
        ref.frames = 480000;
        dut.frames = 480123;
        run.ref_path = "takes/ref.wav";
        run.dut_path = "takes/dut.wav";
        run.ref = &ref;
        run.dut = &dut;
        alignment_result &alignment = run.alignment;
        alignment.channels_considered = channels;
        alignment.file_offset = -123;
        alignment.ok = 1;
        // Every channel slot is filled, not just the considered ones. Channel 0 keeps its zero
        // state, which the document prints as "measured", while channel 1 is marked as borrowing
        // its offset.
        for (auto &c : alignment.channels) {
            c.ok = 1;
            c.offset = -123;
            c.confidence = 0.987654321;
        }
        alignment.channels[1].state = ALIGN_SILENT_BORROWED;
        run.length_mismatch_ref_uncovered_pct = 0.025625;
        run.length_mismatch_ref_uncovered_samples = 123;

        analysis_params &p = run.params;
        p.bitexact_enabled = s.bitexact;
        p.bit_accuracy_enabled = s.bit_accuracy;
        p.bit_accuracy_tolerance_db = 108.0;
        p.artifact.window_samples = 64;
        p.artifact.min_severity = 4.0;
        p.artifact.min_silence_clip_run = 8;
        p.artifact.min_global_severity = 100.0;
        p.spectral_snapshot_mode = s.snapshots;
        p.distortion_enabled = s.distortion;
        p.loudness_enabled = s.loudness;
        p.time_domain_enabled = s.time_domain;
        p.impulse_template_enabled = s.impulse;

        run.bitexact.pass = !s.bitexact_fails;
        run.bitexact.samples_compared = 960000;
        run.bitexact.samples_differing = s.bitexact_fails ? 3 : 0;
        // A passing comparison carries the library's no-error value instead of a measured level.
        run.bitexact.max_error_db = s.bitexact_fails ? 12.5 : BIT_COMPARE_NO_ERROR_DB;
        run.bit_accuracy.pass = !s.bit_accuracy_fails;
        level_fidelity_result &level = run.level_fidelity;
        artifact_result &artifact = run.artifact;
        spectral_result &spectral = run.spectral;
        spectral_snapshot_result &snapshots = run.snapshots;
        distortion_result &distortion = run.distortion;
        time_domain_result &time_domain = run.time_domain;
        impulse_template_result &impulse = run.impulse_template;
        level.channel_count = artifact.channel_count = spectral.channel_count = channels;
        snapshots.channel_count = distortion.channel_count = time_domain.channel_count = impulse.channel_count = channels;
        level.pass = artifact.pass = spectral.pass = snapshots.pass = distortion.pass = 1;
        run.loudness.pass = time_domain.pass = impulse.pass = 1;
        snapshots.snapshot_count = s.snapshot_count;
        // Both channel slots and all SPECTRAL_MAX_SNAPSHOTS entries are filled even for mono, with
        // snapshot n at 0.5 × n seconds, e.g. 1.5 s for n = 3.
        for (unsigned c = 0; c < 2; ++c) {
            level.channels[c].has_worst = s.worst_points;
            artifact.channels[c].event_count = s.worst_points ? 2 : 0;
            spectral.channels[c].bins_compared = s.worst_points ? 2048 : 0;
            // Without worst points the spectral and distortion channels count as frame-gated and
            // compare zero bins, which is the shape the "without_bins" case checks.
            spectral.channels[c].frame_gated = !s.worst_points;
            distortion.channels[c].frame_gated = !s.worst_points;
            time_domain.channels[c].has_worst = s.worst_points;
            impulse.channels[c].has_worst = s.worst_points;
            for (unsigned n = 0; n < SPECTRAL_MAX_SNAPSHOTS; ++n) {
                snapshots.entries[c][n].bins_compared = s.worst_points ? 2048 : 0;
                snapshots.entries[c][n].pass = 1;
                snapshots.entries[c][n].time_sec = 0.5 * n;
            }
        }
        // The verdict is derived from the pass flags set above, so this must come last; a test
        // that changes a flag afterwards has to call it again.
        decide_run_verdict(&run);
    }
    run_records(const run_records &) = delete;
    run_records &operator=(const run_records &) = delete;
};

// length starts at a value no document here has, so a success that never wrote it fails the strlen
// check. A failed build returns an empty string and skips that check, and ok may be null.
std::string build(const analysis_run &run, size_t capacity = RESULTS_JSON_CAPACITY, bool *ok = nullptr) {
    std::vector<char> buffer(capacity);
    size_t length = 12345;
    const bool built = build_results_json(run, buffer.data(), capacity, &length);
    if (ok) *ok = built;
    if (!built) return std::string();
    // The reported length must reach the terminator with no earlier NUL inside the text.
    EXPECT_EQ(length, strlen(buffer.data()));
    return std::string(buffer.data(), length);
}

// Returns the first member with the key, or null; the oracle refuses duplicate keys, so there is
// at most one.
const parsed_member *find(const std::vector<parsed_member> &members, const std::string &key) {
    for (const parsed_member &m : members)
        if (m.key == key) return &m;
    return nullptr;
}

}  // namespace

// The whole document of every shape a run can take, against a golden file
// (CORVANE_UPDATE_GOLDEN=1 rewrites them after a deliberate change); every
// document must parse as JSON and end without a trailing comma.
TEST(ResultsJson, EveryShapeAgainstItsGoldenFile) {
    struct named {
        const char *name;  // also the golden file's: tests/golden/results_<name>.json
        scenario s;
    };
    std::vector<named> cases;
    {
        scenario s;  // mono, default checks, all passing, no worst points
        cases.push_back({"mono_defaults", s});
    }
    {
        scenario s;
        s.stereo = true;
        // Chained assignment turns on all four flags: the bit-exact failure, bit accuracy and its
        // failure, and the worst points.
        s.bitexact_fails = s.bit_accuracy = s.bit_accuracy_fails = s.worst_points = true;
        s.time_domain = s.impulse = true;
        cases.push_back({"stereo_every_check_failing", s});
    }
    {
        scenario s;
        s.bit_accuracy = true;  // passing: no worst-difference members
        s.distortion = s.loudness = false;
        s.worst_points = true;
        cases.push_back({"no_loudness_no_distortion", s});
    }
    {
        scenario s;
        s.stereo = true;
        s.snapshots = true;
        s.snapshot_count = 3;
        cases.push_back({"stereo_snapshots_without_bins", s});
    }
    {
        scenario s;
        s.snapshots = true;
        s.snapshot_count = 2;
        s.worst_points = true;
        s.time_domain = true;
        cases.push_back({"mono_snapshots_with_bins", s});
    }
    // Texts are kept so that all documents are parsed in one interpreter run after the golden
    // comparisons.
    std::vector<std::string> texts;
    for (const named &c : cases) {
        run_records records(c.s);
        texts.push_back(build(records.run));
        const std::string &text = texts.back();
        // The document ends "value\n}\n", so index size − 4 is the last character of the final
        // member. Requiring more than four characters keeps that index in range.
        ASSERT_GT(text.size(), 4u) << c.name;
        EXPECT_EQ(text.substr(text.size() - 2), "}\n") << c.name;
        EXPECT_NE(text[text.size() - 4], ',') << c.name;
        ts::expect_golden(std::string("results_") + c.name + ".json", text);
    }
    // Since one refusal empties every list, each case reports on its own together with its text.
    const std::vector<std::vector<parsed_member>> parsed = python_members(texts);
    for (size_t n = 0; n < cases.size(); ++n)
        EXPECT_FALSE(parsed[n].empty()) << cases[n].name << ": Python refused:\n" << texts[n];
}

// The last member of the two shapes the document is known to end with.
TEST(ResultsJson, LastMemberHasNoComma) {
    // With loudness enabled by default, the mono document ends on the loudness member.
    scenario mono;
    run_records a(mono);
    const std::string with_loudness = build(a.run);
    EXPECT_NE(with_loudness.find("    \"loudness_delta_max_short_term_lu\": 0.000000\n}\n"), std::string::npos);

    // With loudness and distortion off and no snapshots, the stereo document ends on the second
    // spectral channel's count.
    scenario bare;
    bare.distortion = bare.loudness = false;
    bare.stereo = true;
    run_records b(bare);
    const std::string spectral_last = build(b.run);
    EXPECT_NE(spectral_last.find("    \"spectral_channel_1_bins_failed\": 0\n}\n"), std::string::npos);
}

TEST(ResultsJson, ValuesAsTheRunHasThem) {
    scenario s;
    s.stereo = true;
    s.bitexact_fails = true;
    s.worst_points = true;
    run_records r(s);
    // Changed after construction, so the verdict is decided again. Per the expectations, the
    // failing bit-exact check gets a FAIL verdict but is not one of the two gating failures.
    r.run.length_mismatch_failed = 1;
    r.run.spectral.pass = 0;
    decide_run_verdict(&r.run);
    // The backslash and quotes must be escaped in the JSON, and Python must read them back as the
    // same characters.
    r.run.ref_path = "dir\\take \"one\".wav";
    // A value above 2^32 shows whether the frame index is carried through untruncated.
    r.run.bitexact.first_diff_frame = 4800000000ULL;  // beyond 32 bits
    r.run.bitexact.first_diff_channel = 1;
    r.run.bitexact.first_diff_ref_value = -0.25;
    r.run.level_fidelity.channels[1].worst_sample = -7;
    // One third prints with six decimals as 0.333333, just as 0.987654321 reads back as 0.987654.
    r.run.level_fidelity.channels[1].worst_diff_db = 1.0 / 3.0;
    r.run.artifact.channels[0].worst_event_counted = 1;
    // Infinity and NaN must both come out as JSON null ('n'); the last loop checks that no
    // spelling of a non-finite value appears anywhere in the text.
    r.run.spectral.channels[0].worst_bin_ratio = std::numeric_limits<double>::infinity();
    r.run.spectral.channels[1].p99_ratio = std::nan("");
    r.run.loudness.delta_true_peak_db = -0.125;
    const std::string text = build(r.run);
    const std::vector<parsed_member> m = python_members(text);
    ASSERT_FALSE(m.empty()) << text;

    struct expect {
        const char *key;
        char form;
        const char *value;
    };
    const expect expected[] = {
        {"corvane_phase", 'i', "2"},
        {"status", 's', "analyzed"},
        {"overall_verdict", 's', "FAIL"},
        {"gating_failure_count", 'i', "2"},
        {"gating_failures", 's', "length_mismatch,spectral"},
        {"ref_file", 's', "dir\\\\take \"one\".wav"},  // unicode_escape shows the backslash doubled
        {"sample_rate", 'i', "48000"},
        {"ref_bit_depth", 'i', "24"},
        {"dut_bit_depth", 'i', "32"},
        {"ref_sample_format", 's', "integer"},
        {"dut_sample_format", 's', "float"},
        {"dut_frame_count", 'i', "480123"},
        {"align_file_offset", 'i', "-123"},
        {"align_channel_0_confidence", 'f', "0.987654"},
        {"align_channel_0_state", 's', "measured"},
        {"align_channel_1_state", 's', "silent_borrowed"},
        {"length_mismatch_verdict", 's', "FAIL"},
        {"length_mismatch_ref_uncovered_pct", 'f', "0.025625"},
        {"bitexact_verdict", 's', "FAIL"},
        {"bitexact_max_error_db", 'f', "12.5"},
        {"bitexact_first_diff_frame", 'i', "4800000000"},
        {"bitexact_first_diff_channel", 'i', "1"},
        {"bitexact_first_diff_ref_value", 'f', "-0.25"},
        {"levelfidelity_verdict", 's', "PASS"},
        {"levelfidelity_channel_1_worst_sample", 'i', "-7"},
        {"levelfidelity_channel_1_worst_diff_db", 'f', "0.333333"},
        {"artifact_window_samples", 'i', "64"},
        {"artifact_min_global_severity", 'f', "100.0"},
        {"artifact_channel_0_worst_event_counted", 'i', "1"},
        {"spectral_channel_0_worst_bin_ratio", 'n', "-"},
        {"spectral_channel_1_p99_ratio", 'n', "-"},
        {"loudness_delta_true_peak_db", 'f', "-0.125"},
    };
    // Each key must be present with its form and value; members not listed are not checked here.
    for (const expect &e : expected) {
        const parsed_member *p = find(m, e.key);
        ASSERT_NE(p, nullptr) << e.key;
        EXPECT_EQ(p->form, e.form) << e.key;
        EXPECT_EQ(p->value, e.value) << e.key;
    }
    for (const char *word : {"nan", "inf", "NaN", "Infinity"}) EXPECT_EQ(text.find(word), std::string::npos) << word;
}

// The largest document a run can make (stereo, 25 snapshots, every optional
// check with every condition met, both paths as long as the system allows
// and escaping to six characters a byte) fits.
TEST(ResultsJson, LargestRunFitsTheBuffer) {
    scenario s;
    s.stereo = true;
    s.snapshots = true;
    s.snapshot_count = 25;
    s.worst_points = s.bitexact_fails = s.bit_accuracy = s.bit_accuracy_fails = true;
    s.time_domain = s.impulse = true;
    run_records r(s);
    const std::string long_path(JSON_STRING_MAX_BYTES, '\x01');
    r.run.ref_path = long_path.c_str();
    r.run.dut_path = long_path.c_str();
    // Values of the longest usual printed forms.
    r.ref.frames = r.dut.frames = 9000000000000000000ULL;
    r.run.alignment.file_offset = r.run.alignment.disagreement_samples = -9000000000000000000LL;
    for (auto &row : r.run.snapshots.entries)
        for (auto &snap : row) snap.p99_ratio = snap.worst_bin_ratio = -1.0e12;
    const std::string text = build(r.run);
    ASSERT_FALSE(text.empty());
    // Strictly less, because the buffer must also hold the terminator.
    EXPECT_LT(text.size(), RESULTS_JSON_CAPACITY);
    const std::vector<parsed_member> members = python_members(text);
    ASSERT_FALSE(members.empty());
    size_t snapshot_verdicts = 0;
    for (const parsed_member &m : members)
        if (m.key.find("_snapshot_") != std::string::npos && m.key.find("_verdict") != std::string::npos)
            ++snapshot_verdicts;
    // Two channels times 25 snapshots give 50 keys that contain both "_snapshot_" and "_verdict".
    EXPECT_EQ(snapshot_verdicts, 50u);
}

TEST(ResultsJson, RefusesWhatDoesNotFit) {
    scenario s;
    run_records r(s);
    bool ok = true;
    const std::string full = build(r.run);
    ASSERT_FALSE(full.empty());
    // Exactly enough room (terminator included) succeeds; one byte less fails.
    build(r.run, full.size() + 1, &ok);
    EXPECT_TRUE(ok);
    build(r.run, full.size(), &ok);
    EXPECT_FALSE(ok);
    // Half the needed room fails as well, not just a single byte short.
    build(r.run, full.size() / 2, &ok);
    EXPECT_FALSE(ok);

    // A path longer than the system allows ends the build.
    const std::string too_long(4096, 'q');
    // too_long lives until the end of the test, so the pointer stays valid for the build below.
    r.run.dut_path = too_long.c_str();
    build(r.run, RESULTS_JSON_CAPACITY, &ok);
    EXPECT_FALSE(ok);
}
