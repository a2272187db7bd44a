// The table as the browser uses it: creating a missing file, refusing files that are not
// databases, table order and record numbers, prefix filters (case folding, characters that must
// stay literal), appending with blob streams, cancelling, and the errors of misuse.
#include "platform/db/table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <numeric>

#include "platform/db/casefold.h"
#include "platform/db/dberrors.h"
#include "platform/streams.h"
#include "tests/platform/db/dbtestsupport.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using enum TFilterOption;
using test::AppendRecord;
using test::CurrentPhoto;
using test::kImagesFile;
using test::OpenImages;
using test::TRawDb;
using test::ViewNames;
using TNames = std::vector<std::string>;

// Consecutive byte values from seed on, so a comparison catches a wrong length as well as a
// shifted start. Bytes(3, 254) gives 254, 255, 0.
std::vector<std::uint8_t> Bytes(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), seed);  // wraps round, so includes zero bytes
  return bytes;
}

// The filter the browser sets for text typed into its edit box.
void FilterByTypedText(TTable& table, const std::string& typed) {
  // An empty edit box only switches the filter off; the options and text of the last filter stay
  // set in the table.
  if (typed.empty()) {
    table.SetFiltered(false);
    return;
  }
  table.SetFilterOptions({foCaseInsensitive});
  // The star is added inside the quotes, and only this last one asks for a prefix. A typed star
  // becomes '**' and finds names that begin with a star. QuotedStr has to keep a typed quote
  // within the literal, or names such as O'Brien would end it early.
  table.SetFilter("Name = " + QuotedStr(typed + "*"));
  table.SetFiltered(true);
}

// Each test starts with its own empty folder and a closed table. The tests close the table before
// they read the file through a separate raw connection, so what they check there is what was
// stored and not what the table still holds.
class TableTest : public ::testing::Test {
protected:
  std::string FilePath() const { return FScratch.File(kImagesFile); }
  // Record number n gets a photo of n bytes starting at value n - 1, so name, number and photo can
  // be checked against each other. The third record holds 2, 3, 4.
  void OpenWith(const TNames& names) {
    OpenImages(FTable, FScratch.Path().string());
    for (std::size_t i = 0; i < names.size(); ++i)
      AppendRecord(FTable, names[i], Bytes(i + 1, static_cast<std::uint8_t>(i)));
  }

  // Declared before the table because members are destroyed in reverse order: the table goes
  // first, while its folder object still exists.
  test::TScratchDir FScratch;
  TTable FTable;
};

TEST_F(TableTest, MissingFileIsCreatedEmptyWithTheImageSchema) {
  // The folder is given without and with a trailing slash; both must lead to the same path.
  for (const std::string& folder : {FScratch.Path().string(), FScratch.Path().string() + "/"}) {
    // Removes the file of the previous round so that the second round creates one too. In the
    // first round nothing is there, which remove accepts.
    std::filesystem::remove(FilePath());
    OpenImages(FTable, folder);
    EXPECT_EQ(FTable.FileName(), FilePath());
    EXPECT_EQ(FTable.RecordCount(), 0);
    EXPECT_TRUE(FTable.Eof());
    // Record numbers start at 1, so 0 stands for having no current record.
    EXPECT_EQ(FTable.RecNo(), 0);
    FTable.Close();

    TRawDb raw(FilePath());
    EXPECT_EQ(raw.Column("SELECT name || ' ' || type FROM pragma_table_info('IMAGES')"),
              (TNames{"Name TEXT", "Photo BLOB"}));
    // In SQLite's "delete" mode the rollback journal is removed when a transaction ends, so the
    // database stays a single file; write-ahead logging would keep further files beside it.
    EXPECT_EQ(raw.Scalar("PRAGMA journal_mode"), "delete");
  }
}

