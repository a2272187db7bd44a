// A parsed filter inside SQL: the comparison function registered on each connection, the WHERE
// condition that calls it and the binding of its parameters. The condition's text and mode are
// always bound values; only the column, an identifier from the table's own schema, is SQL text.
#pragma once

#include <string>
#include <string_view>

#include "platform/db/filter.h"

namespace lumora {

class TSqliteConnection;
class TStatementRun;

// Makes the filter comparison callable from statements run on connection.
void RegisterFilterFunction(const TSqliteConnection& connection);
// The condition testing columnName against parameters ?1 (text) and ?2 (mode).
std::string FilterMatchSql(std::string_view columnName);
void BindFilterCondition(TStatementRun& run, const TFilterCondition& condition);

}  // namespace lumora
