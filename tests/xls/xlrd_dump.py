#!/usr/bin/python3
"""Prints what Debian's xlrd reads from an .xls file, one fact a line, for
the C++ tests to compare with. Text is escaped: \\\\ \\n \\r \\t.

  xlrd_dump.py FILE [--formatting] [--no-names]

--no-names skips xlrd's evaluation of defined-name formulas, which fails on
some valid files (SUM(A1:OFFSET(...)) in a name) without bearing on cells.

Lines: sheet NAME / cell ROW COL TYPE VALUE (TYPE is xlrd's ctype: 1 text,
2 number, 3 date, 4 bool, 5 error, 6 blank; empty cells are left out) /
with --formatting also: style ROW COL WRAP HALIGN VALIGN BOLD HEIGHT FONT
FORMAT, width COL UNITS, merged R0 R1 C0 C1 (inclusive), outline ROW LEVEL
(rows of a level above 0), hidden ROW, datemode N, frozen ROWS FIRSTROW
(panes frozen above ROWS, the lower pane from FIRSTROW), titles R0 R1 C0
C1 (the sheet's Print_Titles, inclusive).
On failure: "error TYPE MESSAGE" and exit status 2.
"""
import sys

import xlrd
import xlrd.book


def esc(s):
    return s.replace('\\', '\\\\').replace('\n', '\\n').replace('\r', '\\r').replace('\t', '\\t')


def main():
    path = sys.argv[1]
    fmt = '--formatting' in sys.argv[2:]
    if '--no-names' in sys.argv[2:]:
        xlrd.book.evaluate_name_formula = lambda *args, **kwargs: None
    out = []
    try:
        book = xlrd.open_workbook(path, formatting_info=fmt, ragged_rows=True)
        if fmt:
            out.append('datemode\t%d' % book.datemode)
        for sh in book.sheets():
            out.append('sheet\t' + esc(sh.name))
            for r in range(sh.nrows):
                for c in range(sh.row_len(r)):
                    cell = sh.cell(r, c)
                    t = cell.ctype
                    if t == xlrd.XL_CELL_EMPTY:
                        continue
                    if t == xlrd.XL_CELL_TEXT:
                        v = esc(cell.value)
                    elif t in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
                        v = repr(float(cell.value))
                    elif t in (xlrd.XL_CELL_BOOLEAN, xlrd.XL_CELL_ERROR):
                        v = '%d' % cell.value
                    else:
                        v = ''
                    out.append('cell\t%d\t%d\t%d\t%s' % (r, c, t, v))
                    if fmt:
                        xf = book.xf_list[cell.xf_index]
                        font = book.font_list[xf.font_index]
                        f = book.format_map.get(xf.format_key)
                        a = xf.alignment
                        out.append('style\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%s\t%s' % (
                            r, c, a.text_wrapped, a.hor_align, a.vert_align, font.bold, font.height,
                            esc(font.name), esc(f.format_str if f else '')))
            if fmt:
                for c, info in sorted(sh.colinfo_map.items()):
                    out.append('width\t%d\t%d' % (c, info.width))
                for r, info in sorted(sh.rowinfo_map.items()):
                    if info.outline_level:
                        out.append('outline\t%d\t%d' % (r, info.outline_level))
                    if info.hidden:
                        out.append('hidden\t%d' % r)
                for r0, r1, c0, c1 in sh.merged_cells:
                    out.append('merged\t%d\t%d\t%d\t%d' % (r0, r1 - 1, c0, c1 - 1))
                if sh.panes_are_frozen:
                    out.append('frozen\t%d\t%d' % (sh.horz_split_pos, sh.horz_split_first_visible))
                name = book.name_map.get('print_titles')
                for n in name or []:
                    if n.scope == sh.number and n.result is not None:
                        for ref in n.result.value:
                            _, _, r0, r1, c0, c1 = ref.coords
                            out.append('titles\t%d\t%d\t%d\t%d' % (r0, r1 - 1, c0, c1 - 1))
    except Exception as e:  # the caller wants to see any refusal
        sys.stdout.write('error\t%s\t%s\n' % (type(e).__name__, esc(str(e))))
        sys.exit(2)
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
