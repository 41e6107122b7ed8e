// The overall verdict from the 18 gating flags: every rule of the check table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "report/gating.h"

namespace {

// Every check ran, gates and passed: the baseline no row fails.
gating_flags all_passing() {
    // Starts from the default flags, which the all-zero test shows produce only a spectral
    // failure; length_mismatch_failed keeps its default, which counts as no failure.
    gating_flags f;
    // Bit-exactness has three flags: a failure counts only while enabled and gates are both 1 and
    // passed is 0, as the rows below check one flag at a time.
    f.bitexact_enabled = f.bitexact_gates = f.bitexact_passed = 1;
    // Level fidelity and artifact detection have a gates flag but no enabled flag, so only gates
    // can switch them off.
    f.levelfidelity_gates = f.levelfidelity_passed = 1;
    f.artifact_gates = f.artifact_passed = 1;
    // Spectral fidelity has just a passed flag, so its failure is always counted.
    f.spectral_passed = 1;
    // Distortion, time domain and impulse template pair enabled with passed, with no separate
    // gates flag.
    f.distortion_enabled = f.distortion_passed = 1;
    f.loudness_enabled = f.loudness_gates = f.loudness_passed = 1;
    f.time_domain_enabled = f.time_domain_passed = 1;
    f.impulse_template_enabled = f.impulse_template_passed = 1;
    return f;
}

}  // namespace

