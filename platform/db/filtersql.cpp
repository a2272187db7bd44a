// The filter comparison as a deterministic SQL function over casefold.h.
//
// lumora_text_matches(value, text, mode): 1 when value equals text (mode bit 0 clear) or begins
// with it (bit 0 set), case-folded when bit 1 is set. A NULL value compares as empty text, the way
// the table shows it. The function is used only in queries, never in the schema (no index, view or
// trigger names it), so other programs can still open and change the file without it.
//
// Calling it for every name of a large table costs several times an index lookup, so a non-empty
// text narrows the names first to index ranges (the column's BINARY order is UTF-8 byte order):
// every name that can match begins with the text itself (case kept) or with one of the encodings
// of a code point that folds as the text's first one does (case ignored). Names stored as blobs
// sort after all text and get a range of their own. The ranges are a superset of the matches, never
// less; the function still decides within them, so the result is the same as without them.
#include "platform/db/filtersql.h"

#include <sqlite3.h>

#include <optional>
#include <vector>

#include "platform/db/casefold.h"
#include "platform/db/sqlite.h"

namespace lumora {

namespace {

constexpr const char* kFunctionName = "lumora_text_matches";
constexpr int kModePrefix = 1;
constexpr int kModeIgnoreCase = 2;

// The value's bytes as they are stored: blobs unconverted, everything else as UTF-8 text.
std::string_view value_bytes(sqlite3_value* value) {
  const void* data = sqlite3_value_type(value) == SQLITE_BLOB ? sqlite3_value_blob(value)
                                                              : sqlite3_value_text(value);
  if (!data) return {};
  return {static_cast<const char*>(data), static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

void text_matches(sqlite3_context* context, int, sqlite3_value** arguments) {
  const std::string_view value = value_bytes(arguments[0]);
  const std::string_view text = value_bytes(arguments[1]);
  const int mode = sqlite3_value_int(arguments[2]);
  const bool ignoreCase = (mode & kModeIgnoreCase) != 0;
  const bool matches = (mode & kModePrefix) != 0 ? TextStartsWith(value, text, ignoreCase)
                                                 : TextEquals(value, text, ignoreCase);
  sqlite3_result_int(context, matches ? 1 : 0);
}

// [From, To) in byte order; no To: to the end of the text names.
struct TNameRange {
  std::string From;
  std::optional<std::string> To;
};

// The smallest byte string above every string that begins with prefix; none when there is none.
std::optional<std::string> successor(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  if (prefix.empty()) return std::nullopt;
  prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

// The text ranges that hold every name that can match; empty when any name can (empty text).
std::vector<TNameRange> candidate_ranges(const TFilterCondition& condition) {
  std::vector<TNameRange> ranges;
  if (condition.Text.empty()) return ranges;
  if (!condition.IgnoreCase) {
    ranges.push_back({condition.Text, successor(condition.Text)});
    return ranges;
  }
  for (std::string& lead : FoldedLeadVariants(condition.Text)) {
    std::optional<std::string> to = successor(lead);
    ranges.push_back({std::move(lead), std::move(to)});
  }
  return ranges;
}

// Parameters: ?1 text, ?2 mode, then each range's From and (when it has one) To, in order, and
// last the empty blob that starts the names stored as blobs.
constexpr int kFirstRangeParameter = 3;

}  // namespace

void RegisterFilterFunction(const TSqliteConnection& connection) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  if (sqlite3_create_function_v2(connection.Handle(), kFunctionName, 3, flags, nullptr,
                                 text_matches, nullptr, nullptr, nullptr) != SQLITE_OK)
    connection.RaiseLastError("Cannot prepare the filter");
}

std::string FilterSelectSql(std::string_view table, std::string_view columnName, const TFilterCondition& condition) {
  const std::string column = QuotedIdentifier(columnName);
  const std::string select = "SELECT rowid FROM " + QuotedIdentifier(table) + " WHERE ";
  const std::string matches = std::string(kFunctionName) + "(" + column + ", ?1, ?2)";
  const std::vector<TNameRange> ranges = candidate_ranges(condition);
  if (ranges.empty()) return select + matches;
  // One indexed range scan per range; the ranges do not overlap, so nothing is listed twice.
  std::string sql;
  int parameter = kFirstRangeParameter;
  for (const TNameRange& range : ranges) {
    sql += select + column + " >= ?" + std::to_string(parameter++);
    if (range.To) sql += " AND " + column + " < ?" + std::to_string(parameter++);
    sql += " AND " + matches + " UNION ALL ";
  }
  return sql + select + column + " >= ?" + std::to_string(parameter) + " AND " + matches;
}

void BindFilterCondition(TStatementRun& run, const TFilterCondition& condition) {
  run.BindText(1, condition.Text);
  run.BindInt64(2, (condition.Prefix ? kModePrefix : 0) |
                       (condition.IgnoreCase ? kModeIgnoreCase : 0));
  const std::vector<TNameRange> ranges = candidate_ranges(condition);
  if (ranges.empty()) return;
  int parameter = kFirstRangeParameter;
  for (const TNameRange& range : ranges) {
    run.BindText(parameter++, range.From);
    if (range.To) run.BindText(parameter++, *range.To);
  }
  run.BindBlob(parameter, {});
}

}  // namespace lumora
