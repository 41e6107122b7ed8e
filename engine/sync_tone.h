// The sync tone that frames a capture (four short chirps with gaps between
// them), its synthesis, and the search for it in a stretch of a file by
// cross-correlation, judged by peak-to-sidelobe ratio (PSR) and by the
// normalised correlation with the pattern (similarity). The caller picks the
// thresholds; nothing here prints.
#pragma once

#include <cstdint>

#include "core/wav.h"

const int sync_max_chirps = 8;  // room in sync_tone::freq_pairs and sync_match::rep_psr

// Shape of one chirp: it starts at high_hz, falls linearly to low_hz at its
// middle and rises back towards high_hz.
struct sync_freq_pair {
    double low_hz;   // Hz
    double high_hz;  // Hz
};

// The pattern's parameters; only the built-in values of sync_tone_defaults
// are used by the programs.
struct sync_tone {
    sync_freq_pair freq_pairs[sync_max_chirps];  // pair k shapes chirp k
    double chirp_sec;     // seconds, length of one chirp
    int32_t chirp_count;  // chirps in the pattern (1..8 make a pattern; anything else is empty)
    double gap_sec;       // seconds of silence between two chirps
    double level_db;      // peak level, dBFS
};

// One search's best candidate. A zeroed record means no correlation was
// possible (span shorter than the pattern, start past the end); a zeroed
// record with out_of_memory set means the heap refused a request.
struct sync_match {
    uint8_t found;           // 1 when the best candidate reached both thresholds
    int64_t sample_offset;   // frame of the file where the candidate's pattern starts
    int32_t channel;         // channel of the candidate, from 0
    double psr;              // its peak-to-sidelobe ratio
    double similarity;       // its normalised correlation with the pattern, never below 0
    int32_t rep_count;       // values in rep_psr: chirp_count when found, else 0
    double rep_psr[sync_max_chirps];  // per chirp, the PSR of that chirp alone near its place; 0 where no search was possible
    uint8_t out_of_memory;   // 1 when the search could not get its working memory (all else zeroed)
};

// Fills tone with the built-in pattern: pairs (1100, 7800), (900, 7000),
// (1300, 8200), (1000, 7500) Hz, 0.15 s chirps, 0.05 s gaps, 4 chirps, -20 dBFS.
void sync_tone_defaults(sync_tone *tone);

// Samples of the pattern at rate (Hz): chirp_count chirps of
// llround(chirp_sec * rate) samples with chirp_count - 1 gaps of
// llround(gap_sec * rate) between them. 0 when the rate is not a positive
// finite number or chirp_count is outside 1..8.
int64_t sync_tone_length(const sync_tone *tone, double rate);

// sync_tone_length of the built-in pattern at rate (36000 at 48000 Hz).
int64_t sync_length_for_rate(uint32_t rate);

// Writes the sync_tone_length(tone, rate) samples of the pattern into out,
// which the caller provides with room for that many. Each chirp fades in and
// out linearly over 3 ms (at most half the chirp); its phase advances before
// each sample is taken.
void sync_tone_generate(const sync_tone *tone, double rate, double *out);

// Cross-correlates the signal x (n samples) with the template t (m samples):
// c(L) = sum_j x[L + j] * t[j] for the lags L = 0 .. n - m.
//   lag   receives the lag of the largest |c(L)| (the smaller lag on ties)
//   psr   receives that |c| divided by the mean |c| of the lags outside the
//         exclusion zone [lag - w, lag + w], w = floor(V / 4) with V lags,
//         at least 1 and at most m; 0 when no lag lies outside or their sum is 0
//   peak  optional: receives the largest |c| (-1 when there is no valid lag)
// Without a valid lag (m == 0 or n < m) the report is lag 0, psr 0, peak -1;
// when the working memory cannot be had it is lag 0, psr 0, peak 0. The
// memory used follows m, not n.
void xcorr_psr(const double *x, uint64_t n, const double *t, uint64_t m, uint64_t *lag, double *psr,
               double *peak);

// Searches frames [start, start + length) of every channel of audio for the
// built-in pattern and returns the best candidate: the channel whose PSR is
// strictly greatest (channel 0 on ties). offset, channel, psr and similarity
// describe that candidate whether or not it reaches the thresholds. found is
// 1 when psr >= psr_threshold and similarity >= similarity_threshold; then
// rep_psr holds, for each chirp k, the PSR of chirp k alone searched from
// half a chirp before its expected start to half a chirp after its end
// (clipped to the file) on the candidate's channel.
// Every PSR here takes its mean sidelobe as no weaker than the correlation a
// signal of one quantisation step of the file (wav_quantisation_step) gives
// with the template (the step times the template's root energy), so digital
// silence around a tone gives a finite, readable ratio.
// A zeroed record comes back for a null audio, a negative start or length,
// a start at or past the end, a span (clipped to the file) shorter than the
// pattern, or a pattern of length 0; a zeroed record with out_of_memory set
// when the heap refused a request.
// The working memory follows the pattern's length, not the span's: the
// span is correlated block by block against one spectrum of the pattern,
// reading the channels in place.
sync_match sync_find(const wav_audio *audio, int64_t start, int64_t length, double psr_threshold,
                     double similarity_threshold);

// The built-in judgement of a candidate, trim's unless its defaults file
// sets a PSR threshold: the best lag of stationary noise, of any colour,
// reaches a PSR of 6 to 7 and a similarity of at most about 0.05 over the
// spans trim searches; a tone that stands clear of the noise reaches both.
const double sync_default_psr_threshold = 6.0;
const double sync_similarity_threshold = 0.12;  // fixed: the defaults file has no key for it

// How a search's best candidate compares with what noise gives, from its own
// PSR and similarity:
//   tone   it passes the built-in judgement above: it resembles the tone, so
//          only a stricter PSR threshold can have refused it
//   faint  it stands clear of noise (a PSR of twice the built-in threshold
//          and a similarity of half the built-in one, or more) without
//          resembling the tone closely enough: a tone buried in noise, say
//   noise  neither: nothing in the span stands out from noise
enum class sync_likeness : uint8_t { noise, faint, tone };
sync_likeness sync_match_likeness(const sync_match *match);

// The frames that sync_find(audio, start, length, ...) looks at in a file
// of `frames` frames at `rate` Hz: the span and, for the repetition check,
// up to half a chirp on either side of it, clipped to the file. *first and
// *count receive them (both 0 when the search looks at nothing). A record
// holding only these frames, searched from start - *first for length
// frames, gives the same match with sample_offset smaller by *first: so a
// caller may read just this stretch of a long file.
void sync_find_reach(uint32_t rate, int64_t frames, int64_t start, int64_t length, int64_t *first,
                     int64_t *count);
