// Metadata dictionary: entry order from the hash, both text forms byte for byte, round trips
// through the reader, the reader's accumulation of repeated keys, and strict failure on malformed
// or hostile text.
#include "image/lmdictionary.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/exceptions.h"

namespace lumora {
namespace {

// The kind is checked first because static_cast verifies nothing. The reference points into the
// dictionary's own value; the caller does not own it.
const TLMDictionaryList& AsList(const TLMDictionaryObject* value) {
  EXPECT_NE(value, nullptr);
  EXPECT_EQ(value->Kind(), TLMDictionaryValueKind::List);
  return *static_cast<const TLMDictionaryList*>(value);
}

std::int32_t AsInteger(const TLMDictionaryObject* value) {
  EXPECT_NE(value, nullptr);
  EXPECT_EQ(value->Kind(), TLMDictionaryValueKind::Integer);
  return static_cast<const TLMDictionaryValueInteger*>(value)->Value;
}

TEST(Dictionary, DumpsInChainOrderInBothForms) {
  TLMDictionary dictionary;
  dictionary.InsertString("b", "x");  // upper-cased keys hash to 66 and 65: a comes first
  dictionary.InsertInteger("a", 1);
  EXPECT_EQ(dictionary.Dump(kDictionaryJsonForm), R"({"a":1,"b":"x"})");
  EXPECT_EQ(dictionary.Dump(kDictionaryXmlForm), "<a>1</a><b>x</b>");

  // Nested values are built separately and moved in, so the outer dictionary owns them and the
  // local pointers are empty afterwards.
  auto nested = std::make_unique<TLMDictionary>();
  nested->Insert("t", std::make_unique<TLMDictionaryValueBoolean>(true));
  auto list = std::make_unique<TLMDictionaryList>();
  list->Items.push_back(std::make_unique<TLMDictionaryValueDouble>(2.5));
  list->Items.push_back(std::make_unique<TLMDictionaryValueWideString>("q\"t"));
  TLMDictionary outer;
  outer.InsertDictionary("d", std::move(nested));
  outer.InsertList("l", std::move(list));
  EXPECT_EQ(outer.Dump(kDictionaryJsonForm), R"({"d":{"t":true},"l":[2.5,"q\"t"]})");
  // The XML form writes list items one after another with no separator, and it escapes quotes with
  // a backslash just as the JSON form does.
  EXPECT_EQ(outer.Dump(kDictionaryXmlForm), R"(<d><t>true</t></d><l>2.5q\"t</l>)");
}

TEST(Dictionary, ChainKeepsInsertionOrderAndBucketCountIsAdjusted) {
  // With a single bucket every key collides, so the dump shows the order inside one chain: new
  // entries go to the end.
  TLMDictionary single(1);
  for (const char* key : {"z", "m", "a"}) single.InsertInteger(key, 0);
  EXPECT_EQ(single.Dump(), R"({"z":0,"m":0,"a":0})");

  // Counts with an odd divisor d (d*d <= count) move to the next odd count without one.
  for (const auto& [asked, used] : {std::pair{103, 103}, {9, 11}, {25, 29}, {15, 17}, {104, 104}, {0, 1}, {-5, 1}}) {
    // 9 has the divisor 3 and moves to 11; 25 has 5, then 27 has 3, so it ends at 29. 104 stays
    // although it is even: its smallest odd divisor above 1 is 13, and 13 × 13 exceeds 104. Zero
    // and negative counts become 1.
    TLMDictionary dictionary(asked);
    dictionary.InsertInteger("k", 1);
    EXPECT_EQ(dictionary.BucketCount(), used) << asked;
  }
}

TEST(Dictionary, CaseFoldingOnlyWhenNotCaseSensitive) {
  TLMDictionary folded;
  folded.InsertString("Name", "one");
  // Inserting under an existing key replaces the value, unlike Parse, which collects repeated keys
  // in a list.
  folded.InsertString("NAME", "two");
  EXPECT_EQ(folded.Count(), 1);
  EXPECT_EQ(folded.GetString("name"), "two");
  EXPECT_EQ(folded.Dump(), R"({"Name":"two"})");  // the first spelling stays

  // The second argument turns case sensitivity on, so the two spellings are separate entries and
  // "name" matches neither.
  TLMDictionary exact(103, true);
  exact.InsertString("Name", "one");
  exact.InsertString("NAME", "two");
  EXPECT_EQ(exact.Count(), 2);
  EXPECT_FALSE(exact.Exists("name"));
}

