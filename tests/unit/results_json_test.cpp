// The results JSON: every document is read back by Python's json module
// (member order, forms and values), against key lists written out here from
// the document's definition; plus the capacity limits.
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

struct parsed_member {
    std::string key;
    char form;
    std::string value;
};

// The members of each document as Python read them, in one run of the
// interpreter; an empty list for every document when it refused one.
std::vector<std::vector<parsed_member>> python_members(const std::vector<std::string> &texts) {
    ts::temp_dir dir;
    ts::write_file(dir.file("oracle.py"), ORACLE);
    std::string args;
    for (size_t n = 0; n < texts.size(); ++n) {
        ts::write_file(dir.file("doc" + std::to_string(n) + ".json"), texts[n]);
        args += " " + dir.file("doc" + std::to_string(n));
    }
    std::vector<std::vector<parsed_member>> all(texts.size());
    if (ts::shell("python3 " + dir.file("oracle.py") + args) != 0) return all;
    for (size_t n = 0; n < texts.size(); ++n) {
        const std::string out = ts::read_file(dir.file("doc" + std::to_string(n) + ".txt"));
        size_t at = 0;
        while (at < out.size()) {
            const size_t end = out.find('\n', at);
            const std::string line = out.substr(at, end - at);
            at = end + 1;
            const size_t a = line.find(' ');
            const size_t b = line.find(' ', a + 1);
            all[n].push_back({line.substr(0, a), line[a + 1], line.substr(b + 1)});
        }
    }
    return all;
}

std::vector<parsed_member> python_members(const std::string &text) { return python_members(std::vector<std::string>{text})[0]; }

// ---- Expected key lists, written out from the document's definition ----

using key_list = std::vector<std::pair<std::string, char>>;  // key, form ('i' int/long, 'f' double, 's' string)

void add(key_list &keys, const std::string &prefix, const std::vector<std::string> &names, char form) {
    for (const std::string &n : names) keys.push_back({prefix + n, form});
}

struct scenario {
    bool stereo = false;
    bool bitexact = true, bitexact_fails = false;
    bool bit_accuracy = false, bit_accuracy_fails = false;
    bool worst_points = false;  // level/time/impulse worst, artifact events, spectral bins, distortion measured
    bool snapshots = false;
    unsigned snapshot_count = 0;
    bool distortion = true, loudness = true, time_domain = false, impulse = false;
};

