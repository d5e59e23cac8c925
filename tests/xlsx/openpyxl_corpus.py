#!/usr/bin/python3
"""Writes the .xlsx corpus of the reader's tests into a folder:

  openpyxl_corpus.py DIR

openpyxl.xlsx as openpyxl writes a workbook (shared strings, numbers,
booleans, errors, dates and times, formulas without cached values, merged
cells, a hidden sheet, rows past 65,536); handmade.xlsx and prefixed.xlsx
written part by part as Excel writes what openpyxl does not (inline and
rich strings with phonetic runs, shared and array formulas with cached
values, cells and rows without numbers, escapes; the second with every
element behind a namespace prefix).
"""
import datetime
import os
import sys
import zipfile

import openpyxl

MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
PKG = 'http://schemas.openxmlformats.org/package/2006/relationships'


def openpyxl_book(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = '数据'
    ws.append(['名称', '数量', '金额', '有效', '日期'])
    ws.append(['门票 A', 3, 120.5, True, datetime.date(2026, 10, 1)])
    ws.append(['门票 "B"', -2, 1e300, False, datetime.datetime(2026, 10, 2, 6, 34, 5)])
    ws.append(['  空格  ', 0, 0.1 + 0.2, None, datetime.time(6, 34)])
    ws['E4'].number_format = 'hh:mm'
    ws['F2'] = datetime.timedelta(hours=30, minutes=15)
    ws['F2'].number_format = '[h]:mm:ss'
    ws['B6'] = '=SUM(B2:B4)'
    ws['C6'] = '=IF(D2,"是","否")&"!"'
    ws['D6'] = '#N/A'
    ws['A7'] = 'line one\nline two'
    ws['B8'] = 4.5
    ws['B8'].number_format = '0.0"元"'
    ws.merge_cells('A10:C11')
    ws['A10'] = '合并'
    far = wb.create_sheet('Far')
    far['AA100'] = 'far away'
    far['A70000'] = 70000
    far['XFD70001'] = 'last column'
    hidden = wb.create_sheet('隐藏')
    hidden.sheet_state = 'hidden'
    hidden['A1'] = 'hidden sheet'
    wb.save(path)


def package(path, sheet_xml, strings_xml, styles_xml, prefix=''):
    p = prefix + ':' if prefix else ''
    ns = ('xmlns:%s="%s"' % (prefix, MAIN)) if prefix else ('xmlns="%s"' % MAIN)
    book = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<{p}workbook {ns} xmlns:r="{rel}"><{p}workbookPr/><{p}sheets>'
            '<{p}sheet name="Hand &amp; made" sheetId="1" r:id="rId1"/>'
            '<{p}sheet name="Second" sheetId="2" r:id="rId4"/></{p}sheets></{p}workbook>').format(p=p, ns=ns, rel=REL)
    rels = ('<?xml version="1.0"?><Relationships xmlns="%s">'
            '<Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
            '<Relationship Id="rId4" Type="%s/worksheet" Target="/xl/worksheets/sheet2.xml"/>'
            '<Relationship Id="rId2" Type="%s/sharedStrings" Target="sharedStrings.xml"/>'
            '<Relationship Id="rId3" Type="%s/styles" Target="styles.xml"/></Relationships>') % (PKG, REL, REL, REL, REL)
    root = ('<?xml version="1.0"?><Relationships xmlns="%s"><Relationship Id="rId1" '
            'Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>') % (PKG, REL)
    types = ('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="xml" ContentType="application/xml"/>'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             + ''.join('<Override PartName="/xl/%s" ContentType="application/vnd.openxmlformats-officedocument.'
                       'spreadsheetml.%s+xml"/>' % pair for pair in [
                           ('workbook.xml', 'sheet.main'), ('worksheets/sheet1.xml', 'worksheet'),
                           ('worksheets/sheet2.xml', 'worksheet'), ('sharedStrings.xml', 'sharedStrings'),
                           ('styles.xml', 'styles')])
             + '</Types>')

    def wrap(tag, body, extra=''):
        return ('<?xml version="1.0" encoding="UTF-8"?><{p}{t} {ns}{x}>{b}</{p}{t}>'
                .format(p=p, t=tag, ns=ns, x=extra, b=body.replace('<', '<' + p).replace('<' + p + '/', '</' + p)))
    second = '<sheetData><row r="2"><c r="B2"><v>2</v></c></row></sheetData>'
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml', types)
        z.writestr('_rels/.rels', root)
        z.writestr('xl/workbook.xml', book)
        z.writestr('xl/_rels/workbook.xml.rels', rels)
        z.writestr('xl/worksheets/sheet1.xml', wrap('worksheet', sheet_xml))
        z.writestr('xl/worksheets/sheet2.xml', wrap('worksheet', second))
        z.writestr('xl/sharedStrings.xml', wrap('sst', strings_xml))
        z.writestr('xl/styles.xml', wrap('styleSheet', styles_xml))