TEST_F(TableTest, FileWithoutTheTableGainsItAndKeepsWhatItHeld) {
  {
    // Plain SQLite calls build a valid database that has no IMAGES table, which the table class
    // itself would have added.
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(FilePath().c_str(), &handle), SQLITE_OK);
    sqlite3_exec(handle, "CREATE TABLE Other (x); INSERT INTO Other VALUES ('kept')", nullptr,
                 nullptr, nullptr);
    // Closed before the table opens the same file, so the two connections never overlap.
    sqlite3_close(handle);
  }
  OpenWith({"first"});
  FTable.Close();
  TRawDb raw(FilePath());
  EXPECT_EQ(raw.Column("SELECT x FROM Other"), TNames{"kept"});
  EXPECT_EQ(raw.Column("SELECT Name FROM IMAGES"), TNames{"first"});
}

TEST_F(TableTest, FileThatIsNotADatabaseIsRefusedAndLeftUntouched) {
  const std::vector<std::vector<std::uint8_t>> contents = {
      {'x'},
      {'h', 'e', 'l', 'l', 'o', '\n'},
      Bytes(5000, 0xD8),  // the size of a few database pages
  };
  for (const auto& content : contents) {
    test::WriteFileBytes(FilePath(), content);
    try {
      OpenImages(FTable, FScratch.Path().string());
      ADD_FAILURE() << "opened a file of " << content.size() << " bytes";
    } catch (const EDatabaseError& e) {
      // SQLite keeps the primary result code in the low byte and puts extended details above it,
      // so the mask accepts either form.
      EXPECT_EQ(e.ErrorCode() & 0xFF, SQLITE_NOTADB);
      EXPECT_NE(e.Message().find(FilePath()), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("file is not a database"), std::string::npos) << e.Message();
    }
    // A refused open must leave the table closed, and the next round opens the same object again.
    EXPECT_FALSE(FTable.Active());
    EXPECT_EQ(test::ReadFileBytes(FilePath()), content);
    // One directory entry means that the attempt left no journal or other file next to the refused
    // one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FScratch.Path()),
                            std::filesystem::directory_iterator()),
              1);
  }
}

TEST_F(TableTest, MissingFolderOrTableNameRaises) {
  FTable.SetDatabaseName(FScratch.File("no-such-folder"));
  FTable.SetTableName(kImagesFile);
  try {
    FTable.Open();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(e.Message().find(FScratch.File("no-such-folder/IMAGES.DB")), std::string::npos)
        << e.Message();
  }
  // The name can be changed here because the failed Open left the table closed; on an open table
  // SetTableName raises.
  FTable.SetTableName("");
  EXPECT_THROW(FTable.Open(), EDatabaseError);
  EXPECT_FALSE(FTable.Active());
}

TEST_F(TableTest, RecordNumbersFollowTableOrder) {
  // Neither sorted nor grouped by case, so a view that came back in index or alphabetical order
  // would differ from the order of appending.
  const TNames names = {"b", "a", "c", "Ärger", "apfel"};
  OpenWith(names);
  EXPECT_EQ(ViewNames(FTable), names);
  EXPECT_EQ(FTable.RecNo(), 5);  // Next on the last record sets Eof and stays there
  FTable.Close();

  OpenImages(FTable, FScratch.Path().string());
  EXPECT_EQ(FTable.RecNo(), 1);
  // Jumps forwards and backwards, so a position can't be right merely by stepping on from the last
  // one. Number 3 must give "c" with the photo 2, 3, 4.
  for (const int recNo : {3, 1, 5, 2}) {
    FTable.SetRecNo(recNo);
    EXPECT_FALSE(FTable.Eof());
    EXPECT_EQ(FTable.RecNo(), recNo);
    EXPECT_EQ(FTable.FieldByName("Name").AsString(), names[recNo - 1]);
    EXPECT_EQ(CurrentPhoto(FTable), Bytes(recNo, static_cast<std::uint8_t>(recNo - 1)));
  }
  // The valid range is 1 to 5. Both neighbours are refused, and the cursor stays on 2, the last
  // number the loop set.
  EXPECT_THROW(FTable.SetRecNo(0), EDatabaseError);
  EXPECT_THROW(FTable.SetRecNo(6), EDatabaseError);
  EXPECT_EQ(FTable.RecNo(), 2);
}

