// The defaults file beside the executable or named by --defaults-cfg, its two
// messages, and the default profiles.
#include "cli/defaults_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// A valid file in the form the loader accepts, including a // comment line. The child reports its
// three keys as fft_size=4096, engineer=Ana and psr=1.
const char *const valid_defaults =
    "{\n"
    "  // tester names and the sync-tone search\n"
    "  \"general\": {\"test_engineer\": \"Ana\"},\n"
    "  \"alignment\": {\"sync_psr_threshold\": 7.5},\n"
    "  \"analysis\": {\"spectral_fidelity\": {\"fft_size\": 4096}}\n"
    "}\n";
const char *const broken_defaults = "{ \"analysis\": { \"general\": { \"default_profile\": \"time_domain\" }\n";

// Carries the --defaults-cfg value from the parent test into the child process, since the child is
// started through gtest flags and not through a subcommand's own options.
const char *const child_env = "CORVANE_TEST_DEFAULTS_CFG";

}  // namespace

// Run only inside a copy of this executable (see DefaultsBesideExecutable):
// plays the part of a subcommand loading its defaults file. The
// --defaults-cfg value comes through the environment; unset means the option
// was not given.
TEST(DefaultsChild, DISABLED_LoadLikeASubcommand) {
    // A null result is passed on unchanged and stands for the option not being given, so the
    // loader falls back to the file beside the executable.
    const char *defaults_cfg = getenv(child_env);
    defaults_settings settings;
    char loaded[defaults_path_capacity];
    // _exit skips stdio flushing, so stderr is flushed by hand first. The parent compares the
    // child's stderr exactly, so the loader's message must be the only thing written there.
    if (!load_defaults_config(defaults_cfg, &settings, loaded)) {
        fflush(stderr);
        _exit(1);
    }
    // An unset key prints as -1 or "-". psr shows only the set flag, so a key that was warned
    // about and ignored prints psr=0.
    printf("RESULT loaded='%s' fft_size=%d engineer=%s psr=%d\n", loaded,
           settings.analysis.spectral_fidelity.fft_size_set
               ? static_cast<int>(settings.analysis.spectral_fidelity.fft_size)
               : -1,
           settings.general.test_engineer_set ? settings.general.test_engineer : "-",
           settings.alignment.sync_psr_threshold_set ? 1 : 0);
    // stdout to the parent's pipe is buffered and _exit will not flush it, so without this line
    // the RESULT line would be lost.
    fflush(stdout);
    _exit(0);
}

