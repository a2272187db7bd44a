// The table's filter: its options and the one form of filter text it accepts.
//
// Filter text has the form   <field> = '<text>'
// The text is quoted with single quotes; a quote inside it is written twice (see QuotedStr). Unless
// foNoPartialCompare is set, one '*' at the very end of the text makes the comparison a prefix
// match: "Name = 'ab*'" keeps the records whose name begins with "ab". Every other character of the
// text — quotes, '*', '%', '_', backslashes, SQL — stands for itself: the parsed text reaches the
// database only as a bound parameter, never as part of a statement. foCaseInsensitive compares
// case-folded forms (casefold.h). Blank filter text filters nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// Bit positions in TFilterOptions; never reorder.
enum class TFilterOption : std::uint8_t { foCaseInsensitive, foNoPartialCompare };

class TFilterOptions {
public:
  constexpr TFilterOptions() = default;
  constexpr TFilterOptions(std::initializer_list<TFilterOption> options) {
    for (const TFilterOption option : options) FBits |= bit(option);
  }
  constexpr bool Contains(TFilterOption option) const { return (FBits & bit(option)) != 0; }
  constexpr bool operator==(const TFilterOptions&) const = default;

private:
  static constexpr std::uint8_t bit(TFilterOption option) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(option));
  }
  std::uint8_t FBits = 0;
};

// A filter text taken apart.
struct TFilterCondition {
  std::string FieldName;  // as written in the filter text
  std::string Text;       // unquoted, without the prefix mark
  bool Prefix = false;
  bool IgnoreCase = false;
};

// Returns no condition for blank text; raises EDatabaseError for text of any other form.
std::optional<TFilterCondition> ParseFilter(std::string_view filterText, TFilterOptions options);

// text as a quoted filter literal: in single quotes, inner quotes doubled ("O'Hara" -> 'O''Hara').
std::string QuotedStr(std::string_view text);

}  // namespace lumora