key_list expected_keys(const scenario &s) {
    key_list k;
    add(k, "", {"corvane_phase"}, 'i');
    add(k, "", {"status", "overall_verdict"}, 's');
    add(k, "", {"gating_failure_count"}, 'i');
    add(k, "", {"gating_failures", "ref_file", "dut_file"}, 's');
    add(k, "", {"sample_rate", "ref_channels", "dut_channels", "ref_bit_depth", "dut_bit_depth"}, 'i');
    add(k, "", {"ref_sample_format", "dut_sample_format"}, 's');
    add(k, "", {"ref_frame_count", "dut_frame_count", "align_file_offset", "align_disagreement_samples"}, 'i');
    const unsigned channels = s.stereo ? 2 : 1;
    for (unsigned c = 0; c < channels; ++c) {
        const std::string p = "align_channel_" + std::to_string(c) + "_";
        add(k, p, {"confidence"}, 'f');
        add(k, p, {"offset"}, 'i');
        add(k, p, {"state"}, 's');
        add(k, p, {"ref_silent", "dut_silent"}, 'i');
    }
    add(k, "", {"length_mismatch_verdict"}, 's');
    add(k, "", {"length_mismatch_ref_uncovered_pct"}, 'f');
    add(k, "", {"length_mismatch_ref_uncovered_samples"}, 'i');
    if (s.bitexact) {
        add(k, "bitexact_", {"verdict"}, 's');
        add(k, "bitexact_", {"samples_compared", "samples_differing"}, 'i');
        add(k, "bitexact_", {"max_error_db"}, 'f');
        if (s.bitexact_fails) {
            for (const char *w : {"first", "worst"}) {
                add(k, std::string("bitexact_") + w + "_diff_", {"frame", "channel"}, 'i');
                add(k, std::string("bitexact_") + w + "_diff_", {"ref_value", "dut_value"}, 'f');
            }
        }
    }
    if (s.bit_accuracy) {
        add(k, "bit_accuracy_", {"verdict"}, 's');
        add(k, "bit_accuracy_", {"tolerance_db"}, 'f');
        if (s.bit_accuracy_fails) {
            add(k, "bit_accuracy_worst_diff_", {"frame", "channel"}, 'i');
            add(k, "bit_accuracy_worst_diff_", {"ref_value", "dut_value"}, 'f');
        }
    }
    add(k, "", {"levelfidelity_verdict"}, 's');
    for (unsigned c = 0; c < channels; ++c) {
        const std::string p = "levelfidelity_channel_" + std::to_string(c) + "_";
        add(k, p, {"samples_included", "samples_excluded"}, 'i');
        add(k, p, {"median_db", "mad_db", "p99_abs_db", "longest_sustained_run_ms"}, 'f');
        if (s.worst_points) {
            add(k, p, {"worst_sample"}, 'i');
            add(k, p, {"worst_diff_db", "worst_ref_amp", "worst_dut_amp"}, 'f');
        }
    }
    add(k, "", {"artifact_verdict"}, 's');
    add(k, "", {"artifact_window_samples"}, 'i');
    add(k, "", {"artifact_min_severity"}, 'f');
    add(k, "", {"artifact_min_silence_clip_run"}, 'i');
    add(k, "", {"artifact_min_global_severity"}, 'f');
    for (unsigned c = 0; c < channels; ++c) {
        const std::string p = "artifact_channel_" + std::to_string(c) + "_";
        add(k, p,
            {"samples_checked", "samples_excluded", "samples_flagged", "event_count", "counted_event_count",
             "minor_event_count"},
            'i');
        if (s.worst_points) {
            add(k, p, {"worst_event_start_frame", "worst_event_length"}, 'i');
            add(k, p, {"worst_event_deviation_ratio", "worst_event_severity", "worst_event_global_severity"}, 'f');
            add(k, p, {"worst_event_counted"}, 'i');
        }
    }
    add(k, "", {"spectral_verdict"}, 's');
    const std::vector<std::string> ratios = {"p50_ratio",         "p95_ratio",        "p99_ratio",
                                             "worst_bin_freq_hz", "worst_bin_ratio", "worst_bin_diff_db"};
    if (s.snapshots) {
        add(k, "", {"spectral_insufficient_samples", "spectral_snapshot_count"}, 'i');
        for (unsigned c = 0; c < channels; ++c) {
            for (unsigned n = 0; n < s.snapshot_count; ++n) {
                const std::string p = "spectral_channel_" + std::to_string(c) + "_snapshot_" + std::to_string(n) + "_";
                add(k, p, {"time_sec"}, 'f');
                add(k, p, {"verdict"}, 's');
                add(k, p, {"frame_gated", "bins_compared", "bins_excluded", "bins_failed"}, 'i');
                if (s.worst_points) {
                    add(k, p, ratios, 'f');
                    add(k, p, {"worst_bin_is_peak"}, 'i');
                }
            }
        }
    } else {
        for (unsigned c = 0; c < channels; ++c) {
            const std::string p = "spectral_channel_" + std::to_string(c) + "_";
            add(k, p,
                {"frame_gated", "insufficient_samples", "frames_scanned", "edge_skipped_samples", "frames_gated",
                 "bins_compared", "bins_excluded", "bins_failed"},
                'i');
            if (s.worst_points) {
                add(k, p, ratios, 'f');
                add(k, p, {"worst_bin_is_peak"}, 'i');
            }
        }
    }
    if (s.distortion) {
        add(k, "", {"distortion_verdict"}, 's');
        for (unsigned c = 0; c < channels; ++c) {
            const std::string p = "distortion_channel_" + std::to_string(c) + "_";
            add(k, p, {"frame_gated", "insufficient_samples", "frames_scanned", "frames_gated"}, 'i');
            if (s.worst_points) {
                add(k, p, {"fundamental_freq_hz", "thdn_ratio", "thdn_db"}, 'f');
                add(k, p, {"worst_frame_start"}, 'i');
                add(k, p, {"p50_thdn_ratio", "p95_thdn_ratio"}, 'f');
            }
        }
    }
    if (s.loudness) {
        add(k, "", {"loudness_verdict"}, 's');
        add(k, "loudness_",
            {"ref_integrated_lufs", "dut_integrated_lufs", "delta_integrated_lu", "ref_lra_lu", "dut_lra_lu",
             "delta_lra_lu", "ref_true_peak_dbtp", "dut_true_peak_dbtp", "delta_true_peak_db",
             "ref_sample_peak_dbfs", "dut_sample_peak_dbfs", "delta_sample_peak_db", "ref_max_momentary_lufs",
             "dut_max_momentary_lufs", "delta_max_momentary_lu", "ref_max_short_term_lufs",
             "dut_max_short_term_lufs", "delta_max_short_term_lu"},
            'f');
    }
    if (s.time_domain) {
        add(k, "", {"time_domain_verdict"}, 's');
        for (unsigned c = 0; c < channels; ++c) {
            const std::string p = "time_domain_channel_" + std::to_string(c) + "_";
            add(k, p,
                {"samples_included", "samples_excluded", "total_fails", "fails_low_level_signal_tier",
                 "fails_signal_tier", "fails_peak_tier"},
                'i');
            if (s.worst_points) {
                add(k, p, {"worst_sample"}, 'i');
                add(k, p, {"worst_diff_pct", "worst_ref_amp", "worst_dut_amp", "worst_tolerance_pct"}, 'f');
            }
        }
    }
    if (s.impulse) {
        add(k, "", {"impulse_template_verdict"}, 's');
        for (unsigned c = 0; c < channels; ++c) {
            const std::string p = "impulse_template_channel_" + std::to_string(c) + "_";
            add(k, p, {"total_fails"}, 'i');
            if (s.worst_points) {
                add(k, p, {"worst_sample"}, 'i');
                add(k, p, {"worst_diff", "worst_ref_amp", "worst_dut_amp"}, 'f');
            }
        }
    }
    return k;
}

