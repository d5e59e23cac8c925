#!/usr/bin/python3
"""xlrd reading an .xls file and visiting every cell."""
import sys

import xlrd


def main():
    book = xlrd.open_workbook(sys.argv[1])
    total, chars, cells = 0.0, 0, 0
    for sheet in book.sheets():
        for r in range(sheet.nrows):
            for v in sheet.row_values(r):
                if isinstance(v, float):
                    total += v
                    cells += 1
                elif v != '':
                    chars += len(v.encode('utf-8'))
                    cells += 1
    print("cells=%d sum=%.2f textbytes=%d" % (cells, total, chars))


if __name__ == '__main__':
    main()
