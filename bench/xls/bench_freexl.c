/* libfreexl reading an .xls file and visiting every cell. */
#include <freexl.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s IN.xls\n", argv[0]);
    return 2;
  }
  const void* h;
  if (freexl_open(argv[1], &h) != FREEXL_OK) return 1;
  unsigned int sheets = 0;
  freexl_get_info(h, FREEXL_BIFF_SHEET_COUNT, &sheets);
  double sum = 0;
  size_t chars = 0, cells = 0;
  for (unsigned int s = 0; s < sheets; ++s) {
    unsigned int rows;
    unsigned short cols;
    if (freexl_select_active_worksheet(h, (unsigned short)s) != FREEXL_OK) return 1;
    freexl_worksheet_dimensions(h, &rows, &cols);
    for (unsigned int r = 0; r < rows; ++r)
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue v;
        if (freexl_get_cell_value(h, r, c, &v) != FREEXL_OK) return 1;
        switch (v.type) {
          case FREEXL_CELL_INT: sum += v.value.int_value, ++cells; break;
          case FREEXL_CELL_DOUBLE: sum += v.value.double_value, ++cells; break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT: chars += strlen(v.value.text_value), ++cells; break;
          default: break;
        }
      }
  }
  freexl_close(h);
  printf("cells=%zu sum=%.2f textbytes=%zu\n", cells, sum, chars);
  return 0;
}
