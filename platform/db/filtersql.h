// A parsed filter inside SQL: the comparison function registered on each connection, the statement
// that lists the matching rowids and the binding of its parameters. The condition's text, mode and
// range bounds are always bound values; only the table and the column, identifiers from the table's
// own schema, are SQL text.
#pragma once

#include <string>
#include <string_view>

#include "platform/db/filter.h"

namespace lumora {

class TSqliteConnection;
class TStatementRun;

// Makes the filter comparison callable from statements run on connection.
void RegisterFilterFunction(const TSqliteConnection& connection);
// SELECT rowid FROM table WHERE columnName matches condition, in no particular order. With an
// index on the column it reads only the index ranges that can hold a match (the names beginning
// with the text, or with a case variant of its first character) and compares only those names.
std::string FilterSelectSql(std::string_view table, std::string_view columnName, const TFilterCondition& condition);
// Binds the parameters of FilterSelectSql's statement for the same condition.
void BindFilterCondition(TStatementRun& run, const TFilterCondition& condition);

}  // namespace lumora
