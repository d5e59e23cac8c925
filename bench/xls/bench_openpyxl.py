#!/usr/bin/python3
"""openpyxl's read-only mode reading an .xlsx file and visiting every value."""
import sys

import openpyxl


def main():
    book = openpyxl.load_workbook(sys.argv[1], read_only=True)
    total, chars, cells = 0.0, 0, 0
    for sheet in book.worksheets:
        for row in sheet.iter_rows(values_only=True):
            for v in row:
                if v is None:
                    continue
                if isinstance(v, (int, float)) and not isinstance(v, bool):
                    total += v
                else:
                    chars += len(str(v).encode('utf-8'))
                cells += 1
    print("cells=%d sum=%.2f textbytes=%d" % (cells, total, chars))


if __name__ == '__main__':
    main()
