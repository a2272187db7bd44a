// Filter text: the accepted form with its quoting and prefix mark, and the text that is refused.
#include "platform/db/filter.h"

#include <gtest/gtest.h>

#include "platform/db/dberrors.h"

namespace lumora {
namespace {

using enum TFilterOption;

// Checks ParseFilter directly, without a table or file. Each TParseCase row gives a filter text
// with its options and the field, text and prefix mark that must come out. Blank text has to yield
// no condition, malformed text has to throw EDatabaseError, and whatever QuotedStr produces has to
// parse back to the original.
struct TParseCase {
  const char* FilterText;
  TFilterOptions Options;
  const char* Field;
  const char* Text;
  bool Prefix;
};

TEST(FilterTest, ParsesTheComparisonForm) {
  const TParseCase cases[] = {
      {"Name = 'ab*'", {foCaseInsensitive}, "Name", "ab", true},
      {"  Name='ab'  ", {}, "Name", "ab", false},
      {"Name = 'O''Brien*'", {}, "Name", "O'Brien", true},
      {"Name = ''''", {}, "Name", "'", false},
      {"Name = 'a**'", {}, "Name", "a*", true},         // only the last '*' marks a prefix
      {"Name = '*a'", {}, "Name", "*a", false},
      {"Name = 'ab*'", {foNoPartialCompare}, "Name", "ab*", false},
      {"Name = '%_\\'' OR 1=1 --*'", {}, "Name", "%_\\' OR 1=1 --", true},
      {"photo_2 = ''", {}, "photo_2", "", false},
  };
  for (const TParseCase& c : cases) {
    SCOPED_TRACE(c.FilterText);
    const auto condition = ParseFilter(c.FilterText, c.Options);
    // Stops the test here if nothing was parsed, since the lines below dereference the condition.
    ASSERT_TRUE(condition);
    EXPECT_EQ(condition->FieldName, c.Field);
    EXPECT_EQ(condition->Text, c.Text);
    EXPECT_EQ(condition->Prefix, c.Prefix);
    EXPECT_EQ(condition->IgnoreCase, c.Options.Contains(foCaseInsensitive));
  }
}

TEST(FilterTest, BlankTextFiltersNothingAndOtherFormsAreRefused) {
  EXPECT_FALSE(ParseFilter("", {}));
  EXPECT_FALSE(ParseFilter(" \t\n", {}));
  // In the last entry the two closing quotes count as one escaped quote, so the literal never
  // ends.
  for (const char* bad : {"Name", "Name = ab", "Name = 'ab", "Name == 'a'", "Name = 'a' AND 1",
                          "'a' = Name", "1Name = 'a'", "Na me = 'a'", "Name = 'a''"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseFilter(bad, {}), EDatabaseError);
  }
}

TEST(FilterTest, QuotedTextParsesBackToItself) {
  for (const char* text : {"", "plain", "O'Brien", "''", "a*", "'; DROP TABLE IMAGES; --"}) {
    // Without foNoPartialCompare the text "a*" would come back as "a" with the prefix mark set.
    const auto condition = ParseFilter("Name = " + QuotedStr(text), {foNoPartialCompare});
    ASSERT_TRUE(condition);
    EXPECT_EQ(condition->Text, text);
  }
  EXPECT_EQ(QuotedStr("O'Brien"), "'O''Brien'");
}

}  // namespace
}  // namespace lumora