// ---- Hand-filled run records ----

struct run_records {
    gating_verdict verdict{};
    wav_audio ref{}, dut{};
    alignment_result alignment{};
    bit_compare_result bitexact{}, bit_accuracy{};
    level_fidelity_result level{};
    artifact_result artifact{};
    spectral_result spectral{};
    spectral_snapshot_result snapshots{};
    distortion_result distortion{};
    loudness_result loudness{};
    time_domain_result time_domain{};
    impulse_template_result impulse{};
    results_json_input input;

    explicit run_records(const scenario &s) {
        const uint64_t channels = s.stereo ? 2 : 1;
        verdict.overall_pass = 1;
        ref.sample_rate = dut.sample_rate = 48000;
        ref.channels = dut.channels = static_cast<uint32_t>(channels);
        ref.format = 24;
        dut.format = WAV_FORMAT_FLOAT32;
        ref.frames = 480000;
        dut.frames = 480123;
        alignment.channels_considered = channels;
        alignment.file_offset = -123;
        alignment.ok = 1;
        for (auto &c : alignment.channels) {
            c.ok = 1;
            c.offset = -123;
            c.confidence = 0.987654321;
        }
        alignment.channels[1].state = ALIGN_SILENT_BORROWED;
        bitexact.pass = !s.bitexact_fails;
        bitexact.samples_compared = 960000;
        bitexact.samples_differing = s.bitexact_fails ? 3 : 0;
        bitexact.max_error_db = s.bitexact_fails ? 12.5 : BIT_COMPARE_NO_ERROR_DB;
        bit_accuracy.pass = !s.bit_accuracy_fails;
        level.channel_count = artifact.channel_count = spectral.channel_count = channels;
        snapshots.channel_count = distortion.channel_count = time_domain.channel_count = impulse.channel_count = channels;
        level.pass = artifact.pass = spectral.pass = snapshots.pass = distortion.pass = 1;
        loudness.pass = time_domain.pass = impulse.pass = 1;
        snapshots.snapshot_count = s.snapshot_count;
        for (unsigned c = 0; c < 2; ++c) {
            level.channels[c].has_worst = s.worst_points;
            artifact.channels[c].event_count = s.worst_points ? 2 : 0;
            spectral.channels[c].bins_compared = s.worst_points ? 2048 : 0;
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
        input.verdict = &verdict;
        input.ref_path = "takes/ref.wav";
        input.dut_path = "takes/dut.wav";
        input.ref_audio = &ref;
        input.dut_audio = &dut;
        input.alignment = &alignment;
        input.length_mismatch_ref_uncovered_pct = 0.025625;
        input.length_mismatch_ref_uncovered_samples = 123;
        input.bitexact_enabled = s.bitexact;
        input.bitexact = &bitexact;
        input.bit_accuracy_enabled = s.bit_accuracy;
        input.bit_accuracy = &bit_accuracy;
        input.bit_accuracy_tolerance_db = 108.0;
        input.level_fidelity = &level;
        input.artifact = &artifact;
        input.artifact_window_samples = 64;
        input.artifact_min_severity = 4.0;
        input.artifact_min_silence_clip_run = 8;
        input.artifact_min_global_severity = 100.0;
        input.spectral_snapshot_mode = s.snapshots;
        input.spectral = &spectral;
        input.spectral_snapshots = &snapshots;
        input.distortion_enabled = s.distortion;
        input.distortion = &distortion;
        input.loudness_enabled = s.loudness;
        input.loudness = &loudness;
        input.time_domain_enabled = s.time_domain;
        input.time_domain = &time_domain;
        input.impulse_template_enabled = s.impulse;
        input.impulse_template = &impulse;
    }
};

std::string build(const results_json_input &input, size_t capacity = RESULTS_JSON_CAPACITY, bool *ok = nullptr) {
    std::vector<char> buffer(capacity);
    size_t length = 12345;
    const bool built = build_results_json(input, buffer.data(), capacity, &length);
    if (ok) *ok = built;
    if (!built) return std::string();
    EXPECT_EQ(length, strlen(buffer.data()));
    return std::string(buffer.data(), length);
}

key_list forms_of(const std::vector<parsed_member> &members) {
    key_list k;
    for (const parsed_member &m : members) k.push_back({m.key, m.form});
    return k;
}

const parsed_member *find(const std::vector<parsed_member> &members, const std::string &key) {
    for (const parsed_member &m : members)
        if (m.key == key) return &m;
    return nullptr;
}

}  // namespace