TEST(Dictionary, NumbersReadBackByTheirText) {
  TLMDictionary dictionary;
  // A whole double is written without a decimal point, so it comes back from the text as an
  // Integer; 2.5 keeps its point and stays a Double.
  dictionary.Insert("w", std::make_unique<TLMDictionaryValueDouble>(2.0));
  dictionary.Insert("f", std::make_unique<TLMDictionaryValueDouble>(2.5));
  dictionary.Insert("big", std::make_unique<TLMDictionaryValueDouble>(1e20));
  EXPECT_EQ(dictionary.Dump(), R"({"big":1E20,"f":2.5,"w":2})");

  TLMDictionary copy;
  ASSERT_TRUE(copy.Parse(dictionary.Dump()));
  EXPECT_EQ(AsInteger(copy.Get("w")), 2);
  ASSERT_EQ(copy.Get("f")->Kind(), TLMDictionaryValueKind::Double);
  EXPECT_EQ(static_cast<TLMDictionaryValueDouble*>(copy.Get("f"))->Value, 2.5);
  EXPECT_EQ(copy.GetString("big"), "1E20");  // no "." in the token, but no integer either
  // Fifteen significant digits are written. In the other direction a comma also counts as the
  // decimal point, and text that is no number gives 0 instead of raising.
  EXPECT_EQ(DictionaryFloatToText(1.0 / 3.0), "0.333333333333333");
  EXPECT_EQ(DictionaryTextToFloat("2,5"), 2.5);
  EXPECT_EQ(DictionaryTextToFloat("1.5E-7"), 1.5e-7);
  EXPECT_EQ(DictionaryTextToFloat("abc"), 0.0);
}

TEST(Dictionary, TextsRoundTripThroughTheJsonForm) {
  // Texts ending in a backslash are the delicate ones: in the dump that backslash stands next to
  // the closing quote and could be taken for the escape of it. The last text checks that UTF-8
  // bytes pass unchanged.
  for (const std::string text : {"plain", "say \"hi\"", "C:\\dir\\", "\\", "a\\\"b", "'", "\xC3\xA9t\xC3\xA9"}) {
    TLMDictionary source;
    source.InsertString("k", text);
    // A second entry shows whether the reader found the true end of the text; a misread closing
    // quote would swallow or damage this one.
    source.InsertInteger("after", 7);
    TLMDictionary copy;
    copy.Assign(source);
    EXPECT_EQ(copy.GetString("k"), text) << source.Dump();
    EXPECT_EQ(copy.GetString("after"), "7") << source.Dump();
  }
}

TEST(Dictionary, ReaderUnescapesQuotesAndKeepsLoneBackslashes) {
  TLMDictionary dictionary;
  // In a raw string the backslashes reach the reader as typed. Only a backslash before a double
  // quote is removed: "a\b" keeps its backslash, and so does the one in the apostrophe-quoted key.
  ASSERT_TRUE(dictionary.Parse(R"({"q":"a\"b","s":"a\b",'it\'s':"v",'a':'w'})"));
  EXPECT_EQ(dictionary.GetString("q"), "a\"b");
  EXPECT_EQ(dictionary.GetString("s"), "a\\b");
  EXPECT_EQ(dictionary.GetString("it\\'s"), "v");  // apostrophes quote keys only
  EXPECT_EQ(dictionary.GetString("a"), "0");      // an apostrophe value is a bare word
}

TEST(Dictionary, RepeatedKeysAccumulateInAList) {
  TLMDictionary dictionary;
  // The second value turns the single entry into a list holding both, in reading order; later
  // values are appended to that same list.
  ASSERT_TRUE(dictionary.Parse(R"({"k":1,"k":2})"));
  const auto& list = AsList(dictionary.Get("k"));
  ASSERT_EQ(list.Items.size(), 2u);
  EXPECT_EQ(AsInteger(list.Items[0].get()), 1);
  EXPECT_EQ(AsInteger(list.Items[1].get()), 2);

  ASSERT_TRUE(dictionary.Parse(R"({"k":3})"));  // Parse adds to what is there
  // The list is fetched again, so this check does not rely on the earlier reference surviving the
  // second Parse.
  EXPECT_EQ(AsList(dictionary.Get("k")).Items.size(), 3u);
}

