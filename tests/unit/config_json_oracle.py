"""Reads configuration files with Python's json module and prints what each
sets, one "path=value" line per key, sorted, after a "== name kind" header.

Used by config_test as an independent reader of the generated files, which
stay inside the loader's domain (unique keys, counts above 0, no oversized
sections, no control characters in texts). A key is read only at its place: a --config file's sections at
the top level or inside a top-level "analysis" object (the first of a name in
document order), the defaults file's "general" and "alignment" at its top and
its sections inside its top-level "analysis".

usage: config_json_oracle.py DIR   (DIR holds NAME.analysis.cfg / NAME.defaults.cfg)
"""
import json
import os
import sys

SECTIONS = ['general', 'level_fidelity', 'artifact', 'spectral_fidelity', 'distortion',
            'bit_exact', 'bit_accuracy', 'time_domain', 'impulse_template', 'loudness']
BAND_KEYS = ['upper_freq_hz', 'noise_floor_db', 'low_level_signal_threshold_db', 'peak_threshold_db',
             'signal_tolerance_db', 'low_level_signal_tolerance_db', 'peak_tolerance_db']
TESTER_KEYS = ['test_engineer', 'test_product', 'test_company_name', 'tester_info_enabled']


def fmt(v):
    if isinstance(v, bool):
        return '1' if v else '0'
    if isinstance(v, (int, float)):
        return '%.17g' % v
    return ''.join(chr(b) if 0x20 <= b < 0x7f and b != 0x5c else '\\x%02x' % b for b in v.encode('utf-8'))


def sections_of(root, wrapped):
    """The section objects of an object of sections, by name: the first of a
    name in document order, also inside a top-level "analysis" object when
    wrapped is true."""
    found = {}
    for k, v in root.items():
        if wrapped and k == 'analysis' and isinstance(v, dict):
            for name, section in sections_of(v, False).items():
                found.setdefault(name, section)
        elif k in SECTIONS:
            found.setdefault(k, v)
    return found


def analysis_lines(root, prefix, wrapped):
    lines = []
    found = sections_of(root, wrapped)
    for name in SECTIONS:
        section = found.get(name)
        if not isinstance(section, dict):
            continue
        for k, v in section.items():
            path = prefix + name + '.'
            if name == 'spectral_fidelity' and k == 'snapshots':
                if v is True:
                    lines.append(path + 'snapshot_count=5')
                elif isinstance(v, int) and not isinstance(v, bool):
                    lines.append(path + 'snapshot_count=%d' % v)
                elif isinstance(v, list) and v:
                    lines.append(path + 'snapshot_times=' + ','.join(fmt(e['time_sec']) for e in v))
            elif name == 'spectral_fidelity' and k == 'bands':
                for i, band in enumerate(v):
                    lines.append(path + 'bands[%d]=' % i + ','.join(fmt(band[b]) for b in BAND_KEYS))
            else:
                lines.append(path + k + '=' + fmt(v))
    return lines


def main():
    folder = sys.argv[1]
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), 'rb') as f:
            root = json.loads(f.read().decode('utf-8'))
        if name.endswith('.analysis.cfg'):
            lines = analysis_lines(root, '', True)
        else:
            lines = []
            general = root.get('general', {})
            for k in TESTER_KEYS:
                if k in general:
                    lines.append('general.' + k + '=' + fmt(general[k]))
            for k, v in root.get('alignment', {}).items():
                lines.append('alignment.' + k + '=' + fmt(v))
            lines += analysis_lines(root.get('analysis', {}), 'analysis.', False)
        print('== ' + name)
        for line in sorted(lines):
            print(line)


main()