STRINGS = ('<si><t>plain</t></si>'
           '<si><r><rPr><b/></rPr><t>rich </t></r><r><t xml:space="preserve">runs </t></r>'
           '<rPh sb="0" eb="1"><t>PHONETIC</t></rPh></si>'
           '<si><t>&lt;tag&gt; &amp; &#x4E2D;文</t></si>')

STYLES = ('<numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd hh:mm"/>'
          '<numFmt numFmtId="165" formatCode="hh:mm"/></numFmts>'
          '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
          '<cellXfs count="4"><xf numFmtId="0" fontId="0"/><xf numFmtId="164" fontId="0"/>'
          '<xf numFmtId="165" fontId="0"/><xf numFmtId="14" fontId="0"/></cellXfs>')

SHEET = ('<sheetData>'
         '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c>'
         '<c r="D1" t="inlineStr"><is><t>inline</t></is></c>'
         '<c r="E1" t="inlineStr"><is><r><t>inline </t></r><r><t>rich</t></r></is></c></row>'
         '<row r="2"><c r="A2"><v>1</v></c><c r="B2"><f t="shared" ref="B2:B5" si="0">A2*2+$A$2</f><v>3</v></c>'
         '<c r="C2" t="str"><f>"a"&amp;A2</f><v>a1</v></c><c r="D2" t="b"><f>A2&gt;0</f><v>1</v></c>'
         '<c r="E2" t="e"><f>1/0</f><v>#DIV/0!</v></c><c r="F2" s="1"><v>46296.2736111111</v></c>'
         '<c r="G2" s="2"><v>0.273611111111111</v></c><c r="H2" s="3"><v>46296</v></c></row>'
         '<row r="3"><c r="A3"><v>2</v></c><c r="B3"><f t="shared" si="0"/><v>5</v></c>'
         '<c r="C3"><f t="array" ref="C3">SUM(A2:A5*2)</f><v>20</v></c></row>'
         '<row r="4"><c r="A4"><v>3</v></c><c r="B4"><f t="shared" si="0"/><v>7</v></c></row>'
         '<row><c><v>4</v></c><c r="B5"><f t="shared" si="0"/><v>9</v></c><c t="b"><v>0</v></c></row>'
         '<row r="7"><c r="A7" t="e"><v>#REF!</v></c><c r="B7"><v>1.5E-3</v></c><c r="C7" s="1"/></row>'
         '</sheetData><mergeCells count="1"><mergeCell ref="D7:E8"/></mergeCells>')


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    openpyxl_book(os.path.join(out, 'openpyxl.xlsx'))
    package(os.path.join(out, 'handmade.xlsx'), SHEET, STRINGS, STYLES)
    package(os.path.join(out, 'prefixed.xlsx'), SHEET, STRINGS, STYLES, prefix='x')


if __name__ == '__main__':
    main()