TEST(Dictionary, JsonValuesOfEveryKind) {
  TLMDictionary dictionary;
  // Spaces and line breaks are accepted around every kind of token here, also before the opening
  // brace and after the closing one.
  ASSERT_TRUE(dictionary.Parse(" {\r\n \"b\" : true , \"n\":null,\"l\":[1,[2],{\"x\":\"y\"}],\"e\":{}}\n"));
  EXPECT_EQ(dictionary.Get("b")->Kind(), TLMDictionaryValueKind::Boolean);
  EXPECT_EQ(AsInteger(dictionary.Get("n")), 0);  // an unknown word is the integer 0
  // The inner list and the object count as one item each, so the total is three.
  EXPECT_EQ(AsList(dictionary.Get("l")).Items.size(), 3u);
  EXPECT_EQ(dictionary.GetString("x", true), "y");  // found inside a list item
  EXPECT_EQ(dictionary.Get("e")->Kind(), TLMDictionaryValueKind::Dictionary);
}

TEST(Dictionary, XmlElementsAttributesAndText) {
  TLMDictionary dictionary;
  ASSERT_TRUE(dictionary.Parse(R"(<?xml version="1.0"?><a x="1">hi</a><e/><a>two</a>)"));
  // The declaration is read like an element with attributes, so its version lies one level down
  // and needs the search through children.
  EXPECT_EQ(dictionary.GetString("version", true), "1.0");
  const auto& elements = AsList(dictionary.Get("a"));  // a repeated element accumulates
  ASSERT_EQ(elements.Items.size(), 2u);
  // An element with attributes becomes a dictionary: each attribute is an entry under its own
  // name, and the text goes under "#text".
  const auto& first = static_cast<const TLMDictionary&>(*elements.Items[0]);
  EXPECT_EQ(first.GetString("x"), "1");
  EXPECT_EQ(first.GetString("#text", true), "hi");
  EXPECT_EQ(static_cast<TLMDictionary*>(dictionary.Get("e"))->Count(), 0);  // no attributes, no content
  // The empty element exists but holds no text to return, so this raises just as a missing key
  // does.
  EXPECT_THROW(dictionary.GetString("e"), ELMException);
}

TEST(Dictionary, XmlTextSearchAndTabIsNoBlank) {
  TLMDictionary dictionary;
  ASSERT_TRUE(dictionary.Parse("<a x=\"1\">  hi there \n</a>"));
  // The value of "a" is a dictionary because of its attribute, yet with searching on GetString
  // returns its text. Blanks and the line break are trimmed at both ends; the inner space stays.
  EXPECT_EQ(dictionary.GetString("a", true), "hi there");

  TLMDictionary tabbed;
  ASSERT_TRUE(tabbed.Parse("<a x=\"1\"\ty=\"2\"/>"));
  // The second argument asks for null instead of an exception when the key is missing, the third
  // for a search through children. The tab does not separate attributes, so it becomes part of the
  // name, as the next check shows.
  EXPECT_EQ(tabbed.Get("y", true, true), nullptr);
  EXPECT_NE(tabbed.Get("\ty", true, true), nullptr);
}

