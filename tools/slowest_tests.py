"""Prints the slowest tests of a ctest run from its JUnit file, so that a
test whose cost has grown is seen at the end of every run.

usage: python3 tools/slowest_tests.py RESULTS.xml [COUNT]
"""
import sys
import xml.etree.ElementTree as ET


def main():
    path = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    try:
        cases = ET.parse(path).getroot().iter('testcase')
    except (OSError, ET.ParseError) as e:
        print('slowest tests: no results in %s (%s)' % (path, e))
        return
    timed = sorted(((float(c.get('time') or 0), c.get('name', '?')) for c in cases), reverse=True)
    print('slowest %d tests (%s):' % (min(count, len(timed)), path))
    for seconds, name in timed[:count]:
        print('  %8.2f s  %s' % (seconds, name))


main()