// Which members appear, in which order and form, for the shapes a run can
// take; every document must parse and end without a trailing comma.
TEST(ResultsJson, MembersInOrderForEveryShape) {
    struct named {
        const char *name;
        scenario s;
    };
    std::vector<named> cases;
    {
        scenario s;  // mono, default checks, all passing, no worst points
        cases.push_back({"mono defaults", s});
    }
    {
        scenario s;
        s.stereo = true;
        s.bitexact_fails = s.bit_accuracy = s.bit_accuracy_fails = s.worst_points = true;
        s.time_domain = s.impulse = true;
        cases.push_back({"stereo, every check on, every condition met", s});
    }
    {
        scenario s;
        s.bit_accuracy = true;  // passing: no worst-difference members
        s.distortion = s.loudness = false;
        s.worst_points = true;
        cases.push_back({"no loudness, no distortion", s});
    }
    {
        scenario s;
        s.stereo = true;
        s.snapshots = true;
        s.snapshot_count = 3;
        cases.push_back({"stereo snapshots without bins", s});
    }
    {
        scenario s;
        s.snapshots = true;
        s.snapshot_count = 2;
        s.worst_points = true;
        s.time_domain = true;
        cases.push_back({"mono snapshots with bins", s});
    }
    std::vector<std::string> texts;
    for (const named &c : cases) {
        run_records records(c.s);
        texts.push_back(build(records.input));
        const std::string &text = texts.back();
        ASSERT_GT(text.size(), 4u) << c.name;
        EXPECT_EQ(text.substr(0, 2), "{\n") << c.name;
        EXPECT_EQ(text.substr(text.size() - 2), "}\n") << c.name;
        EXPECT_NE(text[text.size() - 4], ',') << c.name;
    }
    const std::vector<std::vector<parsed_member>> parsed = python_members(texts);
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(cases[n].name);
        ASSERT_FALSE(parsed[n].empty()) << "Python refused:\n" << texts[n];
        EXPECT_EQ(forms_of(parsed[n]), expected_keys(cases[n].s));
    }
}