TEST(Dictionary, MalformedTextFailsAndKeepsWhatWasRead) {
  // The three deep texts nest tens of thousands of levels. The reader has to give up with a plain
  // failure; unlimited recursion would exhaust the stack.
  const std::string deepList = "{\"a\":" + std::string(100000, '[');
  const std::string deepObject = [] {
    std::string text;
    for (int i = 0; i < 50000; ++i) text += "{\"a\":";
    return text;
  }();
  std::string deepXml;
  for (int i = 0; i < 50000; ++i) deepXml += "<a>";
  const struct {
    std::string text;
    // Counts top-level entries only. An entry whose value breaks off is still kept, as in {"a":[1
    // 2]}, but a missing colon or an unquoted key leaves nothing.
    int keptCount;
  } cases[] = {
      {"", 0},
      {"   ", 0},
      {"hello", 0},
      {"[1,2]", 0},
      {"{", 0},
      {"{\"a\":1", 1},
      {"{\"a\":1 \"b\":2}", 1},
      {"{a:1}", 0},
      {"{\"a\" 1}", 0},
      {"{\"a\":[1 2]}", 1},
      {"{\"a\":[1,2}", 1},
      {"{\"a\":\"open", 1},
      {"{\"a\":1}}", 1},  // trailing text after the object is not read
      {"<a x=1/>", 1},
      {"<a x>", 1},
      {"<?xml version=\"1.0\">", 1},
      {deepList, 1},
      {deepObject, 1},
      {deepXml, 1},
  };
  for (const auto& c : cases) {
    TLMDictionary dictionary;
    const bool ok = dictionary.Parse(c.text);
    // The deep texts run to 250,000 characters, so messages show only the start.
    const std::string shown = c.text.substr(0, 40);
    // The one accepted text is recognised by its spelling, so this literal must change together
    // with its row in the table.
    if (c.text == "{\"a\":1}}") {
      EXPECT_TRUE(ok) << shown;
    } else {
      EXPECT_FALSE(ok) << shown;
    }
    EXPECT_EQ(dictionary.Count(), c.keptCount) << shown;
  }
}

TEST(Dictionary, LookupsRaiseOnlyWhenAsked) {
  TLMDictionary dictionary;
  dictionary.Insert("flag", std::make_unique<TLMDictionaryValueBoolean>(true));
  EXPECT_EQ(dictionary.Get("zz"), nullptr);
  EXPECT_FALSE(dictionary.Exists("zz"));
  // Caught by hand rather than with EXPECT_THROW because the message is checked too; FAIL covers
  // the case where nothing is thrown.
  try {
    dictionary.Get("zz", false);
    FAIL() << "no exception";
  } catch (const ELMException& e) {
    EXPECT_STREQ(e.what(), "Key \"zz\" not found");
  }
  EXPECT_THROW(dictionary.GetString("zz"), ELMException);
  EXPECT_THROW(dictionary.GetString("flag"), ELMException);  // a Boolean has no text
}

TEST(Dictionary, SearchChildrenVisitsEntriesInOrder) {
  TLMDictionary dictionary;
  ASSERT_TRUE(dictionary.Parse(R"({"a":{"k":"first"},"b":[{"k":"second"}],"c":{"d":{"z":1}}})"));
  // Both "a" and "b" contain a "k"; the search stops at the first match in entry order. Without
  // the flag only the top level is looked at, so the next lookup finds nothing.
  EXPECT_EQ(dictionary.GetString("k", true), "first");
  EXPECT_EQ(dictionary.Get("k"), nullptr);
  EXPECT_EQ(dictionary.GetString("z", true), "1");
}

TEST(Dictionary, RemoveDetachAndEnumerate) {
  TLMDictionary dictionary;
  dictionary.InsertInteger("a", 1);
  dictionary.InsertInteger("b", 2);
  dictionary.InsertInteger("c", 3);

  // Detach passes ownership to the caller, while Remove only reports whether there was an entry to
  // drop. Keys fold case here, so "A" removes "a" and the second attempt returns false.
  auto detached = dictionary.Detach("b");
  ASSERT_NE(detached, nullptr);
  EXPECT_EQ(AsInteger(detached.get()), 2);  // the value lives on with the caller
  EXPECT_TRUE(dictionary.Remove("A"));
  EXPECT_FALSE(dictionary.Remove("a"));
  EXPECT_EQ(dictionary.Detach("zz"), nullptr);
  EXPECT_EQ(dictionary.Count(), 1);

  // Put back after "c" but enumerated before it: the order across buckets comes from the hash, not
  // from the time of insertion.
  dictionary.InsertInteger("a", 1);
  TLMStrStrEnumerator cursor;
  std::string seen;
  while (dictionary.GetNext(cursor)) seen += cursor.Key();
  EXPECT_EQ(seen, "ac");
  ASSERT_TRUE(dictionary.GetNext(cursor));  // the cursor was reset at the end
  EXPECT_EQ(cursor.Key(), "a");

  dictionary.Clear();
  EXPECT_TRUE(dictionary.IsEmpty());
  EXPECT_EQ(dictionary.Dump(), "{}");
  TLMStrStrEnumerator empty;
  // An empty dictionary ends the enumeration on the very first call.
  EXPECT_FALSE(TLMDictionary().GetNext(empty));
}

}  // namespace
}  // namespace lumora