// The child is this same test executable, run once per scenario with only the disabled child test
// selected.
TEST(DefaultsFile, BesideExecutableAndNamedOnTheCommandLine) {
    ts::temp_dir dir;
    // A real copy: the executable's directory is found through the resolved
    // link of the running image, so a symlink would point back here.
    const std::string exe = dir.file("corvane-child");
    char self[4096];
    // readlink does not write a terminating NUL, so one byte is kept free for it.
    const ssize_t got = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(got, 0);
    self[got] = '\0';
    // Copying into the temporary folder makes that folder the executable's directory, which is
    // where the beside file is looked for.
    ASSERT_EQ(ts::shell("cp '" + std::string(self) + "' '" + exe + "'"), 0);
    const std::string beside = dir.file("corvane-defaults.cfg");
    const std::string other = dir.file("other.cfg");
    const std::string missing = dir.file("missing.cfg");
    // The loader reports the full path of the beside file it read.
    const std::string beside_loaded = "loaded='" + beside + "'";

    struct scenario {
        const char *name;
        const char *beside_text;          // null: no file beside the executable
        const char *other_text;           // null: no other.cfg
        const std::string *defaults_cfg;  // null: option not given
        int exit_code;
        // Checked only when non-empty, as a substring after "RESULT ". err is always compared in
        // full.
        std::string out_has;
        std::string err;
    };
    const std::string expect_missing =
        "error: --defaults-cfg '" + missing + "' does not exist\n";
    // Shared by the beside message and the --defaults-cfg message, which differ only in how they
    // name the file.
    const std::string broken_reason = "(line 2, column 1: the text ends before '}' closes the object)\n";
    const std::string expect_other =
        "error: --defaults-cfg '" + other + "' could not be parsed " + broken_reason;
    // The beside file's errors name it as plain corvane-defaults.cfg, while its warnings and every
    // --defaults-cfg message name the full path. A named file replaces the beside one entirely: a
    // missing named file fails even with a valid file beside it, and a valid named file loads even
    // when the file beside it is broken.
    const scenario scenarios[] = {
        {"no file anywhere", nullptr, nullptr, nullptr, 0, "loaded='' fft_size=-1 engineer=- psr=0", ""},
        {"valid file beside", valid_defaults, nullptr, nullptr, 0, beside_loaded + " fft_size=4096 engineer=Ana psr=1",
         ""},
        {"broken file beside", broken_defaults, nullptr, nullptr, 1, "",
         "error: failed to read or parse corvane-defaults.cfg " + broken_reason},
        {"empty file beside sets nothing", "", nullptr, nullptr, 0, beside_loaded + " fft_size=-1 engineer=- psr=0",
         ""},
        {"comments only beside set nothing", "// the bench's settings\n", nullptr, nullptr, 0,
         beside_loaded + " fft_size=-1 engineer=- psr=0", ""},
        {"a value of the wrong kind beside", "{\"alignment\": {\"fine_align_max_search_sec\": \"7\"}}", nullptr,
         nullptr, 1, "", "error: corvane-defaults.cfg: alignment.fine_align_max_search_sec expects a number (got \"7\")\n"},
        {"one of a key the command does not read beside", "{\"alignment\": {\"sync_psr_threshold\": \"7\"}}", nullptr,
         nullptr, 0, beside_loaded + " fft_size=-1 engineer=- psr=0",
         "warning: configuration key 'alignment.sync_psr_threshold' in '" + beside +
             "' expects a number (got \"7\"); analyze does not read it (ignored)\n"},
        {"an unknown key beside is warned about", "{\"alignment\": {\"sync_psr\": 7}}", nullptr, nullptr, 0,
         beside_loaded + " fft_size=-1 engineer=- psr=0",
         "warning: unknown configuration key 'alignment.sync_psr' in '" + beside + "' (ignored)\n"},
        {"named file missing", nullptr, nullptr, &missing, 1, "", expect_missing},
        {"named file missing beside a valid one", valid_defaults, nullptr, &missing, 1, "", expect_missing},
        {"named file broken", nullptr, broken_defaults, &other, 1, "", expect_other},
        {"named file with a value of the wrong kind", nullptr, "{\"analysis\": {\"artifact\": {\"k\": true}}}", &other,
         1, "", "error: --defaults-cfg '" + other + "': analysis.artifact.k expects a number (got true)\n"},
        {"named file valid wins over a broken one beside", broken_defaults, valid_defaults, &other, 0,
         "loaded='" + other + "' fft_size=4096 engineer=Ana psr=1", ""},
        {"named folder", nullptr, nullptr, &dir.path, 1, "",
         "error: --defaults-cfg '" + dir.path + "' could not be read (not a regular file)\n"},
    };
    for (const scenario &s : scenarios) {
        SCOPED_TRACE(s.name);
        // Both files are removed before each scenario so that none is left over from the one
        // before. unlink on an absent file just fails and is ignored.
        unlink(beside.c_str());
        unlink(other.c_str());
        if (s.beside_text) ts::write_file(beside, s.beside_text);
        if (s.other_text) ts::write_file(other, s.other_text);
        // Set before the run so the child inherits it.
        if (s.defaults_cfg)
            setenv(child_env, s.defaults_cfg->c_str(), 1);
        else
            unsetenv(child_env);
        const ts::run_result r = ts::run(
            {exe, "--gtest_also_run_disabled_tests", "--gtest_filter=DefaultsChild.DISABLED_LoadLikeASubcommand"});
        // Cleared again so that later tests in this process do not see a --defaults-cfg.
        unsetenv(child_env);
        // On failure the child's output is printed to help diagnose it.
        EXPECT_EQ(r.exit_code, s.exit_code) << r.out << r.err;
        EXPECT_EQ(r.err, s.err);
        if (!s.out_has.empty()) {
            EXPECT_NE(r.out.find("RESULT " + s.out_has), std::string::npos) << r.out;
        }
    }
}

TEST(DefaultsFile, RelativeNamedPathIsTakenFromTheWorkingDirectory) {
    ts::temp_dir dir;
    ts::write_file(dir.file("rel.cfg"), valid_defaults);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The relative name is resolved against the working directory at load time.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    defaults_settings settings;
    char loaded[defaults_path_capacity];
    const bool ok = load_defaults_config("rel.cfg", &settings, loaded);
    // The old directory is restored before any assertion on the result, so a failing ASSERT cannot
    // leave the process in the temporary folder.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(ok);
    // The loaded path is reported as given, not made absolute.
    EXPECT_STREQ(loaded, "rel.cfg");
    EXPECT_EQ(settings.analysis.spectral_fidelity.fft_size, 4096u);
}

