/*
 * Lists real temporary folders through DirSearch and checks the entries it fills in. A search
 * begins with First, which already delivers an entry, and goes on with Next until that returns
 * false. The helpers create files of a known size and gather a whole listing into a map by name,
 * because the order of entries is not fixed.
 */
#include "platform/dir_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/files.h"
#include "tests/support/temp_folder.h"

namespace qv {
namespace {

using test::TempFolder;

void WriteBytes(const std::string& name, int count) {
  // The ASSERT below leaves only this helper, not the calling test; a file that could not be made
  // shows up there as a missing entry.
  std::FILE* f = OpenFile(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < count; ++i) std::fputc('x', f);
  std::fclose(f);
}

std::map<std::string, DirEntry> ListAll(const std::string& folder) {
  std::map<std::string, DirEntry> found;
  DirSearch search;
  DirEntry e;
  // Bounded: a folder of a test never holds more than a few entries.
  for (bool ok = search.First(folder.c_str(), &e); ok && found.size() < 100;
       ok = search.Next(&e))
    found[e.name] = e;
  return found;
}

TEST(DirSearchTest, GivesEveryEntryWithKindSizeAndTime) {
  TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  WriteBytes(folder / "a.txt", 3);
  WriteBytes(folder / "noext", 0);
  ASSERT_TRUE(MakeDirectory((folder / "sub").c_str()));
  ASSERT_TRUE(SetFileTimes((folder / "a.txt").c_str(), 1, 1381763366));

  auto found = ListAll(folder.Path());
  ASSERT_EQ(found.size(), 5u);  // ".", "..", two files and the folder
  ASSERT_TRUE(found.count("."));
  ASSERT_TRUE(found.count(".."));
  EXPECT_TRUE(found["."].isDirectory);
  EXPECT_TRUE(found[".."].isDirectory);
  EXPECT_FALSE(found["a.txt"].isDirectory);
  EXPECT_EQ(found["a.txt"].size, 3);
  EXPECT_EQ(found["a.txt"].modifyTime, 1381763366);
  EXPECT_FALSE(found["noext"].isDirectory);
  EXPECT_EQ(found["noext"].size, 0);
  EXPECT_TRUE(found["sub"].isDirectory);
  // A folder reports size 0, whatever size the file system gives for it.
  EXPECT_EQ(found["sub"].size, 0);
}

TEST(DirSearchTest, FolderNamedWithBackslashesAndTrailingOne) {
  TempFolder folder;
  ASSERT_TRUE(MakeDirectory((folder / "d").c_str()));
  WriteBytes(folder / "d/f", 1);
  std::string dos = folder.Path() + "\\d\\";
  auto found = ListAll(dos);
  // The three entries are ".", ".." and "f".
  EXPECT_EQ(found.size(), 3u);
  EXPECT_EQ(found["f"].size, 1);  // status read through the folder's name
}

TEST(DirSearchTest, MissingFolderOrClosedSearchGivesNothing) {
  TempFolder folder;
  DirSearch search;
  DirEntry e;
  EXPECT_FALSE(search.First((folder / "missing").c_str(), &e));
  // After a failed First, Next must also give false and not read from a search that was never
  // opened.
  EXPECT_FALSE(search.Next(&e));
  ASSERT_TRUE(search.First(folder.Path().c_str(), &e));
  search.Close();
  EXPECT_FALSE(search.Next(&e));
  search.Close();  // twice is harmless
}

}  // namespace
}  // namespace qv
