#!/usr/bin/python3
"""What Debian's xlrd reads of an exported workbook, for the export tests:

  default WRAP                      (the default cell format, XF 15)
  sheet NAME
  cell ROW COL CTYPE VALUE WRAP BOLD

CTYPE is xlrd's (1 text, 2 number, 6 blank, ...); numbers as repr(float);
text escaped as \\\\ \\t \\n. On failure: "error TYPE MESSAGE", exit 2.
"""
import sys

import xlrd


def esc(s):
    return s.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n')


def main():
    try:
        book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
        out = ['default\t%d' % book.xf_list[15].alignment.text_wrapped]
        for sh in book.sheets():
            out.append('sheet\t' + esc(sh.name))
            for r in range(sh.nrows):
                for c in range(sh.ncols):
                    cell = sh.cell(r, c)
                    if cell.ctype == xlrd.XL_CELL_EMPTY:
                        continue
                    if cell.ctype == xlrd.XL_CELL_TEXT:
                        v = esc(cell.value)
                    elif cell.ctype == xlrd.XL_CELL_NUMBER:
                        v = repr(float(cell.value))
                    else:
                        v = str(cell.value)
                    xf = book.xf_list[cell.xf_index]
                    bold = book.font_list[xf.font_index].bold
                    out.append('cell\t%d\t%d\t%d\t%s\t%d\t%d' % (r, c, cell.ctype, v, xf.alignment.text_wrapped, bold))
    except Exception as e:
        sys.stdout.write('error\t%s\t%s\n' % (type(e).__name__, esc(str(e))))
        sys.exit(2)
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
