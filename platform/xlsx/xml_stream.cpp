#include "platform/xlsx/xml_stream.h"

#include <expat.h>

#include <exception>
#include <memory>

#include "platform/xls/biff_format.h"  // FormatError

namespace xlsx {
namespace {

constexpr int kChunk = 1 << 18;

// The parse's state behind expat's C callbacks, which must not unwind:
// the first failure is kept, the parser stopped, and the failure thrown
// once expat has returned.
struct Context {
  XML_Parser parser;
  XmlSink& sink;
  const std::string& part;
  size_t depth = 0;
  std::exception_ptr failure;

  void Refuse(const std::string& why) {
    Fail(std::make_exception_ptr(xls::FormatError("refused .xlsx file: part '" + part + "' has " + why)));
  }
  void Fail(std::exception_ptr e) {
    if (!failure) failure = std::move(e);
    XML_StopParser(parser, XML_FALSE);
  }
  template <class F>
  void Guarded(F&& f) {
    if (failure) return;
    try {
      f();
    } catch (...) {
      Fail(std::current_exception());
    }
  }
};

void OnStart(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* c = static_cast<Context*>(data);
  if (++c->depth > kMaxXmlDepth) return c->Refuse("elements nested deeper than " + std::to_string(kMaxXmlDepth));
  c->Guarded([&] { c->sink.Start(LocalName(name), XmlAttrs(attrs)); });
}

void OnEnd(void* data, const XML_Char* name) {
  auto* c = static_cast<Context*>(data);
  c->Guarded([&] {
    --c->depth;
    c->sink.End(LocalName(name));
  });
}

void OnText(void* data, const XML_Char* s, int len) {
  auto* c = static_cast<Context*>(data);
  c->Guarded([&] { c->sink.Text(std::string_view(s, static_cast<size_t>(len))); });
}

void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* c = static_cast<Context*>(data);
  c->Refuse("a document type declaration (DTDs and entities are not read)");
}

}  // namespace

void ParseXml(ZipArchive::Reader& in, XmlSink& sink, const std::string& part) {
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> p(XML_ParserCreate("UTF-8"), &XML_ParserFree);
  if (!p) throw std::bad_alloc();
  XML_Parser parser = p.get();
  Context ctx{parser, sink, part, 0, nullptr};
  XML_SetUserData(parser, &ctx);
  XML_SetElementHandler(parser, &OnStart, &OnEnd);
  XML_SetCharacterDataHandler(parser, &OnText);
  XML_SetStartDoctypeDeclHandler(parser, &OnDoctype);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  for (;;) {
    void* buf = XML_GetBuffer(parser, kChunk);
    if (!buf) throw std::bad_alloc();
    const size_t n = in.Read(static_cast<uint8_t*>(buf), kChunk);
    if (XML_ParseBuffer(parser, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
      if (ctx.failure) std::rethrow_exception(ctx.failure);
      throw xls::FormatError("damaged .xlsx file: part '" + part + "' is not well-formed XML (" +
                             XML_ErrorString(XML_GetErrorCode(parser)) + " at line " +
                             std::to_string(XML_GetCurrentLineNumber(parser)) + ")");
    }
    if (n == 0) break;
  }
}

}  // namespace xlsx
