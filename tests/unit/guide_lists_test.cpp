// The technical guide's lists that mirror lists of the code: the rows of the
// Configuration card (which ones, in which order, which always stand, and
// how many a run can show at most), the labels of its Source column, and the
// ids of `gating_failures`. Each list is read from docs/guide.md and held to
// what the code writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/analyze_params.h"
#include "report/cards.h"
#include "report/gating.h"
#include "page_records.h"
#include "test_support.h"

namespace {

std::string guide() { return ts::read_file(std::string(CORVANE_SOURCE_DIR) + "/docs/guide.md"); }

// The cells of a table row "| a | b | c |".
std::vector<std::string> cells(const std::string &line) {
    std::vector<std::string> out;
    size_t at = 1;
    for (size_t bar; (bar = line.find(" |", at)) != std::string::npos; at = bar + 2)
        out.push_back(line.substr(at + 1, bar - at - 1));
    return out;
}

struct guide_row {
    std::string name;  // "Check/Parameter", as the card writes it
    bool always;
};

// The guide's table "| check | parameter | shown |".
std::vector<guide_row> guide_card_rows() {
    std::vector<guide_row> rows;
    std::istringstream in(guide());
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "| check | parameter | shown |") {
            inside = true;
            continue;
        }
        if (!inside || line.compare(0, 4, "|---") == 0) continue;
        if (line.empty() || line[0] != '|') break;
        const std::vector<std::string> c = cells(line);
        EXPECT_EQ(c.size(), 3u) << line;
        if (c.size() == 3) rows.push_back({c[0] + "/" + c[1], c[2].compare(0, 6, "always") == 0});
    }
    return rows;
}

// The text of the paragraph that starts with `start`, lines joined by blanks.
std::string guide_paragraph(const std::string &start) {
    const std::string text = guide();
    const size_t from = text.find("\n" + start);
    if (from == std::string::npos) return "";
    const size_t end = text.find("\n\n", from + 1);
    std::string p = text.substr(from + 1, end == std::string::npos ? std::string::npos : end - from - 1);
    std::replace(p.begin(), p.end(), '\n', ' ');
    return p;
}

// The texts between pairs of `mark` (quotes, backticks) in text, in order.
std::vector<std::string> marked(const std::string &text, char mark) {
    std::vector<std::string> out;
    for (size_t open = text.find(mark); open != std::string::npos; open = text.find(mark, open + 1)) {
        const size_t close = text.find(mark, open + 1);
        if (close == std::string::npos) break;
        out.push_back(text.substr(open + 1, close - open - 1));
        open = close;
    }
    return out;
}

// "Check/Parameter" of every row of a run's card, in order.
std::vector<std::string> card_rows(const analysis_params &params) {
    ts::page_records records;
    records.params = params;
    const std::string card = ts::card(write_configuration_card, records.page);
    std::vector<std::string> rows;
    const std::string open = "<tr><td>", between = "</td><td>";
    for (size_t at = card.find(open); at != std::string::npos; at = card.find(open, at + 1)) {
        const size_t check = at + open.size();
        const size_t parameter = card.find(between, check) + between.size();
        rows.push_back(card.substr(check, parameter - between.size() - check) + "/" +
                       card.substr(parameter, card.find(between, parameter) - parameter));
    }
    return rows;
}

// The number n of the guide's one "at most n rows"; "" when it is not there
// exactly once.
std::string stated_most() {
    const std::string text = guide(), lead = "at most ";
    std::string found;
    int times = 0;
    for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
        const size_t digits = at + lead.size();
        size_t end = digits;
        while (end < text.size() && isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end == digits || text.compare(end, 5, " rows") != 0) continue;
        found = text.substr(digits, end - digits);
        ++times;
    }
    return times == 1 ? found : "";
}

analysis_params plain_run() {
    analysis_params p;
    resolve_analysis_params(analyze_options{}, analysis_settings{}, analysis_settings{}, 48000, 480000, &p);
    return p;
}

}  // namespace

TEST(GuideCard, TheTableIsTheCardsRows) {
    const std::vector<guide_row> listed = guide_card_rows();
    ASSERT_FALSE(listed.empty()) << "no table of the card's rows in the guide";
    std::vector<std::string> names, always;
    for (const guide_row &r : listed) {
        names.push_back(r.name);
        if (r.always) always.push_back(r.name);
    }
    // Every row the card can write, in its order: a record with every
    // optional row switched on (no run resolves to all of them at once).
    analysis_params every = plain_run();
    every.spectral.relative_noise_floor_given = 1;
    every.spectral.band_count = 1;
    every.spectral_edge_skip_applies = 1;
    every.spectral_overlap_given = 1;
    every.spectral_snapshot_mode = 1;
    EXPECT_EQ(card_rows(every), names);
    EXPECT_EQ(card_rows(plain_run()), always);
}

