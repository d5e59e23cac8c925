#!/usr/bin/python3
"""Prints what openpyxl reads from an .xlsx file, one fact a line, for the
C++ tests to compare with. Text is escaped: \\\\ \\n \\r \\t.

  openpyxl_dump.py FILE

Lines: sheet NAME / cell ROW COL KIND VALUE FORMULA (0-based; KIND s text,
n number, b bool, e error, d a date or time as its serial, - no cached
value; FORMULA without '=', empty for plain cells) / merged R0 R1 C0 C1
(inclusive). Worksheets only, in book order. On failure: "error TYPE
MESSAGE" and exit status 2.
"""
import datetime
import sys

import openpyxl
from openpyxl.utils.datetime import to_excel


def esc(s):
    return s.replace('\\', '\\\\').replace('\n', '\\n').replace('\r', '\\r').replace('\t', '\\t')


def value_fields(cell, epoch):
    v = cell.value
    if v is None:
        return '-', ''
    if isinstance(v, bool):
        return 'b', '1' if v else '0'
    if isinstance(v, (int, float)):
        return 'n', repr(float(v))
    if isinstance(v, (datetime.datetime, datetime.date, datetime.time, datetime.timedelta)):
        return 'd', repr(float(to_excel(v, epoch)))
    return ('e' if cell.data_type == 'e' else 's'), esc(str(v))


def main():
    path = sys.argv[1]
    try:
        formulas = openpyxl.load_workbook(path)
        values = openpyxl.load_workbook(path, data_only=True)
    except Exception as e:  # noqa: BLE001 - the test reads the type
        print('error\t%s\t%s' % (type(e).__name__, esc(str(e))))
        sys.exit(2)
    for fs, vs in zip(formulas.worksheets, values.worksheets):
        print('sheet\t%s' % esc(fs.title))
        # The cells stored, not the whole grid up to the last one.
        for (r, c), fc in sorted(fs._cells.items()):  # pylint: disable=protected-access
            vc = vs.cell(row=r, column=c)
            formula = fc.value[1:] if fc.data_type == 'f' and isinstance(fc.value, str) else ''
            kind, text = value_fields(vc, values.epoch)
            if kind == '-' and not formula:
                continue
            print('cell\t%d\t%d\t%s\t%s\t%s' % (fc.row - 1, fc.column - 1, kind, text, esc(formula)))
        for r in fs.merged_cells.ranges:
            print('merged\t%d\t%d\t%d\t%d' % (r.min_row - 1, r.max_row - 1, r.min_col - 1, r.max_col - 1))


if __name__ == '__main__':
    main()
