#!/usr/bin/python3
"""What a spreadsheet program read from a workbook, as lines to compare.

  sheet_dump.py openpyxl FILE.xlsx   cells (value, cached value, number
                                     format, bold), rows' outline, merges,
                                     widths and print setup, as openpyxl reads them
  sheet_dump.py fods FILE.fods       LibreOffice's rows (outline depth,
                                     visibility) and cells (formula, value)
  sheet_dump.py gnumeric FILE.gnumeric  gnumeric's rows (outline, hidden,
                                     collapsed) and cells (expression or value)
"""
import gzip
import sys
import xml.etree.ElementTree as ET


def text(v):
    if isinstance(v, bool):
        return "TRUE" if v else "FALSE"
    if isinstance(v, (int, float)):
        return repr(float(v))
    return "" if v is None else str(v).replace("\t", "\\t").replace("\n", "\\n")


def openpyxl_dump(path):
    import openpyxl
    formulas = openpyxl.load_workbook(path)
    cached = openpyxl.load_workbook(path, data_only=True)
    for s, (ws, wc) in enumerate(zip(formulas.worksheets, cached.worksheets)):
        print("sheet", s, ws.title, sep="\t")
        for row in ws.iter_rows():
            for c in row:
                if c.value is None and c.style_id == 0:
                    continue
                formula = c.value if isinstance(c.value, str) and c.value.startswith("=") else ""
                value = wc.cell(c.row, c.column).value
                print("cell", s, c.row - 1, c.column - 1, text(value), formula, c.number_format,
                      "bold" if c.font.b else "", sep="\t")
        for r, d in sorted(ws.row_dimensions.items()):
            if d.outlineLevel or d.hidden or d.collapsed:
                print("row", s, r - 1, d.outlineLevel, int(bool(d.hidden)), int(bool(d.collapsed)), sep="\t")
        for m in sorted(str(m) for m in ws.merged_cells.ranges):
            print("merge", s, m, sep="\t")
        for key, d in sorted(ws.column_dimensions.items()):
            if d.customWidth:
                for col in range(d.min, d.max + 1):
                    print("width", s, col - 1, "%.2f" % d.width, sep="\t")
        setup = ws.page_setup
        print("page", s, ws.print_title_rows, ws.freeze_panes, ws.oddFooter.center.text, setup.orientation,
              setup.fitToWidth, setup.fitToHeight, ws.sheet_properties.pageSetUpPr.fitToPage,
              ws.sheet_properties.outlinePr.summaryBelow, sep="\t")


NS = {
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
}


def q(prefix, name):
    return "{%s}%s" % (NS[prefix], name)


def fods_dump(path):
    root = ET.parse(path).getroot()
    for s, table in enumerate(root.iter(q("table", "table"))):
        print("sheet", s, table.get(q("table", "name")), sep="\t")
        row = [0]

        def walk(node, depth):
            for child in node:
                if child.tag == q("table", "table-row-group"):
                    walk(child, depth + 1)
                elif child.tag in (q("table", "table-rows"), q("table", "table-header-rows")):
                    walk(child, depth)
                elif child.tag == q("table", "table-row"):
                    repeat = int(child.get(q("table", "number-rows-repeated"), "1"))
                    hidden = child.get(q("table", "visibility"), "visible") != "visible"
                    col = 0
                    for cell in child:
                        span = int(cell.get(q("table", "number-columns-repeated"), "1"))
                        formula = cell.get(q("table", "formula"))
                        if formula:
                            print("cell", s, row[0], col, formula, cell.get(q("office", "value")), sep="\t")
                        col += span
                    if depth or hidden:
                        for r in range(row[0], row[0] + min(repeat, 1000)):
                            print("row", s, r, depth, int(hidden), sep="\t")
                    row[0] += repeat

        walk(table, 0)


def gnumeric_dump(path):
    gnm = "{http://www.gnumeric.org/v10.dtd}"
    root = ET.fromstring(gzip.open(path).read())
    for s, sheet in enumerate(root.iter(gnm + "Sheet")):
        print("sheet", s, sheet.find(gnm + "Name").text, sep="\t")
        for info in sheet.iter(gnm + "RowInfo"):
            level, hidden, collapsed = info.get("OutlineLevel", "0"), info.get("Hidden", "0"), info.get("Collapsed", "0")
            if (level, hidden, collapsed) == ("0", "0", "0"):
                continue
            first = int(info.get("No"))
            for r in range(first, first + int(info.get("Count", "1"))):
                print("row", s, r, level, hidden, collapsed, sep="\t")
        for cell in sheet.iter(gnm + "Cell"):
            # The expression or the value; where a value's format is kept
            # (on the cell or in the sheet's styles) differs by file format.
            print("cell", s, cell.get("Row"), cell.get("Col"), cell.get("ValueType", ""), text(cell.text), sep="\t")


if __name__ == "__main__":
    {"openpyxl": openpyxl_dump, "fods": fods_dump, "gnumeric": gnumeric_dump}[sys.argv[1]](sys.argv[2])
