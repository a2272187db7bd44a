// The fields of an open table: handles through which the current record's values are read and,
// while a record is being appended, written.
//
// A field holds no value: moving the table's cursor reads nothing, and each read fetches the
// current record's value from the file (or from the record being appended) when it is asked for.
// Fields belong to their table and live from its Open to its Close.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumora {

class TStream;
class TTable;

// Declared column types map to field types as SQLite maps them to affinities: a type naming
// "BLOB" (or no type at all) is a blob; everything else is read as text.
enum class TFieldType : std::uint8_t { ftString, ftBlob };

// How CreateBlobStream opens a value: reading a copy of it, replacing it, or changing it in place.
enum class TBlobStreamMode : std::uint8_t { bmRead, bmWrite, bmReadWrite };

class TField {
public:
  TField(TTable& table, int index, std::string fieldName, TFieldType dataType);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;
  virtual ~TField() = default;

  TTable& Table() const { return FTable; }
  // Position among the table's fields, in column order.
  int Index() const { return FIndex; }
  const std::string& FieldName() const { return FFieldName; }
  TFieldType DataType() const { return FDataType; }

  // The current record's value as text (a blob's bytes as they are); empty for NULL.
  std::string AsString() const;
  // Sets the value of the record being appended; raises EDatabaseError when none is.
  void SetAsString(std::string_view value);

protected:
  // Appends the current record's value to dest at its position.
  void ReadValue(TStream& dest) const;

private:
  TTable& FTable;
  int FIndex;
  std::string FFieldName;
  TFieldType FDataType;
};

class TBlobField : public TField {
public:
  TBlobField(TTable& table, int index, std::string fieldName)
      : TField(table, index, std::move(fieldName), TFieldType::ftBlob) {}

  // Writes the current record's value to dest at its position (nothing for NULL).
  void SaveToStream(TStream& dest) const { ReadValue(dest); }
};

}  // namespace lumora
