// What the analyze command hands the report page writer: the run record
// (report/analysis_run.h) and what only the page shows besides it: the
// results JSON text the page embeds, the version text and the tester names.
//
// The record owns nothing. The page and its card writers only read it (and
// what it points at) during one write and never keep it.
#pragma once

#include "report/analysis_run.h"
#include "report/page_frame.h"

struct envelope_cache;

// Snapshots one page shows at most (the snapshot check's own limit).
constexpr unsigned REPORT_MAX_SNAPSHOTS = static_cast<unsigned>(SPECTRAL_MAX_SNAPSHOTS);

struct report_page_data {
    const analysis_run *run = nullptr;   // the run; never null in a written page
    const char *results_json = nullptr;  // the run's results JSON, embedded in the page
    const char *version = nullptr;       // "0.7.1-beta"
    page_testers testers;                // footer tester row (each null: not shown)

    // Envelope columns shared by the whole-file charts of this page; set by
    // the page writer for its own copy of the record (null: each chart
    // computes its own).
    envelope_cache *envelopes = nullptr;
};