// The largest card of a run that validation lets through, over every
// combination of the settings that add rows, is the guide's "at most".
TEST(GuideCard, AtMostTheRowsTheGuideSays) {
    const std::string stated = stated_most();
    ASSERT_NE(stated, "") << "the guide should say once how many rows a card holds at most";
    size_t most = 0;
    std::set<std::string> seen;
    spectral_band full{};
    full.upper_freq_hz = 24000.0;
    for (int profile = 0; profile < 3; ++profile)
        for (int floor = 0; floor < 2; ++floor)
            for (int bands = 0; bands < 2; ++bands)
                for (int continuous = 0; continuous < 3; ++continuous)  // unset, false, true
                    for (int overlap = 0; overlap < 2; ++overlap)
                        for (int snapshots = 0; snapshots < 2; ++snapshots) {
                            analyze_options o{};
                            o.ampsweep = profile == 1;
                            o.freqsweep = profile == 2;
                            o.snapshots_given = snapshots == 1;
                            o.snapshots = 3;
                            analysis_settings c{};
                            spectral_fidelity_settings &s = c.spectral_fidelity;
                            s.relative_noise_floor_db_set = uint8_t(floor);
                            s.relative_noise_floor_db = -60.0;
                            s.band_count = uint64_t(bands);
                            s.bands[0] = full;
                            s.continuous_set = continuous > 0;
                            s.continuous = continuous == 2;
                            s.overlap_fraction_set = uint8_t(overlap);
                            s.overlap_fraction = 0.25;
                            analysis_params p;
                            resolve_analysis_params(o, c, analysis_settings{}, 48000, 480000, &p);
                            if (!check_analysis_params(p, nullptr, 0)) continue;
                            const std::vector<std::string> rows = card_rows(p);
                            most = std::max(most, rows.size());
                            seen.insert(rows.begin(), rows.end());
                        }
    EXPECT_EQ(std::to_string(most), stated);
    // Every row of the guide's table is one some run shows.
    std::set<std::string> listed;
    for (const guide_row &r : guide_card_rows()) listed.insert(r.name);
    EXPECT_EQ(seen, listed);
}

// The labels the guide lists for the Source column are those the card can
// write: every parameter source, and what the two switches store when a
// flag, a file or nothing decided them (--no-bitexact decides the gating of
// the check it skips).
TEST(GuideCard, TheSourceLabelsAreTheCodes) {
    const std::string paragraph = guide_paragraph("The Source column reads");
    ASSERT_FALSE(paragraph.empty());
    const std::vector<std::string> quoted = marked(paragraph, '"');
    const std::set<std::string> listed(quoted.begin(), quoted.end());

    std::set<std::string> written;
    for (uint32_t s = 0; s <= 5; ++s) written.insert(param_source_label(static_cast<param_source>(s)));
    for (int layer = 0; layer < 5; ++layer) {  // flag, --config, defaults file, nothing, the skipping flag
        analyze_options o{};
        o.bitexact = o.bitaccuracy = layer == 0;
        o.no_bitexact = layer == 4;
        analysis_settings c{}, d{};
        analysis_settings &file = layer == 1 ? c : d;
        file.bit_exact.gates_overall_set = file.bit_accuracy.enabled_set = layer == 1 || layer == 2;
        analysis_params p;
        resolve_analysis_params(o, c, d, 48000, 480000, &p);
        written.insert(p.bitexact_gating_label);
        written.insert(p.bit_accuracy_enabled_label);
    }
    EXPECT_EQ(listed, written);
}

TEST(GuideLists, GatingFailureIds) {
    const std::string paragraph = guide_paragraph("Each `*_verdict` is");
    const std::string lead = "The ids in `gating_failures` are";
    const size_t from = paragraph.find(lead);
    ASSERT_NE(from, std::string::npos);
    const std::vector<std::string> listed = marked(paragraph.substr(from + lead.size()), '`');
    std::vector<std::string> ids;
    for (unsigned i = 0; i < GATING_CHECK_COUNT; ++i) ids.push_back(gating_check_id(i));
    EXPECT_EQ(listed, ids);
}