TEST(DefaultsFile, ZeroesTheRecordEvenWhenNothingIsLoaded) {
    ts::temp_dir dir;
    defaults_settings settings;
    // Filling every byte with 0xAB makes any _set flag that reads 0 afterwards proof that the
    // loader cleared the record itself.
    memset(&settings, 0xAB, sizeof settings);
    // No --defaults-cfg and (normally) no file beside the test executable.
    const std::string beside_test = std::string(CORVANE_BUILD_DIR) + "/tests/corvane-defaults.cfg";
    // Any file beside the test executable would be loaded here, so the test cannot run when one
    // exists.
    if (ts::file_exists(beside_test)) GTEST_SKIP() << "a defaults file sits beside the test executable";
    ASSERT_TRUE(load_defaults_config(nullptr, &settings));
    EXPECT_EQ(settings.general.test_engineer_set, 0);
    EXPECT_EQ(settings.analysis.general.default_profile_set, 0);
    EXPECT_EQ(settings.alignment.sync_psr_threshold_set, 0);
}

namespace {

analysis_settings with_profile(const char *profile) {
    // Value-initialized, so every _set flag and every value starts at 0 and only the profile is
    // set.
    analysis_settings s{};
    s.general.default_profile_set = 1;
    snprintf(s.general.default_profile, sizeof s.general.default_profile, "%s", profile);
    return s;
}

// The keys a profile may touch, as one comparable value.
std::string touched_keys(const analysis_settings &s) {
    char text[200];
    // Each key prints as set-flag/value. An unset spectral profile is an empty string, so it shows
    // as "profile=0/".
    snprintf(text, sizeof text, "bit_accuracy=%d/%d profile=%d/%s impulse=%d/%d time_domain=%d/%d",
             s.bit_accuracy.enabled_set, s.bit_accuracy.enabled, s.spectral_fidelity.profile_set,
             s.spectral_fidelity.profile, s.impulse_template.enabled_set, s.impulse_template.enabled,
             s.time_domain.enabled_set, s.time_domain.enabled);
    return text;
}

}  // namespace

TEST(DefaultProfile, EachProfileSetsOnlyItsOwnKey) {
    struct row {
        const char *profile;
        const char *keys;
    };
    // Per the table, bit_exact and frequency_domain touch none of these keys. The sweep profiles
    // set the spectral profile to a short name that differs from their own, such as amp_sweep.
    const row rows[] = {
        {"bit_exact", "bit_accuracy=0/0 profile=0/ impulse=0/0 time_domain=0/0"},
        {"bit_accuracy", "bit_accuracy=1/1 profile=0/ impulse=0/0 time_domain=0/0"},
        {"amplitude_sweep", "bit_accuracy=0/0 profile=1/amp_sweep impulse=0/0 time_domain=0/0"},
        {"frequency_sweep", "bit_accuracy=0/0 profile=1/freq_sweep impulse=0/0 time_domain=0/0"},
        {"frequency_domain", "bit_accuracy=0/0 profile=0/ impulse=0/0 time_domain=0/0"},
        {"impulse_domain", "bit_accuracy=0/0 profile=0/ impulse=1/1 time_domain=0/0"},
        {"time_domain", "bit_accuracy=0/0 profile=0/ impulse=0/0 time_domain=1/1"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.profile);
        analysis_settings s = with_profile(r.profile);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(apply_default_profile(&s, "--config"));
        // A recognized profile writes nothing to stderr.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(touched_keys(s), r.keys);
    }
}

