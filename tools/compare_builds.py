#!/usr/bin/env python3
"""Runs two builds of the three programs on the same table of command lines
and reports every difference: exit code, standard output, standard error and
every file a run leaves behind (pages with their generation time masked).

A change meant to keep behaviour (a refactor, a speed-up) is proven by an
empty report. Rows are listed by name; --only NAME... runs a few.

usage: compare_builds.py OLD_BUILD NEW_BUILD [--keep DIR] [--only NAME ...]
"""
import argparse
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'e2e'))
import wavgen  # noqa: E402
from test_trim import capture  # noqa: E402

PROGRAMS = {'corvane': 'cli/corvane', 'corvpeek': 'peek/corvpeek', 'corvtally': 'tally/corvtally'}
STAMP = re.compile(rb'\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC')
RATE = 48000

A = ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/dut.wav']

# name, program, arguments. Every row runs in a fresh copy of the fixtures.
TABLE = [
    ('analyze pass', 'corvane', A + ['--out', 'out/', '--json']),
    ('analyze pass page only', 'corvane', A + ['--out', 'out/page.html']),
    ('analyze quiet', 'corvane', A + ['--out', 'out/q.html', '--quiet']),
    ('analyze fail', 'corvane', ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/quiet.wav', '--out', 'out/f.html',
                                 '--json', '--exit-code']),
    ('analyze every check', 'corvane', A + ['--out', 'out/all.html', '--json', '--deepscan', '--impulse', '--bitexact',
                                            '--bitaccuracy', '--loudness']),
    ('analyze failing every check', 'corvane',
     ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/clicky.wav', '--out', 'out/c.html', '--json', '--deepscan',
      '--impulse', '--bitexact', '--bitaccuracy', '--loudness', '--exit-code']),
    ('analyze snapshots', 'corvane', A + ['--out', 'out/s.html', '--json', '--snapshots', '4']),
    ('analyze snapshots failing', 'corvane',
     ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/clicky.wav', '--out', 'out/sf.html', '--json', '--snapshots',
      '3']),
    ('analyze snapshot list', 'corvane', A + ['--out', 'out/sl.html', '--json', '--config', 'in/snaplist.cfg']),
    ('analyze continuous', 'corvane', A + ['--out', 'out/cont.html', '--json', '--config', 'in/continuous.cfg']),
    ('analyze freqsweep', 'corvane', ['analyze', '--ref', 'in/sweep.wav', '--dut', 'in/sweep_dut.wav', '--out',
                                      'out/fs.html', '--json', '--freqsweep', '--config', 'in/sweep.cfg']),
    ('analyze ampsweep', 'corvane', A + ['--out', 'out/as.html', '--json', '--ampsweep', '--config',
                                         'in/ampsweep.cfg']),
    ('analyze ref-only switches', 'corvane', ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/quiet.wav', '--out',
                                              'out/r.html', '--json', '--levelfidelity-ref-only',
                                              '--artifact-ref-only', '--no-loudness', '--no-distortion',
                                              '--no-bitexact']),
    ('analyze identical', 'corvane', ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/ref_copy.wav', '--out',
                                      'out/i.html', '--json', '--bitexact']),
    ('analyze nongating bitexact', 'corvane', A + ['--out', 'out/nb.html', '--json']),
    ('analyze mono 44.1k', 'corvane', ['analyze', '--ref', 'in/mono44.wav', '--dut', 'in/mono44_dut.wav', '--out',
                                       'out/m.html', '--json', '--snapshots', '2']),
    ('analyze 24-bit', 'corvane', ['analyze', '--ref', 'in/ref24.wav', '--dut', 'in/dut24.wav', '--out', 'out/',
                                   '--json', '--bitaccuracy']),
    ('analyze 32-bit', 'corvane', ['analyze', '--ref', 'in/ref32.wav', '--dut', 'in/dut32.wav', '--out', 'out/r32.html',
                                   '--json', '--deepscan', '--impulse', '--bitexact']),
    ('analyze 96k float', 'corvane', ['analyze', '--ref', 'in/f96.wav', '--dut', 'in/f96_dut.wav', '--out', 'out/',
                                      '--json', '--bitexact']),
    ('analyze config everything', 'corvane', A + ['--out', 'out/cfg.html', '--json', '--config', 'in/full.cfg']),
    ('analyze defaults file', 'corvane', A + ['--out', 'out/d.html', '--json', '--defaults-cfg', 'in/defaults.cfg']),
    ('analyze impulse profile', 'corvane', A + ['--out', 'out/ip.html', '--json', '--config', 'in/impulse.cfg']),
    ('analyze mono vs stereo', 'corvane', ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/mono44.wav', '--out',
                                           'out/', '--json']),
    ('analyze rate mismatch', 'corvane', ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/f96.wav', '--out', 'out/']),
    ('analyze unsupported rate', 'corvane', ['analyze', '--ref', 'in/r8k.wav', '--dut', 'in/r8k.wav', '--out',
                                             'out/']),
    ('analyze alignment failure', 'corvane', ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/other.wav', '--out',
                                              'out/', '--json']),
    ('analyze missing ref', 'corvane', ['analyze', '--ref', 'in/none.wav', '--dut', 'in/dut.wav', '--out', 'out/',
                                        '--json']),
    ('analyze missing dut', 'corvane', ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/none.wav', '--out', 'out/']),
    ('analyze folder as dut', 'corvane', ['analyze', '--ref', 'in/ref.wav', '--dut', 'in', '--out', 'out/x.html']),
    ('analyze not a wav', 'corvane', ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/text.wav', '--out', 'out/']),
    ('analyze truncated', 'corvane', ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/truncated.wav', '--out',
                                      'out/']),
    ('analyze nan float', 'corvane', ['analyze', '--ref', 'in/nan.wav', '--dut', 'in/nan.wav', '--out', 'out/']),
    ('analyze over input', 'corvane', A + ['--out', 'in/ref.wav']),
    ('analyze bad config', 'corvane', A + ['--out', 'out/', '--config', 'in/bad.cfg']),
    ('analyze missing config', 'corvane', A + ['--out', 'out/', '--config', 'in/none.cfg']),
    ('analyze bad fft size', 'corvane', A + ['--out', 'out/', '--config', 'in/badfft.cfg']),
    ('analyze comment ended by CR', 'corvane', A + ['--out', 'out/cr.html', '--json', '--config', 'in/cr.cfg']),
    ('analyze defaults with trim keys', 'corvane', A + ['--out', 'out/ts.html', '--defaults-cfg', 'in/trimkeys.cfg']),
    ('analyze escaped profile', 'corvane', A + ['--out', 'out/u.html', '--json', '--config', 'in/uprofile.cfg']),
    ('analyze profile in UTF-8', 'corvane', A + ['--out', 'out/', '--config', 'in/utf8profile.cfg']),
    ('analyze escaped NUL', 'corvane', A + ['--out', 'out/', '--config', 'in/nul.cfg']),
    ('analyze sweep shape over two files', 'corvane',
     ['analyze', '--ref', 'in/sweep.wav', '--dut', 'in/sweep_dut.wav', '--out', 'out/ss.html', '--freqsweep',
      '--config', 'in/shape.cfg', '--defaults-cfg', 'in/sweepfreq.cfg']),
    ('analyze section after a large one', 'corvane', A + ['--out', 'out/big.html', '--config', 'in/bigtwice.cfg']),
    ('analyze snapshots word', 'corvane', A + ['--out', 'out/', '--snapshots', 'abc']),
    ('analyze escaped names', 'corvane', A + ['--out', 'out/en.html', '--json', '--config', 'in/escnames.cfg']),
    ('analyze texts not UTF-8', 'corvane', A + ['--out', 'out/l1.html', '--json', '--config', 'in/latin1.cfg',
                                                '--defaults-cfg', 'in/latin1_defaults.cfg']),
    ('analyze raw tab', 'corvane', A + ['--out', 'out/', '--config', 'in/rawtab.cfg']),
    ('analyze bare word', 'corvane', A + ['--out', 'out/', '--config', 'in/bareword.cfg']),
    ('analyze escaped control in a name', 'corvane', A + ['--out', 'out/', '--config', 'in/ctlname.cfg']),
    ('analyze shared defaults', 'corvane', A + ['--out', 'out/sh.html', '--defaults-cfg', 'in/shared.cfg']),
    ('analyze defaults that do not parse', 'corvane', A + ['--out', 'out/', '--defaults-cfg', 'in/bad.cfg']),
    ('analyze defaults missing', 'corvane', A + ['--out', 'out/', '--defaults-cfg', 'in/none.cfg']),
    ('analyze window beyond its limit', 'corvane', A + ['--out', 'out/', '--config', 'in/window.cfg']),
    ('analyze bands short of Nyquist', 'corvane', A + ['--out', 'out/', '--config', 'in/bands20k.cfg']),
    ('analyze cents in the defaults file', 'corvane', A + ['--out', 'out/', '--freqsweep', '--defaults-cfg',
                                                          'in/cents.cfg']),
    ('analyze many warnings', 'corvane', A + ['--out', 'out/mw.html', '--config', 'in/many.cfg']),
    ('analyze unknown option', 'corvane', ['analyze', '--bogus']),
    ('analyze missing value', 'corvane', A + ['--out']),
    ('analyze both sweeps', 'corvane', A + ['--out', 'out/', '--ampsweep', '--freqsweep']),
    ('corvane usage', 'corvane', []),
    ('corvane help', 'corvane', ['--help']),
    ('corvane version', 'corvane', ['--version']),
    ('corvane unknown', 'corvane', ['frobnicate']),
    ('plot 16-bit', 'corvane', ['plot', '--input', 'in/ref.wav', '--out', 'plots/', '--json']),
    ('plot 24-bit page', 'corvane', ['plot', '--input', 'in/ref24.wav', '--out', 'plots/p24.html']),
    ('plot float 96k', 'corvane', ['plot', '--input', 'in/f96.wav', '--out', 'plots/', '--json']),
    ('plot mono', 'corvane', ['plot', '--input', 'in/mono44.wav', '--out', 'plots/', '--json', '--defaults-cfg',
                              'in/defaults.cfg']),
    ('plot short', 'corvane', ['plot', '--input', 'in/short.wav', '--out', 'plots/', '--json']),
    ('plot missing', 'corvane', ['plot', '--input', 'in/none.wav', '--out', 'plots/']),
    ('plot folder', 'corvane', ['plot', '--input', 'in', '--out', 'plots/']),
    ('plot six channels', 'corvane', ['plot', '--input', 'in/six.wav', '--out', 'plots/']),
    ('plot 8 kHz', 'corvane', ['plot', '--input', 'in/r8k.wav', '--out', 'plots/']),
    ('plot nan', 'corvane', ['plot', '--input', 'in/nan.wav', '--out', 'plots/']),
    ('plot bad fft', 'corvane', ['plot', '--input', 'in/ref.wav', '--out', 'plots/', '--defaults-cfg',
                                 'in/badfft_defaults.cfg']),
    ('plot requires', 'corvane', ['plot', '--input', 'in/ref.wav']),
    ('plot shared defaults', 'corvane', ['plot', '--input', 'in/ref.wav', '--out', 'plots/', '--defaults-cfg',
                                         'in/shared.cfg']),
    ('plot texts not UTF-8', 'corvane', ['plot', '--input', 'in/ref.wav', '--out', 'plots/', '--defaults-cfg',
                                         'in/latin1_defaults.cfg']),
    ('trim', 'corvane', ['trim', '--input', 'in/capture.wav', '--out', 'trimmed.wav']),
    ('trim report', 'corvane', ['trim', '--input', 'in/capture.wav', '--out', 'trimmed.wav', '--report', 'r.json']),
    ('trim in place', 'corvane', ['trim', '--input', 'in/capture.wav', '--out', 'in/capture.wav']),
    ('trim float', 'corvane', ['trim', '--input', 'in/capture_f.wav', '--out', 'tf.wav']),
    ('trim no tones', 'corvane', ['trim', '--input', 'in/ref.wav', '--out', 'none.wav']),
    ('trim missing', 'corvane', ['trim', '--input', 'in/none.wav', '--out', 'none.wav']),
    ('trim folder', 'corvane', ['trim', '--input', 'in', '--out', 'none.wav']),
    ('trim nan', 'corvane', ['trim', '--input', 'in/nan.wav', '--out', 'none.wav']),
    ('trim small window', 'corvane', ['trim', '--input', 'in/capture.wav', '--out', 't.wav', '--defaults-cfg',
                                      'in/trimwin.cfg']),
    ('trim shared defaults', 'corvane', ['trim', '--input', 'in/capture.wav', '--out', 't.wav', '--defaults-cfg',
                                         'in/shared.cfg']),
    ('trim threshold from the defaults file', 'corvane', ['trim', '--input', 'in/capture.wav', '--out', 't.wav',
                                                         '--defaults-cfg', 'in/psr.cfg']),
    ('peek text', 'corvpeek', ['--input', 'in/ref.wav', '--at', '0.5']),
    ('peek csv', 'corvpeek', ['--input', 'in/ref.wav', '--at', '0.25', '--csv']),
    ('peek json page', 'corvpeek', ['--input', 'in/ref24.wav', '--at', '0.5', '--json', '--html', 'peek.html']),
    ('peek sample channel', 'corvpeek', ['--input', 'in/ref.wav', '--at-sample', '1000', '--channel', '1', '--top',
                                         '3', '--window-samples', '1024']),
    ('peek edge', 'corvpeek', ['--input', 'in/ref.wav', '--at', '0', '--html', 'edge.html']),
    ('peek nine channels', 'corvpeek', ['--input', 'in/nine.wav', '--at', '0.1']),
    ('peek float', 'corvpeek', ['--input', 'in/f96.wav', '--at', '0.2', '--min-separation-hz', '50',
                                '--noise-floor-db', '-60']),
    ('peek missing', 'corvpeek', ['--input', 'in/none.wav', '--at', '1']),
    ('peek folder', 'corvpeek', ['--input', 'in', '--at', '1']),
    ('peek not a wav', 'corvpeek', ['--input', 'in/text.wav', '--at', '1']),
    ('peek past end', 'corvpeek', ['--input', 'in/ref.wav', '--at', '100']),
    ('peek bad window', 'corvpeek', ['--input', 'in/ref.wav', '--at', '1', '--window-samples', '1000']),
    ('peek bad channel', 'corvpeek', ['--input', 'in/ref.wav', '--at', '0.5', '--channel', '7']),
    ('peek both points', 'corvpeek', ['--input', 'in/ref.wav', '--at', '1', '--at-sample', '3']),
    ('peek over input', 'corvpeek', ['--input', 'in/ref.wav', '--at', '0.5', '--html', 'in/ref.wav']),
    ('peek usage', 'corvpeek', []),
    ('peek help', 'corvpeek', ['--help']),
    ('peek version', 'corvpeek', ['--version']),
    ('tally', 'corvtally', ['--input', 'reports', '-o', 'summary/all.html', '--json']),
    ('tally page only', 'corvtally', ['--input', 'reports', '-o', 'sum.html']),
    ('tally empty', 'corvtally', ['--input', 'in/empty', '-o', 'e.html', '--json']),
    ('tally missing folder', 'corvtally', ['--input', 'nowhere', '-o', 's.html']),
    ('tally over a report', 'corvtally', ['--input', 'reports', '-o', 'reports/pass.html']),
    ('tally usage', 'corvtally', []),
    ('tally version', 'corvtally', ['--version']),
    ('tally help', 'corvtally', ['--help']),
]


