// File-name helpers: the folder part keeps its separator; extensions are only the last one and
// never come from a folder name.
#include "platform/filenames.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

// Checks the path helpers on plain strings: a table of names is split into folder, name, extension
// and bare name, then single calls cover replacing extensions, trailing separators, comparison
// without case and expanding dot segments. In each row path plus name gives back the input, and
// bare plus ext gives name, so no character may be lost or counted twice.
struct NameCase {
  const char* fileName;
  const char* path;
  const char* name;
  const char* ext;
  const char* bare;
};

TEST(FileNames, PartsOfAName) {
  const NameCase cases[] = {
      {"/a/b/c.jpg", "/a/b/", "c.jpg", ".jpg", "c"},
      {"c.jpg", "", "c.jpg", ".jpg", "c"},
      {"/p/holiday.2024.final.png", "/p/", "holiday.2024.final.png", ".png", "holiday.2024.final"},
      {"/a.b/README", "/a.b/", "README", "", "README"},
      {"/a/.hidden", "/a/", ".hidden", ".hidden", ""},
      {"/a/dir/", "/a/dir/", "", "", ""},
      {"trailing.", "", "trailing.", ".", "trailing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    EXPECT_EQ(ExtractFilePath(c.fileName), c.path);
    EXPECT_EQ(ExtractFileName(c.fileName), c.name);
    EXPECT_EQ(ExtractFileExt(c.fileName), c.ext);
    EXPECT_EQ(ExtractFileNameWithoutExt(c.fileName), c.bare);
  }
}

TEST(FileNames, ChangeExtAndDelimiters) {
  EXPECT_EQ(ChangeFileExt("/x/a.tar.gz", ".bz2"), "/x/a.tar.bz2");
  EXPECT_EQ(ChangeFileExt("/x.d/a", ".png"), "/x.d/a.png");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp"), "/tmp/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp/"), "/tmp/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/tmp//"), "/tmp");
  // The root is the exception to stripping: without its only separator the result would be empty
  // and no longer name a folder.
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
  EXPECT_TRUE(SameText(".JPG", ".jpg"));
  EXPECT_FALSE(SameText(".jpg", ".jpeg"));
  EXPECT_EQ(ExpandFileName("/a/./b/../c"), "/a/c");
  EXPECT_EQ(ExecutableDirectory().back(), '/');
}

}  // namespace
}  // namespace lumora