TEST(DefaultProfile, KeysTheFileSetsKeepTheirValues) {
    analysis_settings s = with_profile("time_domain");
    // The file explicitly set time_domain.enabled to 0. The time_domain profile would turn it on,
    // but the explicit 0 stays.
    s.time_domain.enabled_set = 1;
    s.time_domain.enabled = 0;
    EXPECT_TRUE(apply_default_profile(&s, "--config"));
    EXPECT_EQ(s.time_domain.enabled, 0);

    s = with_profile("amplitude_sweep");
    s.spectral_fidelity.profile_set = 1;
    strcpy(s.spectral_fidelity.profile, "freq_domain_multitone");
    // The third argument is a key prefix used only in messages. Here the file's own spectral
    // profile survives amplitude_sweep.
    EXPECT_TRUE(apply_default_profile(&s, "corvane-defaults.cfg", "analysis."));
    EXPECT_STREQ(s.spectral_fidelity.profile, "freq_domain_multitone");

    s = with_profile("bit_accuracy");
    // Only the flag is set; the value is still 0 from with_profile. The set flag alone is enough
    // for the profile to leave the value at 0.
    s.bit_accuracy.enabled_set = 1;
    EXPECT_TRUE(apply_default_profile(&s, "--config"));
    EXPECT_EQ(s.bit_accuracy.enabled, 0);

    // No profile set: nothing to do, even with a text in the field.
    s = with_profile("nonsense");
    // With the flag cleared, the text "nonsense" is never looked at and the call succeeds.
    s.general.default_profile_set = 0;
    EXPECT_TRUE(apply_default_profile(&s, "--config"));
}

TEST(DefaultProfile, UnrecognizedProfilesNameTheFileAndTheKey) {
    struct row {
        const char *profile;
        const char *file, *prefix;
    };
    // Matching is exact: a different case, an empty name and a trailing space are all rejected.
    const row rows[] = {{"Time_Domain", "--config 'c.json'", ""},
                        {"", "--config 'c.json'", ""},
                        {"time_domain ", "corvane-defaults.cfg", "analysis."}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.profile);
        analysis_settings s = with_profile(r.profile);
        const std::string before = touched_keys(s);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(apply_default_profile(&s, r.file, r.prefix));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("error: ") + r.file + ": " + r.prefix + "general.default_profile '" + r.profile +
                      "' not recognized -- must be one of \"bit_exact\", \"bit_accuracy\", \"amplitude_sweep\", "
                      "\"frequency_sweep\", \"frequency_domain\", \"impulse_domain\", \"time_domain\" (--deepscan)\n");
        // A rejected profile leaves every key it could touch as it was.
        EXPECT_EQ(touched_keys(s), before);
    }
}

// Through the program, from each place a profile is read: the file as the
// run names it and the key as it stands in that file.
TEST(DefaultProfile, AnUnrecognizedProfileNamesTheFileTheRunRead) {
    ts::temp_dir dir;
    const std::string exe = dir.file("corvane"), beside = dir.file("corvane-defaults.cfg"), c = dir.file("c.json"),
                      d = dir.file("dp.cfg");
    // The real program is copied so that a defaults file can be placed beside it in the temporary
    // folder.
    ASSERT_EQ(ts::shell("cp '" + std::string(CORVANE_BIN) + "' '" + exe + "'"), 0);
    // In a defaults file the key sits under "analysis", while a --config file holds the general
    // section at its top level. The expected messages follow each layout.
    const std::string in_analysis = R"({"analysis": {"general": {"default_profile": "nonsense"}}})";
    ts::write_file(c, R"({"general": {"default_profile": "nonsense"}})");
    ts::write_file(d, in_analysis);
    struct row {
        const char *name;
        std::vector<std::string> files;  // options naming a file
        bool beside;                     // a defaults file beside the program
        std::string named;               // the file and the key, as the message names them
    };
    const std::vector<row> rows = {
        {"--config", {"--config", c}, false, "--config '" + c + "': general.default_profile"},
        {"--defaults-cfg", {"--defaults-cfg", d}, false, "--defaults-cfg '" + d + "': analysis.general.default_profile"},
        {"beside the program", {}, true, "corvane-defaults.cfg: analysis.general.default_profile"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Only the row that asks for it has a file beside the program.
        unlink(beside.c_str());
        if (r.beside) ts::write_file(beside, in_analysis);
        // r.wav and d.wav are never created. stderr must hold only the profile error, so the run
        // stops at the profile before any complaint about missing input files.
        std::vector<std::string> argv = {exe, "analyze", "--ref", dir.file("r.wav"), "--dut", dir.file("d.wav"),
                                         "--out", dir.file("out") + "/"};
        argv.insert(argv.end(), r.files.begin(), r.files.end());
        const ts::run_result res = ts::run(argv);
        EXPECT_EQ(res.exit_code, 1);
        EXPECT_EQ(res.err, "error: " + r.named +
                               " 'nonsense' not recognized -- must be one of \"bit_exact\", \"bit_accuracy\", "
                               "\"amplitude_sweep\", \"frequency_sweep\", \"frequency_domain\", \"impulse_domain\", "
                               "\"time_domain\" (--deepscan)\n");
    }
}
