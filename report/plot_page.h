// The plot page: one WAV file on its own, with no reference and no verdict.
// Its spectrum on a logarithmic and on a linear frequency axis, its waveform
// envelope and its energy envelope (the envelope in dB), per channel, in four
// "Single File" cards under a four-link navigation, in the look of the
// analyze report. The page carries no "Overall Verdict" KPI, so corvtally
// counts it as some other file, never as a report.
//
// Element ids: the zoom frames are "cv-spectral-frame", "cv-spectral-linear-
// frame", "cv-envelope-frame" and "cv-energy-frame", each followed by the
// channel's suffix ("-ch0", "-ch1" for a stereo file, nothing for a mono
// one); the charts inside carry the ids of report/spectral_chart.h and
// report/envelope_chart.h for the same suffix.
#pragma once

#include <cstdint>

#include "core/text_buffer.h"
#include "core/wav.h"
#include "report/envelope_chart.h"
#include "report/page_frame.h"
#include "report/page_kit.h"
#include "report/plot_signal.h"

// What the page and the plot JSON show; filled by `corvane plot` and only
// read here. Texts, signal and audio are the caller's and outlive the call.
// The file comes as `signal` (gathered in one pass, what `corvane plot`
// gives) or, when signal is null, as `audio` (the whole decoded file); the
// page and the document are the same byte for byte either way.
struct plot_page_data {
    const char *input_path = nullptr;       // --input as typed
    const plot_signal *signal = nullptr;    // the file's figures; its fft_size must equal fft_size below
    const wav_audio *audio = nullptr;       // the decoded file, read only when signal is null
    uint64_t fft_size = 0;                  // frame of both spectrum charts: 1024 .. 32768, a power of two
    double noise_floor_db = -100.0;         // noise floor line of both spectrum charts, dBFS
    const char *version = nullptr;          // version text, "0.7.1-beta"
    page_testers testers;                   // footer tester names (each null: not shown)
    // Optional, with audio only: envelope columns kept for reuse while the
    // page is built (report/envelope_chart.h); null computes every chart's
    // columns from the file. write_plot_page fills it (or a cache of its
    // own) with every channel's columns in one pass before it builds the page.
    envelope_cache *envelopes = nullptr;
};

// The format facts of the file the data shows.
struct plot_file_facts {
    uint32_t sample_rate = 0;  // Hz
    uint32_t channels = 0;
    uint32_t format = 0;       // as wav_audio.format
    uint64_t frames = 0;
};

// The facts from data.signal, else data.audio; false when both are null.
bool plot_page_facts(const plot_page_data &data, plot_file_facts *facts);

// The four scopes of one channel. Each appends a <div class="scope"> (the two
// envelope scopes: "scope overview") with its scope head (no trace toggle),
// the zoom frame holding the chart and its data block, and the one-entry
// "Signal" legend.
//   channel    the channel drawn (must exist in data.audio)
//   id_suffix  "-ch0" or "-ch1" for the channels of a stereo file, "" (or
//              null) for a mono file
// False when an append failed, memory ran out or the chart refused its
// arguments (neither signal nor audio, channel missing); what was appended
// stays.
//   write_plot_spectrum_scope         "Magnitude spectrum", log frequency axis
//   write_plot_linear_spectrum_scope  "Magnitude spectrum, linear frequency"
//   write_plot_overview_scope         "Full signal", linear amplitude
//   write_plot_energy_scope           "Full signal, dB scale"
// A file shorter than the FFT size gets, in each spectrum scope, the title
// and the chart's too-short note in place of the head's zoom controls, the
// zoom frame and the legend (nothing there to zoom); the call still returns
// true.
bool write_plot_spectrum_scope(text_buffer *out, const plot_page_data &data, uint32_t channel, const char *id_suffix);
bool write_plot_linear_spectrum_scope(text_buffer *out, const plot_page_data &data, uint32_t channel,
                                      const char *id_suffix);
bool write_plot_overview_scope(text_buffer *out, const plot_page_data &data, uint32_t channel, const char *id_suffix);
bool write_plot_energy_scope(text_buffer *out, const plot_page_data &data, uint32_t channel, const char *id_suffix);

// Appends the whole page to out with timestamp as the footer's generation
// time ("YYYY-MM-DD HH:MM:SS UTC"). False when an append failed, memory
// ran out or data has neither signal nor audio; out then holds a partial
// page that must not be written.
bool build_plot_page(text_buffer *out, const plot_page_data &data, const char *timestamp);

// Builds the page with the current UTC time and writes it as html_path in
// one piece (write_built_page, report/page_kit.h). Data that holds neither
// signal nor audio builds no page: out_of_memory is then not the reason, and
// write_failed is returned with nothing written.
page_write_status write_plot_page(const char *html_path, const plot_page_data &data, output_set *set = nullptr);
