// Field access, forwarded to the table that owns the values (see fields.h).
#include "platform/db/fields.h"

#include "platform/db/table.h"
#include "platform/streams.h"

namespace lumora {

TField::TField(TTable& table, int index, std::string fieldName, TFieldType dataType)
    : FTable(table), FIndex(index), FFieldName(std::move(fieldName)), FDataType(dataType) {}

std::string TField::AsString() const {
  TMemoryStream value;
  ReadValue(value);
  const auto bytes = value.Bytes();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void TField::SetAsString(std::string_view value) {
  FTable.WriteFieldValue(FIndex, value);
}

void TField::ReadValue(TStream& dest) const { FTable.ReadFieldValue(FIndex, dest); }

}  // namespace lumora
