// The three ways corvpeek prints a finished query on standard output: a text
// report (the default), flat CSV (--csv) and a JSON document (--json). The
// peaks of each channel come in their stored order, strongest first, ranked
// from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "peek/peak_finder.h"

// Room for the JSON document: 64 KiB for the numbers (8 channels of 64 peaks
// take about 45 KiB), plus the longest input path the system opens (4095
// bytes) with every byte escaped as \u00xx.
constexpr size_t QUERY_JSON_CAPACITY = 65536 + 6 * 4096;

// Writes value in decimal with a comma between groups of three digits
// counted from the right, and a leading '-' when negative (1000000 gives
// "1,000,000", 999 gives "999"), NUL-terminated, cut to capacity - 1. 48
// bytes hold any 64-bit value.
void group_sample_number(int64_t value, char *out, size_t capacity);

// The text report, written to out.
void print_query_text(const query_result &result, FILE *out);

// "channel,rank,frequency_hz,level_db", then one row per peak, written to out.
void print_query_csv(const query_result &result, FILE *out);

// Assembles the JSON document in buffer (capacity bytes, caller owned):
// the flat members, then "results" with one object per searched channel.
// input_file is escaped so the document is valid UTF-8 JSON for any path:
// '"' '\' and control bytes escaped (\u00xx), bytes that are not UTF-8 as
// \ufffd. True with *length set when the whole document fit; false when it
// did not (nothing of it is to be printed).
bool format_query_json(const query_result &result, char *buffer, size_t capacity, size_t *length);