// Expected is in table order, not sorted, because a filter drops records without rearranging the
// rest.
struct TFilterCase {
  std::string Typed;
  TNames Expected;
};

TEST_F(TableTest, TypedPrefixFiltersByFoldedNameWithEveryCharacterLiteral) {
  const TNames names = {"apple",     "Ärger",    "Banana",     "ärmel",  "Apricot",
                        "ΣΟΦΊΑ",     "Жуков",    "O'Brien",    "100%",   "1000",
                        "a_b",       "axb",      "back\\slash", "backup", "*star",
                        "x'; DROP TABLE IMAGES; --", "İstanbul", "ﬁsh"};
  OpenWith(names);
  // Several entries would go wrong if the typed text reached SQL as a pattern or unquoted: % and _
  // are wildcards in LIKE, * is one in GLOB, and a quote ends a literal. Folding joins upper and
  // lower case but keeps accents, so "a" doesn't find Ärger. "100%" finds one name, "100" finds
  // two.
  const TFilterCase cases[] = {
      {"", names},
      {"a", {"apple", "Apricot", "a_b", "axb"}},
      {"ä", {"Ärger", "ärmel"}},
      {"ÄR", {"Ärger", "ärmel"}},
      {"σοφί", {"ΣΟΦΊΑ"}},
      {"жУК", {"Жуков"}},
      {"i", {"İstanbul"}},
      {"o'", {"O'Brien"}},
      {"100%", {"100%"}},
      {"100", {"100%", "1000"}},
      {"a_", {"a_b"}},
      {"back\\", {"back\\slash"}},
      {"*", {"*star"}},
      {"x'; DROP", {"x'; DROP TABLE IMAGES; --"}},
      {"' OR ''='", {}},
      {"fi", {}},  // a ligature is not its letters
      {"zzz", {}},
  };
  for (const TFilterCase& c : cases) {
    SCOPED_TRACE("typed: " + c.Typed);
    FilterByTypedText(FTable, c.Typed);
    EXPECT_EQ(ViewNames(FTable), c.Expected);
    // Record numbers are positions in the filtered view and lead back to the same records.
    for (int recNo = static_cast<int>(c.Expected.size()); recNo >= 1; --recNo) {
      // Goes from the last number to the first, so each record is reached by a step back and not
      // by reading on.
      FTable.SetRecNo(recNo);
      EXPECT_EQ(FTable.FieldByName("Name").AsString(), c.Expected[recNo - 1]);
    }
  }
  FTable.SetFiltered(false);
  EXPECT_EQ(FTable.RecordCount(), static_cast<int>(names.size()));
}

// The filter reads only the index ranges that can hold a match; what it finds must be exactly what
// comparing every name finds, also for names whose first character folds across scripts or into
// ASCII, names that are not valid UTF-8, names stored as blobs and names at a range's very edge.
TEST_F(TableTest, FilterFindsWhatComparingEveryNameFinds) {
  const TNames names = {"kilo", "Kilo", "\u212Aelvin", "sun", "\u017Fun", "Sun", "\u00B5m", "\u03BCm", "\u039Cm",
                        "\u03C3x", "\u03C2x", "\u03A3x", "a", "b", "a\xFF", "\xFF\xFE", "\xFF", "\xC3", "\xC3(",
                        "\U0001F600 smile", "\uFF21", "\uFF41b", "", "ab", "Ab", "aB"};
  OpenWith(names);
  {
    TRawDb raw(FilePath());
    // Appending through the table stores names as text, so a blob name and a NULL name have to
    // come from a raw connection. They are the last rows, and the table sees them once the filter
    // below makes it list its records again.
    raw.Exec("INSERT INTO IMAGES (Name, Photo) VALUES (CAST('kilo-blob' AS BLOB), x'00'), (NULL, x'00')");
  }
  // Built in table order with the raw rows at the end, since the views are compared in order as
  // well as by content.
  TNames all = names;
  all.push_back("kilo-blob");
  all.push_back("");  // NULL reads as empty text
  for (const std::string typed : {"k", "K", "\u212A", "s", "\u017F", "\u00B5", "\u03BC", "\u03C3", "\u03C2", "a", "A",
                                  "ab", "\xFF", "\xFF\xFE", "\xC3", "\U0001F600", "\uFF41", "\uFF21B", "kilo-"}) {
    for (const bool ignoreCase : {true, false}) {
      SCOPED_TRACE(typed + (ignoreCase ? " ignoring case" : " with case"));
      // The expected list comes from comparing each name in turn, without an index. This ties the
      // filter to TextStartsWith; whether folding itself gives the right names is checked by the
      // fixed lists of the test above.
      TNames expected;
      for (const std::string& name : all)
        if (TextStartsWith(name, typed, ignoreCase)) expected.push_back(name);
      FTable.SetFilterOptions(ignoreCase ? TFilterOptions{foCaseInsensitive} : TFilterOptions{});
      FTable.SetFilter("Name = " + QuotedStr(typed + "*"));
      FTable.SetFiltered(true);
      EXPECT_EQ(ViewNames(FTable), expected);
    }
  }
}

