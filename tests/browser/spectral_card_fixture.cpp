// Writes the Spectral Fidelity page that spectral_card.test.mjs loads: the
// card in snapshot mode for a stereo pair (five snapshots, the third failing
// on the left channel) and the panels of a failed continuous scan, over
// generated audio, with the page kit's style sheet and scripts around them.
//
//   spectral_card_fixture <output folder>   ->  <folder>/spectral_card.html
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/text_buffer.h"
#include "report/cards.h"
#include "report/cards.h"
#include "report/page_kit.h"
#include "report/zoom_script.h"
#include "fixture_file.h"

namespace {

const double kPi = 3.14159265358979323846;
const uint32_t kRate = 48000;
// Five seconds, 240000 frames per channel; with the 4096-point frame, the snapshot starts below
// spread from 0 to 240000 - 4096 = 235904.
const uint64_t kFrames = 5 * kRate;
const uint64_t kFft = 4096;

// A stereo multitone on a faint noise floor; the DUT is a little quieter and,
// from 2.0 to 3.0 s, carries a 5 kHz tone the reference lacks.
std::vector<double> make_signal(bool dut) {
    std::vector<double> x(kFrames * 2);
    // Different seeds give the two signals unrelated noise; seed takes one linear congruential
    // step modulo 2^32 per sample of each channel.
    uint32_t seed = dut ? 7u : 3u;
    for (uint64_t i = 0; i < kFrames; ++i) {
        const double t = double(i) / kRate;
        for (uint64_t c = 0; c < 2; ++c) {
            seed = seed * 1664525u + 1013904223u;
            // seed >> 8 keeps the top 24 bits, divided by 2^24 into [0, 1), stretched to [-1, 1)
            // and scaled to at most 1e-4 either way.
            const double noise = ((double(seed >> 8) / double(1u << 24)) * 2.0 - 1.0) * 1e-4;
            double v = 0.4 * std::sin(2 * kPi * (c ? 440.0 : 1000.0) * t) + 0.05 * std::sin(2 * kPi * 3000.0 * t) +
                       0.01 * std::sin(2 * kPi * 12000.0 * t) + noise;
            if (dut) {
                v *= 0.98;
                if (c == 0 && t >= 2.0 && t < 3.0) v += 0.02 * std::sin(2 * kPi * 5000.0 * t);
            }
            // Interleaved: frame i, channel c sits at index i * 2 + c, matching channels = 2 in
            // audio_of.
            x[i * 2 + c] = v;
        }
    }
    return x;
}

// The record points into samples rather than holding the data, so the vector must outlive it and
// must not be resized while it is in use.
wav_audio audio_of(std::vector<double> &samples) {
    wav_audio a{};
    a.sample_rate = kRate;
    a.channels = 2;
    a.format = 24;
    a.samples = samples.data();
    a.frames = kFrames;
    return a;
}

bool write_page(text_buffer *b, const report_page_data &snap, const report_page_data &scan) {
    return text_buffer_append(b,
                              "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                              "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                              "<title>Spectral Fidelity card fixture</title>\n") &&
           write_theme_css(b) &&
           text_buffer_append(b,
                              "</head>\n<body>\n<div class=\"dash\">\n<div class=\"topbar\">\n<div class=\"brand\">"
                              "<span class=\"name\">Spectral Fidelity card fixture</span></div>\n"
                              "<div class=\"right\">\n") &&
           write_theme_toggle(b) && text_buffer_append(b, "</div>\n</div>\n") && write_spectral_card(b, snap) &&
           // The scan's panels under a head of their own: a second card with
           // the id "spectral" would clash with the first.
           text_buffer_append(b,
                              "<section class=\"card\" id=\"spectral-scan\">\n<div class=\"card-head\">\n"
                              "<div class=\"htext\"><h3>Spectral Fidelity (continuous scan)</h3></div>\n"
                              "<span class=\"badge fail\">Fail</span>\n</div>\n<div class=\"card-body\">\n"
                              "<h4 class=\"channel-gallery-heading\">Left Channel</h4>\n") &&
           write_spectral_frame_panel(b, scan, 0, "-ch0") &&
           text_buffer_append(b, "<h4 class=\"channel-gallery-heading\">Right Channel</h4>\n") &&
           write_spectral_frame_panel(b, scan, 1, "-ch1") && text_buffer_append(b, "</div>\n</section>\n</div>\n") &&
           write_theme_script(b) && write_zoom_script(b) && text_buffer_append(b, "</body>\n</html>\n");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: spectral_card_fixture <output folder>\n");
        return 1;
    }
    std::vector<double> ref_samples = make_signal(false);
    std::vector<double> dut_samples = make_signal(true);
    const wav_audio ref = audio_of(ref_samples);
    const wav_audio dut = audio_of(dut_samples);
    // One run in snapshot mode, one with a continuous scan, over the same audio.
    static analysis_run snap_run, scan_run;
    analysis_run &r = snap_run;
    r.ref = &ref;
    r.dut = &dut;
    r.params.spectral.fft_size = kFft;
    r.params.spectral.noise_floor_db = -90.0;
    r.params.spectral.low_level_signal_threshold_db = -60.0;
    r.params.spectral.peak_threshold_db = -30.0;
    r.params.spectral.peak_tolerance_db = 0.5;
    r.params.spectral_snapshot_mode = 1;
    r.snapshots.pass = 0;
    r.snapshots.snapshot_count = 5;
    r.snapshots.channel_count = 2;
    for (int i = 0; i < 5; ++i) {
        // Starts spread evenly: i = 2 gives 235904 * 2 / 4 = 117952, and its time (117952 + 2048)
        // / 48000 = 2.5 s is the centre of that 4096-frame window.
        const int64_t start = int64_t(kFrames - kFft) * i / 4;
        for (spectral_snapshot *channel : r.snapshots.entries) {
            channel[i].worst_frame_start = start;
            channel[i].time_sec = (double(start) + kFft / 2.0) / kRate;
            channel[i].pass = 1;
        }
    }
    // Only the left channel's third snapshot fails; at 2.5 s it lies inside the 2.0 to 3.0 s
    // stretch where the DUT's left channel carries the extra 5 kHz tone.
    r.snapshots.entries[0][2].pass = 0;
    r.snapshots.entries[0][2].worst_bin_freq_hz = 5003.9;
    r.snapshots.entries[0][2].worst_bin_diff_db = 48.7;

