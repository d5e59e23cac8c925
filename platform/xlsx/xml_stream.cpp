/*
 * Feeds an XML part to expat and turns its C callbacks into calls on an XmlSink. ParseXml builds a
 * Parser, hands it bytes inflated into expat's own buffer or pieces held in memory, and Check
 * looks at the status after each call. A failure inside a callback travels through the shared
 * Context: it is stored there, the parser is stopped, and Check rethrows it outside expat's C
 * frames.
 */
#include "platform/xlsx/xml_stream.h"

#include <expat.h>

#include <algorithm>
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
  // The first failure wins, so a later one cannot hide the cause. XML_FALSE makes the stop final:
  // the parse cannot be resumed.
  void Fail(std::exception_ptr e) {
    if (!failure) failure = std::move(e);
    XML_StopParser(parser, XML_FALSE);
  }
  template <class F>
  void Guarded(F&& f) {
    // Expat may still deliver a callback after XML_StopParser, such as the end of an empty
    // element, so the sink hears nothing more once a failure is stored.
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
  // Counted before the sink sees the element: the 100th open level passes and the 101st is
  // refused.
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

// One parser with the handlers and the refusals set.
class Parser {
 public:
  Parser(XmlSink& sink, const std::string& part)
      : p_(XML_ParserCreate("UTF-8"), &XML_ParserFree), ctx_{p_.get(), sink, part, 0, nullptr} {
    // ctx_ was already built with the null parser here, so this must come before the first use of
    // it.
    if (!p_) throw std::bad_alloc();
    XML_Parser parser = p_.get();
    XML_SetUserData(parser, &ctx_);
    XML_SetElementHandler(parser, &OnStart, &OnEnd);
    XML_SetCharacterDataHandler(parser, &OnText);
    XML_SetStartDoctypeDeclHandler(parser, &OnDoctype);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  }
  void* Buffer(int len) {
    void* b = XML_GetBuffer(p_.get(), len);
    if (!b) throw std::bad_alloc();
    return b;
  }
  void ParseBuffer(size_t n, bool last) { Check(XML_ParseBuffer(p_.get(), static_cast<int>(n), last)); }
  void Parse(std::string_view s, bool last) {
    // XML_Parse takes an int length: long pieces go in slices.
    constexpr size_t kSlice = size_t{1} << 30;
    // A do loop, so that an empty last piece still makes one call and tells expat the document has
    // ended.
    do {
      const size_t n = std::min(s.size(), kSlice);
      // Only the final slice of the last piece ends the document: 2.5 GiB goes as 1, 1 and 0.5
      // GiB, the third marked last.
      Check(XML_Parse(p_.get(), s.data(), static_cast<int>(n), last && n == s.size()));
      s.remove_prefix(n);
    } while (!s.empty());
  }

 private:
  void Check(XML_Status status) {
    if (status == XML_STATUS_OK) return;
    // A stopped parse also reports an error status, so the stored failure must be looked for
    // before expat's own error is described.
    if (ctx_.failure) std::rethrow_exception(ctx_.failure);
    throw xls::FormatError("damaged .xlsx file: part '" + ctx_.part + "' is not well-formed XML (" +
                           XML_ErrorString(XML_GetErrorCode(p_.get())) + " at line " +
                           std::to_string(XML_GetCurrentLineNumber(p_.get())) + ")");
  }

  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> p_;
  Context ctx_;
};

}  // namespace

void ParseXml(ZipArchive::Reader& in, XmlSink& sink, const std::string& part) {
  Parser p(sink, part);
  for (;;) {
    void* buf = p.Buffer(kChunk);
    const size_t n = in.Read(static_cast<uint8_t*>(buf), kChunk);
    // A read of 0 bytes is still passed on, as the end mark; without it a part cut off inside an
    // element would go unnoticed.
    p.ParseBuffer(n, n == 0);
    if (n == 0) break;
  }
}

void ParseXml(std::span<const std::string_view> pieces, XmlSink& sink, const std::string& part) {
  Parser p(sink, part);
  for (size_t i = 0; i < pieces.size(); ++i) p.Parse(pieces[i], i + 1 == pieces.size());
}

}  // namespace xlsx