TEST_F(TableTest, FilterOptionsChooseCaseAndPartialComparison) {
  OpenWith({"ab", "AB", "ab*", "abc"});
  struct TOptionCase {
    const char* Filter;
    TFilterOptions Options;
    TNames Expected;
  };
  // A final star asks for a prefix, and without one the whole name must match, so 'ab' leaves out
  // "abc". With foNoPartialCompare the star is an ordinary character and only "ab*" remains. Blank
  // text lets every record through.
  const TOptionCase cases[] = {
      {"Name = 'ab*'", {}, {"ab", "ab*", "abc"}},
      {"Name = 'ab*'", {foCaseInsensitive}, {"ab", "AB", "ab*", "abc"}},
      {"Name = 'ab'", {foCaseInsensitive}, {"ab", "AB"}},
      {"Name = 'ab*'", {foNoPartialCompare}, {"ab*"}},
      {"  ", {}, {"ab", "AB", "ab*", "abc"}},
  };
  // Switched on once, before there is any text, so the loop also shows that new options and new
  // text take effect on an open, filtered table without switching it again.
  FTable.SetFiltered(true);
  for (const TOptionCase& c : cases) {
    SCOPED_TRACE(c.Filter);
    FTable.SetFilterOptions(c.Options);
    FTable.SetFilter(c.Filter);
    EXPECT_EQ(ViewNames(FTable), c.Expected);
  }
}

TEST_F(TableTest, RefusedFilterChangesNothing) {
  OpenWith({"ab", "cd"});
  FilterByTypedText(FTable, "a");
  // One text has an operator the filter doesn't know, the other a field the table doesn't have.
  // After either, the old text and the old view must both still be in force.
  for (const char* bad : {"Name ~ 'x'", "Nope = 'x*'"}) {
    EXPECT_THROW(FTable.SetFilter(bad), EDatabaseError) << bad;
    EXPECT_EQ(FTable.Filter(), "Name = 'a*'");
    EXPECT_EQ(ViewNames(FTable), TNames{"ab"});
  }
  // Switched off, the filter text is not looked at; switching on with bad text is refused.
  FTable.SetFiltered(false);
  EXPECT_EQ(FTable.RecordCount(), 2);
  FTable.Close();
  // Neither setter may raise while the table is closed; the refusal has to come from Open, which
  // then leaves the table closed.
  FTable.SetFilter("Name = broken");
  FTable.SetFiltered(true);
  EXPECT_THROW(FTable.Open(), EDatabaseError);
  EXPECT_FALSE(FTable.Active());
}

