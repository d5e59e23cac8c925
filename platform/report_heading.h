// The heading every output prints above a report's captions.
#pragma once
#include <string>
#include <vector>

namespace vcl {

class TcxCustomGridTableView;

// The lines above a report's column captions, the same in every output,
// from the view's report description: its title (else the caption of the
// grid level that shows the view, else the form's caption), its lines, the
// unit ("单位：…") when there is one and the print time ("打印时间：…") when
// given.
struct TReportHeading {
  std::string Title;
  std::vector<std::string> Lines;
};
TReportHeading ReportHeading(const TcxCustomGridTableView& view, const std::string& unitCode, const std::string& printTime);

}  // namespace vcl
