/*
 * Builds the SQL texts of the sales report and of the client picker; running them is left to the
 * caller. StartText and EndText turn the chosen days into the half-open range that
 * BuildReportQuery filters by. The picker's list and count take their condition from one helper,
 * so both cover the same clients, provided the caller gives them the same text, cut by
 * CapSearchText beforehand.
 */
#include "report/Queries.h"

#include "platform/text.h"

namespace report {

using vcl::QuotedStr;

std::string StartText(vcl::TDateTime first) { return vcl::FormatDate(first); }

std::string EndText(vcl::TDateTime last) {
  int y, m, d;
  vcl::DecodeDate(last, y, m, d);
  if (y == 9999 && m == 12 && d == 31) return {};
  // The value counts days, so adding 1 gives the next day across month ends too: 31 January
  // becomes 1 February.
  return vcl::FormatDate(vcl::TDateTime{last.value + 1});
}

std::string BuildReportQuery(const std::string& startText, const std::string& endText, const std::string& clientCode) {
  // The N prefix makes a Unicode literal. The code is used twice in the filter: when empty, the
  // second test reads N'' = N'' and lets all clients through.
  const std::string code = "N" + QuotedStr(clientCode);
  const std::string endBound = endText.empty() ? std::string() : " AND m.TradeDate < " + QuotedStr(endText);
  // The window reads the columns by these aliases, so a renamed one breaks its grid filling.
  // Lookup tables are left joined to keep sales whose codes have no match, but a trade without
  // detail lines drops out, as a null TradeType fails NOT IN. The final sort uses the aliases:
  // style 120 texts sort as dates do, and sale modes sort by their displayed names.
  return "SELECT CONVERT(varchar(10), m.TradeDate, 120) AS TradeDate,"
         " c.ClientFullName AS ClientName,"
         " a.AreaName AS AreaName,"
         " d.TicketCount AS TicketCount,"
         " d.TicketModelPrice AS TicketModelPrice,"
         " d.PaySum AS PaySum,"
         " p.PayTypeName AS PayTypeName,"
         " o.OperatorName AS OperatorName,"
         " g.TicketModelGroupName AS TicketModelGroupName,"
         " t.TicketModelName AS TicketModelName,"
         " k.DictDetailName AS TicketModelKind,"
         " CASE m.SaleModel WHEN '01' THEN N'现金票' WHEN '02' THEN N'预售票' WHEN '03' THEN N'电子商务票'"
         " WHEN '04' THEN N'手工票' WHEN '05' THEN N'剧院票' ELSE N'未知' END AS SaleModel,"
         " ISNULL(gd.GuideName, '') AS DragoMan,"
         " ISNULL(gd.GuideCertNO, '') AS DragoManNO"
         " FROM Tkt_TradeMain m"
         " LEFT JOIN Tkt_TradeDetail d ON d.TradeID = m.TradeID"
         " LEFT JOIN Sys_TicketModel t ON t.TicketModelCode = d.TicketModelCode"
         " LEFT JOIN Clt_ClientInfo c ON c.ClientCode = m.ClientCode"
         " LEFT JOIN Sys_Area a ON a.AreaCode = m.AreaCode"
         " LEFT JOIN Sys_PayType p ON p.PayTypeCode = m.PayType"
         " LEFT JOIN Sys_Operator o ON o.OperatorCode = m.OptorCode"
         " LEFT JOIN Clt_GuideInfo gd ON gd.GuideCode = m.GuideCode"
         " LEFT JOIN Sys_TicketModelGroup g ON g.TicketModelGroupCode = t.TicketModelGroupCode"
         " LEFT JOIN Sys_DictDetail k ON k.DictDetailCode = d.TicketModelKind"
         " WHERE d.TradeType NOT IN ('04', '07')"
         " AND m.ClientType <> '01'"
         " AND m.TradeDate >= " +
         QuotedStr(startText) + endBound + " AND (m.ClientCode = " + code + " OR " + code +
         " = N'')"
         " ORDER BY TradeDate, SaleModel";
}

namespace {

// Clients in use whose full name or pinyin code contains the search text,
// or whose code is that text.
std::string ClientMatch(const std::string& searchText) {
  // What is typed is matched as typed: "%", "_" and "[" would be pattern
  // syntax in the database's LIKE, and each stands for itself in a class.
  std::string pattern;
  for (char c : searchText) {
    // Going byte by byte is fine in UTF-8, where bytes of longer characters never equal these
    // three. "5%_a" becomes "5[%][_]a".
    if (c == '[' || c == '%' || c == '_')
      pattern += std::string("[") + c + "]";
    else
      pattern += c;
  }
  const std::string like = "N" + QuotedStr("%" + pattern + "%");
  std::string match = "ClientFullName LIKE " + like + " OR PYCode LIKE " + like;
  // An empty code is no agency's code (an empty text lists by name).
  if (!searchText.empty()) match += " OR ClientCode = N" + QuotedStr(searchText);
  // The parentheses matter: AND binds tighter than OR, so without them clients not in use would
  // match by pinyin code or client code.
  return " FROM Clt_ClientInfo WHERE UseFlag = 1 AND (" + match + ")";
}

}  // namespace

std::string CapSearchText(std::string_view text) {
  size_t characters = 0, end = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted. The loop stops on the
  // first byte of character 201, so no character is split: 201 three-byte characters are cut to
  // 600 bytes.
  for (; end < text.size(); ++end)
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && ++characters > kSearchTextMax) break;
  return std::string(text.substr(0, end));
}

std::string BuildClientLookupQuery(const std::string& searchText) {
  return "SELECT TOP " + std::to_string(kClientListRows) +
         " ID,"
         " ISNULL(ClientCode, '') AS ClientCode,"
         " ISNULL(ClientFullName, '') AS ClientFullName,"
         " ISNULL(ClientShortName, '') AS ClientShortName,"
         " ISNULL(PYCode, '') AS PYCode,"
         " ISNULL(AllowPayType, '') AS AllowPayType,"
         " ISNULL(ClientType, '') AS ClientType" +
         ClientMatch(searchText) + " ORDER BY " +
         // The agency whose code was typed is listed whatever its place by
         // pinyin code: first.
         (searchText.empty() ? std::string() : "CASE WHEN ClientCode = N" + QuotedStr(searchText) + " THEN 0 ELSE 1 END, ") +
         "PYCode";
}

std::string BuildClientCountQuery(const std::string& searchText) {
  // With no TOP here, the count can exceed the rows listed, which is how the window knows to show
  // a note.
  return "SELECT COUNT(*) AS Found" + ClientMatch(searchText);
}

}  // namespace report
