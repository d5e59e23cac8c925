// Streaming XML over expat for the parts of an .xlsx package: elements and
// text go to a sink as they are parsed, straight from the inflating zip
// entry, so a part never sits whole in memory. Outside bytes: a document
// with a DTD is refused (so no entity is ever declared or expanded and
// nothing is fetched), and so is nesting deeper than kMaxXmlDepth.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/xlsx/zip_archive.h"

namespace xlsx {

// Deeper than any part of a workbook nests (a sheet's extensions reach ten).
constexpr size_t kMaxXmlDepth = 100;

// A name without its namespace prefix: "x:c" -> "c".
inline std::string_view LocalName(const char* qname) {
  std::string_view n(qname);
  const size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// An element's attributes as expat hands them: name, value, ..., null.
class XmlAttrs {
 public:
  explicit XmlAttrs(const char** a) : a_(a) {}
  // The value of the attribute of that local name; `fallback` when absent.
  std::string_view Get(std::string_view local, std::string_view fallback = {}) const {
    for (const char** p = a_; *p; p += 2)
      if (LocalName(p[0]) == local) return p[1];
    return fallback;
  }
  // Calls f(local name, value) for each attribute.
  template <class F>
  void ForEach(F&& f) const {
    for (const char** p = a_; *p; p += 2) f(LocalName(p[0]), std::string_view(p[1]));
  }
  bool Has(std::string_view local) const {
    for (const char** p = a_; *p; p += 2)
      if (LocalName(p[0]) == local) return true;
    return false;
  }

 private:
  const char** a_;
};

// What a parse tells. Names are local names; text may come in pieces.
// A sink throws xls::FormatError to stop the parse.
class XmlSink {
 public:
  virtual ~XmlSink() = default;
  virtual void Start(std::string_view name, const XmlAttrs& attrs) = 0;
  virtual void End(std::string_view name) = 0;
  virtual void Text(std::string_view) {}
};

// Parses the entry as one XML document into `sink`; throws xls::FormatError
// naming `part` for malformed XML, a DTD or nesting past the cap.
void ParseXml(ZipArchive::Reader& in, XmlSink& sink, const std::string& part);
// The same for a document held in memory, given in pieces that follow on.
void ParseXml(std::span<const std::string_view> pieces, XmlSink& sink, const std::string& part);

}  // namespace xlsx