def write_text(path, text):
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def fixtures(folder, old_build):
    """The inputs every row starts from; the reports folder is written by the
    old build so both builds summarise the same pages."""
    inp = os.path.join(folder, 'in')
    os.makedirs(os.path.join(inp, 'empty'))
    os.makedirs(os.path.join(folder, 'out'))
    os.makedirs(os.path.join(folder, 'plots'))
    n = RATE
    left, right = wavgen.noise(n, seed=3), wavgen.noise(n, seed=4)
    tone = wavgen.tones(n, RATE)
    wavgen.write_pcm(os.path.join(inp, 'ref.wav'), [left, right])
    wavgen.write_pcm(os.path.join(inp, 'ref_copy.wav'), [left, right])
    wavgen.write_pcm(os.path.join(inp, 'dut.wav'), [wavgen.delayed(wavgen.scaled(left, -0.05), 37),
                                                    wavgen.delayed(wavgen.scaled(right, -0.05), 37)])
    wavgen.write_pcm(os.path.join(inp, 'quiet.wav'), [wavgen.scaled(left, -3), wavgen.scaled(right, -3)])
    clicky = [list(left), list(right)]
    for c in clicky:
        for i in range(20000, 20010):
            c[i] = 0.0
        c[30000] = 0.95
        for i in range(40000, 40400):
            c[i] = max(-0.2, min(0.2, c[i])) * 2.5
    wavgen.write_pcm(os.path.join(inp, 'clicky.wav'), clicky)
    wavgen.write_pcm(os.path.join(inp, 'other.wav'), [wavgen.noise(n, seed=11), wavgen.noise(n, seed=12)])
    wavgen.write_pcm(os.path.join(inp, 'mono44.wav'), [wavgen.tones(44100, 44100)], rate=44100)
    wavgen.write_pcm(os.path.join(inp, 'mono44_dut.wav'), [wavgen.delayed(wavgen.tones(44100, 44100), 3)],
                     rate=44100)
    wavgen.write_pcm(os.path.join(inp, 'ref24.wav'), [tone, tone], bits=24)
    wavgen.write_pcm(os.path.join(inp, 'dut24.wav'), [wavgen.delayed(tone, 5)] * 2, bits=24)
    wavgen.write_pcm(os.path.join(inp, 'ref32.wav'), [tone, wavgen.scaled(tone, -6)], bits=32)
    wavgen.write_pcm(os.path.join(inp, 'dut32.wav'), [wavgen.delayed(tone, 7), wavgen.delayed(wavgen.scaled(tone, -6.1), 7)],
                     bits=32)
    t96 = wavgen.tones(96000, 96000, parts=((1000.0, 0.3), (7000.0, 0.1)))
    wavgen.write_float(os.path.join(inp, 'f96.wav'), [t96, wavgen.scaled(t96, -1)], rate=96000)
    wavgen.write_float(os.path.join(inp, 'f96_dut.wav'), [wavgen.delayed(t96, 11),
                                                          wavgen.delayed(wavgen.scaled(t96, -1), 11)], rate=96000,
                       bits=64)
    wavgen.write_pcm(os.path.join(inp, 'short.wav'), [tone[:3000]])
    wavgen.write_pcm(os.path.join(inp, 'six.wav'), [tone[:4800]] * 6)
    wavgen.write_pcm(os.path.join(inp, 'nine.wav'), [tone[:9600]] * 9)
    wavgen.write_pcm(os.path.join(inp, 'r8k.wav'), [tone[:8000]], rate=8000)
    sweep = [0.3 * __import__('math').sin(2 * 3.141592653589793 * (100 * i / RATE + 0.5 * 4000 * (i / RATE) ** 2))
             for i in range(2 * RATE)]
    wavgen.write_pcm(os.path.join(inp, 'sweep.wav'), [sweep])
    wavgen.write_pcm(os.path.join(inp, 'sweep_dut.wav'), [wavgen.delayed(sweep, 9)])
    nan = list(tone[:4800])
    nan[1234] = float('nan')
    wavgen.write_float(os.path.join(inp, 'nan.wav'), [nan])
    wavgen.write_pcm(os.path.join(inp, 'capture.wav'), capture(4 * RATE, [RATE // 2, 3 * RATE]))
    cf = capture(4 * RATE, [RATE // 3, 3 * RATE], channels=1)
    wavgen.write_float(os.path.join(inp, 'capture_f.wav'), cf)
    write_text(os.path.join(inp, 'text.wav'), 'not a wav file at all\n')
    with open(os.path.join(inp, 'ref.wav'), 'rb') as f:
        raw = f.read()
    with open(os.path.join(inp, 'truncated.wav'), 'wb') as f:
        f.write(raw[:len(raw) // 2])
    write_text(os.path.join(inp, 'snaplist.cfg'), '{"spectral_fidelity": {"snapshots": [0.2, 0.5, 0.8]}}\n')
    write_text(os.path.join(inp, 'continuous.cfg'),
               '{"spectral_fidelity": {"continuous": true, "overlap_fraction": 0.5},\n'
               ' "distortion": {"continuous": true}}\n')
    write_text(os.path.join(inp, 'sweep.cfg'),
               '{"spectral_fidelity": {"freq_sweep_start_hz": 100, "freq_sweep_end_hz": 8100}}\n')
    write_text(os.path.join(inp, 'full.cfg'), '''// every section
{
  "general": {"length_mismatch_tolerance_pct": 2.5, "low_level_signal_threshold_db": -65},
  "level_fidelity": {"p99_tolerance_db": 1.5, "noise_floor_db": -70, "min_sustained_run_ms": 10},
  "artifact": {"window_samples": 128, "k": 5.5, "min_severity": 3, "min_silence_clip_run": 4,
               "min_global_severity": 50, "noise_floor_db": -75},
  "spectral_fidelity": {"fft_size": 4096, "noise_floor_db": -90, "peak_tolerance_db": 2,
                        "bands": [{"upper_freq_hz": 2000, "noise_floor_db": -90,
                                   "low_level_signal_threshold_db": -70, "peak_threshold_db": -60,
                                   "signal_tolerance_db": 4, "low_level_signal_tolerance_db": 9,
                                   "peak_tolerance_db": 1.5},
                                  {"upper_freq_hz": 24000, "noise_floor_db": -95,
                                   "low_level_signal_threshold_db": -72, "peak_threshold_db": -62,
                                   "signal_tolerance_db": 5, "low_level_signal_tolerance_db": 10,
                                   "peak_tolerance_db": 2}]},
  "distortion": {"tolerance_ratio": 0.02, "fundamental_notch_bins": 10},
  "bit_exact": {"enabled": true, "gates_overall": true, "bit_deviation_db": 0},
  "bit_accuracy": {"enabled": true, "tolerance_db": 90},
  "time_domain": {"enabled": true, "peak_tolerance_pct": 20},
  "impulse_template": {"enabled": true, "ratio": 1.5},
  "loudness": {"enabled": true, "gates_overall": true, "integrated_tolerance_lu": 1.0,
               "true_peak_ceiling_dbtp": -0.5}
}
''')
    write_text(os.path.join(inp, 'ampsweep.cfg'),
               '{"spectral_fidelity": {"relative_noise_floor_db": -60, "amp_sweep_test_freq_hz": 1000}}\n')
    write_text(os.path.join(inp, 'impulse.cfg'), '{"level_fidelity": {"profile": "impulse"}}\n')
    write_text(os.path.join(inp, 'defaults.cfg'),
               '{"general": {"tester_info_enabled": true, "test_engineer": "Ada <Lovelace>",\n'
               '  "test_product": "DUT-9", "test_company_name": "Corv & Co"},\n'
               ' "alignment": {"fine_align_max_search_sec": 0.05},\n'
               ' "analysis": {"artifact": {"k": 7}}}\n')
    write_text(os.path.join(inp, 'bad.cfg'), '{"level_fidelity": {"p99_tolerance_db": }\n')
    write_text(os.path.join(inp, 'badfft.cfg'), '{"spectral_fidelity": {"fft_size": 1000}}\n')
    write_text(os.path.join(inp, 'badfft_defaults.cfg'),
               '{"analysis": {"spectral_fidelity": {"fft_size": 3000}}}\n')
    write_text(os.path.join(inp, 'cr.cfg'), '// strict level test\r{"level_fidelity": {"p99_tolerance_db": 2.0}}\r')
    write_text(os.path.join(inp, 'trimkeys.cfg'),
               '{"alignment": {"sync_psr_threshold": -1, "sync_search_window_sec": -5}}\n')
    write_text(os.path.join(inp, 'uprofile.cfg'), '{"level_fidelity": {"profile": "Pr\\u00fcfung"}}\n')
    write_text(os.path.join(inp, 'utf8profile.cfg'), '{"level_fidelity": {"profile": "%s"}}\n' % ('\u00e9' * 8))
    write_text(os.path.join(inp, 'nul.cfg'), '{"level_fidelity": {"profile": "impulse\\u0000zz"}}\n')
    write_text(os.path.join(inp, 'shape.cfg'), '{"spectral_fidelity": {"freq_sweep_shape": "cubic"}}\n')
    write_text(os.path.join(inp, 'sweepfreq.cfg'),
               '{"analysis": {"spectral_fidelity": {"freq_sweep_start_hz": 100, "freq_sweep_end_hz": 8100}}}\n')
    write_text(os.path.join(inp, 'bigtwice.cfg'), '{"level_fidelity": {"p99_tolerance_db": 3%s},\n'
               ' "level_fidelity": {"p99_tolerance_db": 2}}\n' % (' ' * 5000))
    write_text(os.path.join(inp, 'trimwin.cfg'), '{"alignment": {"sync_search_window_sec": 1.5, "sync_psr_threshold": 5}}\n')
    write_text(os.path.join(inp, 'escnames.cfg'),
               '{"level\\u005ffidelity": {"pro\\u0066ile": "impulse"}, "artifact": {"\\u006b": 7}}\n')
    with open(os.path.join(inp, 'latin1.cfg'), 'wb') as f:
        f.write(b'{"level_fidelity": {"profile": "Pr\xfcfung"}, "artifact": {"\xffk": 6}}\n')
    with open(os.path.join(inp, 'latin1_defaults.cfg'), 'wb') as f:
        f.write(b'{"general": {"tester_info_enabled": true, "test_engineer": "Ren\xe9"}}\n')
    write_text(os.path.join(inp, 'rawtab.cfg'), '{"level_fidelity": {"profile": "a\tb"}}\n')
    write_text(os.path.join(inp, 'bareword.cfg'), '{"level_fidelity": {"gates_overall": yes}}\n')
    write_text(os.path.join(inp, 'ctlname.cfg'), '{"artifact": {"k\\u0007": 6}}\n')
    write_text(os.path.join(inp, 'shared.cfg'), '{"alignment": {"sync_psr_threshold": "6"},\n'
               ' "analysis": {"level_fidelity": {"p99_tolerance_db": "x"}}}\n')
    write_text(os.path.join(inp, 'window.cfg'), '{"artifact": {"window_samples": 32769}}\n')
    write_text(os.path.join(inp, 'bands20k.cfg'), '{"spectral_fidelity": {"bands": [{"upper_freq_hz": 20000, '
               '"noise_floor_db": -90, "low_level_signal_threshold_db": -70, "peak_threshold_db": -60, '
               '"signal_tolerance_db": 4, "low_level_signal_tolerance_db": 9, "peak_tolerance_db": 1.5}]}}\n')
    write_text(os.path.join(inp, 'cents.cfg'), '{"analysis": {"spectral_fidelity": {"sweep_search_window_cents": 25}}}\n')
    write_text(os.path.join(inp, 'psr.cfg'), '{"alignment": {"sync_psr_threshold": 1e9}}\n')
    write_text(os.path.join(inp, 'many.cfg'), '{\n' + '// a\x0c b\n' * 5 +
               ','.join('"k%d": 1' % i for i in range(30)) + '}\n')

    # Reports for the summary rows, from the old build.
    reports = os.path.join(folder, 'reports')
    corvane = os.path.join(old_build, PROGRAMS['corvane'])
    runs = [('pass.html', ['in/ref.wav', 'in/dut.wav']), ('fail.html', ['in/ref.wav', 'in/quiet.wav']),
            ('sub/deep.html', ['in/ref24.wav', 'in/dut24.wav']), ('sub/err.html', ['in/ref.wav', 'in/mono44.wav'])]
    os.makedirs(os.path.join(reports, 'sub'))
    for name, (ref, dut) in runs:
        subprocess.run([corvane, 'analyze', '--ref', ref, '--dut', dut, '--out', os.path.join('reports', name),
                        '--json', '--quiet', '--bitexact'], cwd=folder, capture_output=True)
    write_text(os.path.join(reports, 'notes.html'), '<html><body>notes</body></html>\n')
    write_text(os.path.join(reports, 'sub', 'readme.txt'), 'text\n')


def snapshot(folder):
    files = {}
    for root, dirs, names in os.walk(folder):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            st = os.lstat(path)
            if stat.S_ISREG(st.st_mode):
                with open(path, 'rb') as f:
                    files[rel] = STAMP.sub(b'<time>', f.read())
            else:
                files[rel] = b'<not a regular file>'
    return files


def run_row(build, program, args, folder, base):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    shutil.copytree(base, folder, symlinks=True)
    p = subprocess.run([os.path.join(build, PROGRAMS[program])] + args, cwd=folder, capture_output=True,
                       timeout=900)
    if os.environ.get('COMPARE_VERBOSE'):
        print('  $', program, ' '.join(args), '->', p.returncode, '\n   ', p.stderr.decode(errors='replace')[-300:])
    return p.returncode, STAMP.sub(b'<time>', p.stdout), STAMP.sub(b'<time>', p.stderr), snapshot(folder)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('old')
    ap.add_argument('new')
    ap.add_argument('--keep')
    ap.add_argument('--only', nargs='*')
    a = ap.parse_args()
    old, new = os.path.abspath(a.old), os.path.abspath(a.new)
    work = a.keep or tempfile.mkdtemp(prefix='corvane-compare-')
    base = os.path.join(work, 'base')
    if os.path.exists(base):
        shutil.rmtree(base)
    fixtures(base, old)
    differing = 0
    for name, program, args in TABLE:
        if a.only and name not in a.only:
            continue
        folder = os.path.join(work, 'run')
        before = run_row(old, program, args, folder, base)
        after = run_row(new, program, args, folder, base)
        notes = []
        for label, x, y in (('exit code', before[0], after[0]), ('stdout', before[1], after[1]),
                            ('stderr', before[2], after[2])):
            if x != y:
                notes.append('%s: %r -> %r' % (label, x[:400] if isinstance(x, bytes) else x,
                                               y[:400] if isinstance(y, bytes) else y))
        for rel in sorted(set(before[3]) | set(after[3])):
            x, y = before[3].get(rel), after[3].get(rel)
            if x != y:
                if x is None or y is None:
                    notes.append('%s: %s' % (rel, 'only in the new run' if x is None else 'only in the old run'))
                else:
                    at = next(i for i in range(min(len(x), len(y)) + 1) if i == min(len(x), len(y)) or x[i] != y[i])
                    notes.append('%s differs at byte %d: %r -> %r' % (rel, at, x[max(0, at - 60):at + 60],
                                                                       y[max(0, at - 60):at + 60]))
        status = 'same' if not notes else 'DIFFERENT'
        print('%-34s %s (exit %d)' % (name, status, before[0]))
        for n in notes:
            print('    ' + n)
        differing += bool(notes)
    if not a.keep:
        shutil.rmtree(work)
    print('%d of %d rows differ' % (differing, len([r for r in TABLE if not a.only or r[0] in a.only])))
    return 1 if differing else 0


if __name__ == '__main__':
    sys.exit(main())