// Each row edits a fresh baseline and gives the exact id and name lists expected.
TEST(Gating, CheckTableRows) {
    struct row {
        const char *name;
        void (*edit)(gating_flags &);
        const char *ids;
        const char *names;
        // Otherwise it is the index into v.failed of the one check that fails; -2 marks a row with
        // exactly two failures.
        int failed_index;  // -1 when nothing fails
    };
    // Check indices follow table order: length mismatch 0, bit-exactness 1, level fidelity 2,
    // artifact 3, spectral 4, distortion 5, loudness 6, time domain 7, impulse template 8.
    const row rows[] = {
        {"every check passes", [](gating_flags &) {}, "", "", -1},
        {"length mismatch fails although every check passed", [](gating_flags &f) { f.length_mismatch_failed = 1; },
         "length_mismatch", "Length Mismatch", 0},
        {"bit-exactness enabled, gating, failed", [](gating_flags &f) { f.bitexact_passed = 0; }, "bitexact",
         "Bit-Exactness", 1},
        {"bit-exactness failed but not gating",
         [](gating_flags &f) { f.bitexact_passed = 0, f.bitexact_gates = 0; }, "", "", -1},
        {"bit-exactness failed but not enabled",
         [](gating_flags &f) { f.bitexact_passed = 0, f.bitexact_enabled = 0; }, "", "", -1},
        {"level fidelity gating and failed", [](gating_flags &f) { f.levelfidelity_passed = 0; }, "levelfidelity",
         "Level Fidelity", 2},
        {"level fidelity failed, not gating",
         [](gating_flags &f) { f.levelfidelity_passed = 0, f.levelfidelity_gates = 0; }, "", "", -1},
        {"artifact gating and failed", [](gating_flags &f) { f.artifact_passed = 0; }, "artifact",
         "Artifact Detection", 3},
        {"artifact failed, not gating", [](gating_flags &f) { f.artifact_passed = 0, f.artifact_gates = 0; }, "", "",
         -1},
        {"spectral failed always gates", [](gating_flags &f) { f.spectral_passed = 0; }, "spectral",
         "Spectral Fidelity", 4},
        {"distortion enabled and failed", [](gating_flags &f) { f.distortion_passed = 0; }, "distortion",
         "Distortion", 5},
        {"distortion disabled with passed 0",
         [](gating_flags &f) { f.distortion_passed = 0, f.distortion_enabled = 0; }, "", "", -1},
        {"loudness enabled, gating, failed", [](gating_flags &f) { f.loudness_passed = 0; }, "loudness", "Loudness",
         6},
        {"loudness enabled, failed, not gating",
         [](gating_flags &f) { f.loudness_passed = 0, f.loudness_gates = 0; }, "", "", -1},
        {"loudness failed, not enabled", [](gating_flags &f) { f.loudness_passed = 0, f.loudness_enabled = 0; }, "",
         "", -1},
        {"time domain enabled and failed", [](gating_flags &f) { f.time_domain_passed = 0; }, "time_domain",
         "Time Domain", 7},
        {"time domain disabled with passed 0",
         [](gating_flags &f) { f.time_domain_passed = 0, f.time_domain_enabled = 0; }, "", "", -1},
        {"impulse template enabled and failed", [](gating_flags &f) { f.impulse_template_passed = 0; },
         "impulse_template", "Impulse Template", 8},
        {"impulse template disabled with passed 0",
         [](gating_flags &f) { f.impulse_template_passed = 0, f.impulse_template_enabled = 0; }, "", "", -1},
        {"two failures joined in table order",
         [](gating_flags &f) { f.loudness_passed = 0, f.length_mismatch_failed = 1; }, "length_mismatch,loudness",
         "Length Mismatch, Loudness", -2},
        {"non-zero flags read as 1", [](gating_flags &f) { f.spectral_passed = 0, f.length_mismatch_failed = 7; },
         "length_mismatch,spectral", "Length Mismatch, Spectral Fidelity", -2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        gating_flags f = all_passing();
        r.edit(f);
        // The stale id, name and spectral entry must all vanish; any leftover would show as an
        // extra "stale" in the lists or a wrong count.
        gating_verdict v;  // a stale verdict: the whole record must be rewritten
        add_gating_failure(&v, "stale", "Stale");
        v.failed[GATING_SPECTRAL] = 1;
        collect_gating_failures(&v, &f);
        EXPECT_STREQ(v.failure_ids, r.ids);
        EXPECT_STREQ(v.failure_names, r.names);
        // For example, the "two failures" row has -2, so two failures are wanted and overall_pass
        // must be 0.
        const unsigned want_count = r.failed_index == -1 ? 0 : r.failed_index == -2 ? 2 : 1;
        EXPECT_EQ(v.failure_count, want_count);
        EXPECT_EQ(v.overall_pass, want_count == 0 ? 1 : 0);
        unsigned set = 0;
        // Every entry of failed is 0 or 1, so the sum counts failed checks; the row with
        // length_mismatch_failed = 7 still adds only 1.
        for (unsigned c = 0; c < GATING_CHECK_COUNT; ++c) {
            EXPECT_LE(v.failed[c], 1);
            set += v.failed[c];
        }
        EXPECT_EQ(set, want_count);
        if (r.failed_index >= 0) {
            EXPECT_EQ(v.failed[r.failed_index], 1);
        }
    }
}

TEST(Gating, AllZeroAndAllFailing) {
    gating_flags zero;
    gating_verdict v;
    // Zero flags switch off every check that has an enabled or gates flag, which leaves spectral
    // as the only failure.
    collect_gating_failures(&v, &zero);
    EXPECT_STREQ(v.failure_ids, "spectral");
    EXPECT_STREQ(v.failure_names, "Spectral Fidelity");
    EXPECT_EQ(v.failure_count, 1u);
    EXPECT_EQ(v.overall_pass, 0);

    // Every check is enabled and gating, and every passed flag keeps its zero default, so all nine
    // fail.
    gating_flags all;
    all.length_mismatch_failed = 1;
    all.bitexact_enabled = all.bitexact_gates = 1;
    all.levelfidelity_gates = all.artifact_gates = 1;
    all.distortion_enabled = all.loudness_enabled = all.loudness_gates = 1;
    all.time_domain_enabled = all.impulse_template_enabled = 1;
    collect_gating_failures(&v, &all);
    const std::string ids =
        "length_mismatch,bitexact,levelfidelity,artifact,spectral,distortion,loudness,time_domain,impulse_template";
    const std::string names =
        "Length Mismatch, Bit-Exactness, Level Fidelity, Artifact Detection, Spectral Fidelity, Distortion, "
        "Loudness, Time Domain, Impulse Template";
    EXPECT_EQ(v.failure_ids, ids);
    // Strictly less, so the terminating NUL also fits in the field.
    EXPECT_LT(ids.size(), sizeof v.failure_ids);  // the longest list fits the record
    EXPECT_EQ(v.failure_names, names);
    EXPECT_LT(names.size(), sizeof v.failure_names);
    EXPECT_EQ(v.failure_count, 9u);
    EXPECT_EQ(v.overall_pass, 0);
    std::string joined_ids, joined_names;
    // Rebuilding the lists from gating_check_id and gating_check_name shows that both follow table
    // order and use the same separators, "," for ids and ", " for names.
    for (unsigned c = 0; c < GATING_CHECK_COUNT; ++c) {
        EXPECT_EQ(v.failed[c], 1);
        joined_ids += std::string(c ? "," : "") + gating_check_id(c);
        joined_names += std::string(c ? ", " : "") + gating_check_name(c);
    }
    EXPECT_EQ(joined_ids, ids);
    EXPECT_EQ(joined_names, names);
    // An index past the last check gives an empty id instead of failing.
    EXPECT_STREQ(gating_check_id(GATING_CHECK_COUNT), "");
}

// Texts that would overflow their fields are cut, stay terminated, and
// still count.
TEST(Gating, AddFailureCutsAtTheField) {
    gating_verdict v;
    const std::string long_id(150, 'i');
    const std::string long_name(200, 'n');
    // 150 + 1 + 150 id characters exceed the field, so the second add is cut, and the third one
    // has no room left at all.
    add_gating_failure(&v, long_id.c_str(), long_name.c_str());
    add_gating_failure(&v, long_id.c_str(), long_name.c_str());
    add_gating_failure(&v, "x", "y");
    // All three adds are counted, even though the text of the last is lost.
    EXPECT_EQ(v.failure_count, 3u);
    EXPECT_EQ(strlen(v.failure_ids), sizeof v.failure_ids - 1);
    EXPECT_EQ(strlen(v.failure_names), sizeof v.failure_names - 1);
    // The first id is kept whole along with its comma separator; only the text after it is cut.
    EXPECT_EQ(std::string(v.failure_ids).substr(0, 151), long_id + ",");
    EXPECT_EQ(std::string(v.failure_names).substr(0, 202), long_name + ", ");
}
