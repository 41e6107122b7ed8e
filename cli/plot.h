// `corvane plot`: the choices it makes before drawing, as pure functions so
// every rule is tested without audio. The command itself is cmd_plot
// (cli/usage.h).
#pragma once

#include <cstddef>
#include <cstdint>

// The FFT size of the plot's two spectrum charts.
//   configured_set, configured  the defaults file's spectral_fidelity.fft_size
//   sample_rate                 Hz
//   frames                      the file's frame count
// A configured size is used as it is, also for a file shorter than it, when
// it is one of 1024, 2048, 4096, 8192, 16384, 32768; any other one is refused.
// Without one: 8192 up to 48000 Hz, 16384 up to 96000 Hz, 32768 above, halved
// while larger than 8192 and than the frame count (so never below 8192; a
// shorter file gets the chart's too-short note).
// Returns true with *size set; false for a refused size, with message (when
// not null; capacity bytes) holding the whole error line
// "error: <file>: analysis.spectral_fidelity.fft_size <n> not supported --
// must be one of 1024, 2048, 4096, 8192, 16384, 32768\n", file being the
// defaults file in config_file_label's words ("error:
// spectral_fidelity.fft_size ..." without one).
bool resolve_plot_fft_size(bool configured_set, uint64_t configured, uint32_t sample_rate, int64_t frames,
                           uint64_t *size, char *message, size_t capacity, const char *file = nullptr);