TEST_F(TableTest, PostedRecordIsStoredWholeAndJoinsTheEndOfTheView) {
  struct TAppendCase {
    std::string Name;
    std::vector<std::uint8_t> Photo;
  };
  // The large photo spans many database pages, and the single zero byte would be lost if the value
  // were handled as a terminated string.
  const TAppendCase cases[] = {
      {"big", Bytes(300'000, 7)},
      {"one", {0}},
      {"", {}},  // empty text and an empty photo stay values, not NULL
  };
  OpenWith({"alpha", "beta"});
  FilterByTypedText(FTable, "al");
  // Only "alpha" passes the filter "al", so the view starts with one record although the file
  // holds two.
  int expectedCount = 1;
  for (const TAppendCase& c : cases) {
    AppendRecord(FTable, c.Name, c.Photo);
    ++expectedCount;
    // Kept in the view although the filter does not match, so its record number stays valid.
    EXPECT_EQ(FTable.RecordCount(), expectedCount);
    // Counted in the filtered view: "big" is number 2 here, though it is the third row of the
    // file.
    EXPECT_EQ(FTable.RecNo(), expectedCount);
    EXPECT_EQ(FTable.FieldByName("Name").AsString(), c.Name);
    EXPECT_EQ(CurrentPhoto(FTable), c.Photo);
  }
  FTable.Close();

  TRawDb raw(FilePath());
  EXPECT_EQ(raw.Column("SELECT Name FROM IMAGES ORDER BY rowid"),
            (TNames{"alpha", "beta", "big", "one", ""}));
  // Descending rowid picks the record appended last. A NULL photo would make the whole
  // concatenation NULL, so "textblob0" proves both types and the zero length at once.
  EXPECT_EQ(raw.Column("SELECT typeof(Name) || typeof(Photo) || length(Photo) FROM IMAGES "
                       "ORDER BY rowid DESC LIMIT 1"),
            TNames{"textblob0"});
  // The filter setting outlasts Close. Left on, the reopened view would hold only "alpha" and
  // number 3 would be refused; switched off, number 3 is "big".
  FTable.SetFiltered(false);
  OpenImages(FTable, FScratch.Path().string());
  FTable.SetRecNo(3);
  EXPECT_EQ(CurrentPhoto(FTable), cases[0].Photo);
}

TEST_F(TableTest, CancelLeavesTableAndCursorAsTheyWere) {
  OpenWith({"a", "b", "c"});
  // A middle record, so a cursor that Cancel sent to the first or last record would be noticed.
  FTable.SetRecNo(2);
  FTable.Append();
  EXPECT_EQ(FTable.State(), TDataSetState::dsInsert);
  FTable.FieldByName("Name").SetAsString("never");
  // Held in a variable so that it outlives the record it writes to; the write after Cancel depends
  // on that.
  auto blob = FTable.CreateBlobStream(FTable.FieldByName("Photo"), TBlobStreamMode::bmWrite);
  blob->WriteBuffer("xyz", 3);
  FTable.Cancel();

  EXPECT_EQ(FTable.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(FTable.RecNo(), 2);
  EXPECT_EQ(FTable.FieldByName("Name").AsString(), "b");
  EXPECT_THROW(blob->WriteBuffer("!", 1), EDatabaseError);  // its record is gone
  FTable.Close();
  EXPECT_EQ(TRawDb(FilePath()).Scalar("SELECT count(*) FROM IMAGES"), "3");
}

TEST_F(TableTest, BlobStreamModesReadReplaceOrExtendTheValue) {
  OpenWith({"a"});
  // The same reference is used while browsing, while appending and after Post, so the field object
  // must stay in place and follow the current record.
  TField& photo = FTable.FieldByName("Photo");
  auto copy = FTable.CreateBlobStream(photo, TBlobStreamMode::bmRead);
  EXPECT_EQ(copy->Size(), 1);

  FTable.Append();
  photo.SetAsString("abc");
  {
    // The stream starts at the beginning of the existing value. Reading three bytes moves it to
    // the end, so "d" is added there; written at once, it would replace the "a".
    auto extend = FTable.CreateBlobStream(photo, TBlobStreamMode::bmReadWrite);
    char head[3] = {};
    extend->ReadBuffer(head, 3);
    EXPECT_EQ(std::string(head, 3), "abc");
    extend->WriteBuffer("d", 1);
  }
  EXPECT_EQ(photo.AsString(), "abcd");
  // bmWrite drops the old value first; writing over "abcd" without that would leave "newd". The
  // temporary stream is gone before the next line reads the field.
  FTable.CreateBlobStream(photo, TBlobStreamMode::bmWrite)->WriteBuffer("new", 3);
  EXPECT_EQ(photo.AsString(), "new");
  FTable.Post();
  EXPECT_EQ(photo.AsString(), "new");
  EXPECT_EQ(FTable.FieldByName("Name").AsString(), "");
}

TEST_F(TableTest, MisuseRaisesAndChangesNothing) {
  // Three groups follow, one for each state: closed, browsing and appending. The same call can be
  // right in one state and misuse in another, so an action has to be listed under the state in
  // which it must raise.
  const std::pair<const char*, std::function<void(TTable&)>> closedTable[] = {
      {"RecordCount", [](TTable& t) { t.RecordCount(); }},
      {"First", [](TTable& t) { t.First(); }},
      {"FieldByName", [](TTable& t) { t.FieldByName("Name"); }},
      {"Append", [](TTable& t) { t.Append(); }},
  };
  for (const auto& [what, action] : closedTable) EXPECT_THROW(action(FTable), EDatabaseError) << what;

  OpenWith({"a", "b"});
  const std::pair<const char*, std::function<void(TTable&)>> browsing[] = {
      {"Post", [](TTable& t) { t.Post(); }},
      {"SetAsString", [](TTable& t) { t.FieldByName("Name").SetAsString("x"); }},
      {"bmWrite", [](TTable& t) {
         t.CreateBlobStream(t.FieldByName("Photo"), TBlobStreamMode::bmWrite);
       }},
      {"unknown field", [](TTable& t) { t.FieldByName("Nope"); }},
      {"SetTableName", [](TTable& t) { t.SetTableName("OTHER.DB"); }},
  };
  for (const auto& [what, action] : browsing) EXPECT_THROW(action(FTable), EDatabaseError) << what;

  FTable.Append();
  // While a record is being appended, moving, filtering or starting another one raises; the
  // pending record is neither posted nor dropped silently, as the state check after the loop
  // shows.
  const std::pair<const char*, std::function<void(TTable&)>> appending[] = {
      {"First", [](TTable& t) { t.First(); }},
      {"SetRecNo", [](TTable& t) { t.SetRecNo(1); }},
      {"Append", [](TTable& t) { t.Append(); }},
      {"SetFiltered", [](TTable& t) { t.SetFiltered(true); }},
  };
  for (const auto& [what, action] : appending) EXPECT_THROW(action(FTable), EDatabaseError) << what;
  EXPECT_EQ(FTable.State(), TDataSetState::dsInsert);
  // Needed before the view is walked, since moves are refused in the insert state.
  FTable.Cancel();
  EXPECT_EQ(ViewNames(FTable), (TNames{"a", "b"}));
}

TEST_F(TableTest, RecordDeletedElsewhereRaisesWhenRead) {
  OpenWith({"a", "b", "c"});
  TRawDb(FilePath()).Exec("DELETE FROM IMAGES WHERE Name = 'b'");
  FTable.SetRecNo(2);  // the view is unchanged until it is listed again
  // Moving to the deleted record's number is accepted; the error comes only when a field is read.
  try {
    FTable.FieldByName("Name").AsString();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(e.Message().find(FilePath()), std::string::npos) << e.Message();
  }
  FTable.SetRecNo(3);
  EXPECT_EQ(FTable.FieldByName("Name").AsString(), "c");
  // No filter text is set, so nothing is filtered out and the call serves only to renew the list.
  // The numbers close up: "c" moves from 3 to 2.
  FTable.SetFiltered(true);  // lists the view again
  EXPECT_EQ(ViewNames(FTable), (TNames{"a", "c"}));
}

}  // namespace
}  // namespace lumora
