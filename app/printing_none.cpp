// A host built without Qt has no way to draw pages; it says so.
#include <stdexcept>

#include "app/printing.h"

namespace app {

namespace {
class NoPrinting : public PrintService {
 public:
  void Print(vcl::TComponent*, const std::string&, const std::string&) override { Refuse(); }
  void Preview(vcl::TComponent*, const std::string&, const std::string&) override { Refuse(); }

 private:
  [[noreturn]] static void Refuse() { throw std::runtime_error("这个主程序没有打印服务（构建时未启用 Qt）"); }
};
}  // namespace

std::unique_ptr<PrintService> MakePrintService(const HostSettings&, std::ostream&) { return std::make_unique<NoPrinting>(); }

}  // namespace app