    // Copying keeps the audio pointers, parameters and snapshots; only the mode and the spectral
    // result set below tell the scan run apart.
    scan_run = snap_run;
    scan_run.params.spectral_snapshot_mode = 0;
    spectral_result &result = scan_run.spectral;
    result.channel_count = 2;
    result.pass = 0;
    result.channels[0].frames_scanned = 115;
    result.channels[0].edge_skipped_samples = 4096;
    // bins_compared is 115 frames times 2048 bins, 235520, with 2048 being half the 4096-point FFT
    // size.
    result.channels[0].bins_compared = 115 * 2048;
    result.channels[0].bins_failed = 214;
    result.channels[0].p99_ratio = 1.137;
    result.channels[0].worst_bin_freq_hz = 5003.9;
    result.channels[0].worst_bin_diff_db = 48.7;
    result.channels[0].worst_bin_is_peak = 1;
    // 2 * kRate is frame 96000, 2.0 s, where the extra tone begins; the right channel's worst
    // frame below is at 3.0 s.
    result.channels[0].worst_frame_start = 2 * kRate;
    result.channels[1].pass = 1;
    result.channels[1].frames_scanned = 115;
    result.channels[1].edge_skipped_samples = 4096;
    result.channels[1].bins_compared = 115 * 2048;
    result.channels[1].p99_ratio = 0.412;
    result.channels[1].worst_bin_freq_hz = 440.0;
    result.channels[1].worst_bin_diff_db = -0.18;
    result.channels[1].worst_frame_start = 3 * kRate;
    // Both page records carry only their run; every other field stays value-initialized.
    report_page_data snap{}, scan{};
    snap.run = &snap_run;
    scan.run = &scan_run;

    text_buffer page;
    text_buffer_init(&page);
    // A failed build frees the partial page here; otherwise write_fixture_file writes and frees
    // it.
    if (!write_page(&page, snap, scan)) {
        std::fprintf(stderr, "spectral_card_fixture: could not build the page\n");
        text_buffer_free(&page);
        return 1;
    }
    return write_fixture_file(&page, argv[1], "spectral_card.html", "spectral_card_fixture: could not write");
}
