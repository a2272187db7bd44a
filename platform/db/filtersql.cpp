// The filter comparison as a deterministic SQL function over casefold.h.
//
// lumora_text_matches(value, text, mode): 1 when value equals text (mode bit 0 clear) or begins
// with it (bit 0 set), case-folded when bit 1 is set. A NULL value compares as empty text, the way
// the table shows it. The function is used only in queries, never in the schema (no index, view or
// trigger names it), so other programs can still open and change the file without it.
#include "platform/db/filtersql.h"

#include <sqlite3.h>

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

}  // namespace

void RegisterFilterFunction(const TSqliteConnection& connection) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  if (sqlite3_create_function_v2(connection.Handle(), kFunctionName, 3, flags, nullptr,
                                 text_matches, nullptr, nullptr, nullptr) != SQLITE_OK)
    connection.RaiseLastError("Cannot prepare the filter");
}

std::string FilterMatchSql(std::string_view columnName) {
  return std::string(kFunctionName) + "(" + QuotedIdentifier(columnName) + ", ?1, ?2)";
}

void BindFilterCondition(TStatementRun& run, const TFilterCondition& condition) {
  run.BindText(1, condition.Text);
  run.BindInt64(2, (condition.Prefix ? kModePrefix : 0) |
                       (condition.IgnoreCase ? kModeIgnoreCase : 0));
}

}  // namespace lumora