// The last member of the two shapes the document is known to end with.
TEST(ResultsJson, LastMemberHasNoComma) {
    scenario mono;
    run_records a(mono);
    const std::string with_loudness = build(a.input);
    EXPECT_NE(with_loudness.find("    \"loudness_delta_max_short_term_lu\": 0.000000\n}\n"), std::string::npos);

    scenario bare;
    bare.distortion = bare.loudness = false;
    bare.stereo = true;
    run_records b(bare);
    const std::string spectral_last = build(b.input);
    EXPECT_NE(spectral_last.find("    \"spectral_channel_1_bins_failed\": 0\n}\n"), std::string::npos);
}

TEST(ResultsJson, ValuesAsTheRunHasThem) {
    scenario s;
    s.stereo = true;
    s.bitexact_fails = true;
    s.worst_points = true;
    run_records r(s);
    r.verdict.overall_pass = 0;
    r.verdict.failure_count = 2;
    strcpy(r.verdict.failure_ids, "length_mismatch,spectral");
    r.input.length_mismatch_failed = 1;
    r.input.ref_path = "dir\\take \"one\".wav";
    r.bitexact.first_diff_frame = 4800000000ULL;  // beyond 32 bits
    r.bitexact.first_diff_channel = 1;
    r.bitexact.first_diff_ref_value = -0.25;
    r.level.channels[1].worst_sample = -7;
    r.level.channels[1].worst_diff_db = 1.0 / 3.0;
    r.artifact.channels[0].worst_event_counted = 1;
    r.spectral.channels[0].worst_bin_ratio = std::numeric_limits<double>::infinity();
    r.spectral.channels[1].p99_ratio = std::nan("");
    r.loudness.delta_true_peak_db = -0.125;
    const std::string text = build(r.input);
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
    r.input.ref_path = long_path.c_str();
    r.input.dut_path = long_path.c_str();
    // Values of the longest usual printed forms.
    r.ref.frames = r.dut.frames = 9000000000000000000ULL;
    r.alignment.file_offset = r.alignment.disagreement_samples = -9000000000000000000LL;
    for (auto &row : r.snapshots.entries)
        for (auto &snap : row) snap.p99_ratio = snap.worst_bin_ratio = -1.0e12;
    const std::string text = build(r.input);
    ASSERT_FALSE(text.empty());
    EXPECT_LT(text.size(), RESULTS_JSON_CAPACITY);
    const std::vector<parsed_member> members = python_members(text);
    EXPECT_EQ(forms_of(members), expected_keys(s));
    size_t snapshot_verdicts = 0;
    for (const parsed_member &m : members)
        if (m.key.find("_snapshot_") != std::string::npos && m.key.find("_verdict") != std::string::npos)
            ++snapshot_verdicts;
    EXPECT_EQ(snapshot_verdicts, 50u);
}

TEST(ResultsJson, RefusesWhatDoesNotFit) {
    scenario s;
    run_records r(s);
    bool ok = true;
    const std::string full = build(r.input);
    ASSERT_FALSE(full.empty());
    // Exactly enough room (terminator included) succeeds; one byte less fails.
    build(r.input, full.size() + 1, &ok);
    EXPECT_TRUE(ok);
    build(r.input, full.size(), &ok);
    EXPECT_FALSE(ok);
    build(r.input, full.size() / 2, &ok);
    EXPECT_FALSE(ok);

    // A path longer than the system allows ends the build.
    const std::string too_long(4096, 'q');
    r.input.dut_path = too_long.c_str();
    build(r.input, RESULTS_JSON_CAPACITY, &ok);
    EXPECT_FALSE(ok);
}

// A record the caller left null reads as a zeroed record that passed.
TEST(ResultsJson, NullRecordsReadAsPassed) {
    results_json_input input;
    input.bitexact_enabled = 1;
    input.loudness_enabled = 1;
    const std::string text = build(input);
    const std::vector<parsed_member> m = python_members(text);
    ASSERT_FALSE(m.empty()) << text;
    for (const char *key : {"overall_verdict", "bitexact_verdict", "levelfidelity_verdict", "spectral_verdict",
                            "loudness_verdict"}) {
        const parsed_member *p = find(m, key);
        ASSERT_NE(p, nullptr) << key;
        EXPECT_EQ(p->value, "PASS") << key;
    }
}
