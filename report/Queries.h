// The report window's two queries, in SQL Server's dialect, as the window
// hands them to the host. Values enter them only as quoted literals
// (vcl::QuotedStr). A small file of its own so that the database tests run
// these very queries against every store.
#pragma once
#include <string>
#include <string_view>

#include "platform/variant.h"

namespace report {

// The sale-date bounds as "yyyy-mm-dd" texts: the first day, and the day
// after the last one (a "less than" test takes the whole last day). After
// 9999-12-31 there is no day a date text can name ("10000-01-01" would sort
// before every date), and every date is before it: the end text is empty
// then, and the query has no upper bound.
std::string StartText(vcl::TDateTime first);
std::string EndText(vcl::TDateTime last);

// Detail lines of the period (end text exclusive; empty: no end) for one
// agency code (empty: all agencies), ordered by day and sale mode.
std::string BuildReportQuery(const std::string& startText, const std::string& endText, const std::string& clientCode);

// The first 100 agencies in use whose full name or pinyin code contains the
// search text ("%", "_" and "[" are themselves), by pinyin code, or whose
// code is the text (listed first, so that a code typed always finds its
// agency).
constexpr int kClientListRows = 100;
// The longest search text, in characters, that reaches the database: no
// agency's name is longer, and a much longer one makes a pattern some
// databases take seconds to refuse.
constexpr size_t kSearchTextMax = 200;
// `text` cut to its first kSearchTextMax characters (UTF-8; a byte that
// starts no character counts as one).
std::string CapSearchText(std::string_view text);
std::string BuildClientLookupQuery(const std::string& searchText);
// How many agencies that lookup matches ("Found"), for a list cut at 100.
std::string BuildClientCountQuery(const std::string& searchText);

}  // namespace report
