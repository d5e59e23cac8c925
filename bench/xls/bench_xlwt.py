#!/usr/bin/python3
"""xlwt writing the benchmark table (same rule as bench/xls/data.h)."""
import sys

import xlwt

WORDS = ["影院", "场次", "座位", "票价", "观众", "会员", "套餐", "退票", "改签", "预售"]


def main():
    book = xlwt.Workbook(encoding='utf-8')
    sheet = book.add_sheet('Sheet1')
    for r in range(65000):
        row = sheet.row(r)
        for c in range(14):
            kind = c % 4
            if kind == 0:
                row.write(c, float((r * 7 + c) % 100000))
            elif kind == 3:
                row.write(c, (r % 1000) * 0.37 + c)
            elif kind == 1:
                k = r + c
                row.write(c, "%s%d" % (WORDS[k % 10], k % 4))
            else:
                row.write(c, "Hall %d" % ((r * 3 + c) % 60))
        if r % 1000 == 999:
            sheet.flush_row_data()
    book.save(sys.argv[1])


if __name__ == '__main__':
    main()
