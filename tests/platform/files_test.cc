/*
 * Exercises the file wrappers on a real temporary folder: names with backslashes, failures, file
 * times and the current directory. Most tests act through one wrapper and confirm the effect
 * through StatFile, often under the slash form of the same name. The fixture gives each test its
 * own folder, so no test sees another's files.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/temp_folder.h"

namespace qv {
namespace {

using test::TempFolder;

void WriteText(const std::string& name, const char* text) {
  std::FILE* f = OpenFile(name.c_str(), "w");
  ASSERT_NE(f, nullptr) << name;
  std::fputs(text, f);
  std::fclose(f);
}

// True for folders as well as for plain files.
bool Exists(const std::string& name) {
  FileStatus status;
  return StatFile(name.c_str(), &status);
}

class FilesTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
  // folder path.
  void SetUp() override { ASSERT_FALSE(folder.Path().empty()); }
  TempFolder folder;
};

TEST_F(FilesTest, BackslashesBecomeSlashesWhereNamesReachTheSystem) {
  EXPECT_EQ(OsName("a\\b\\c.txt"), "a/b/c.txt");
  EXPECT_EQ(OsName(nullptr), "");

  // Everything is created under backslash names and looked up under slash names. If a wrapper
  // skipped the conversion, Linux would take the backslash as part of a file name and the lookup
  // would fail.
  std::string dosDir = folder.Path() + "\\sub";
  ASSERT_TRUE(MakeDirectory(dosDir.c_str()));
  FileStatus st;
  ASSERT_TRUE(StatFile((folder / "sub").c_str(), &st));
  EXPECT_TRUE(st.isDirectory);

  std::string dosFile = dosDir + "\\f.txt";
  WriteText(dosFile, "abc");
  EXPECT_TRUE(Exists(folder / "sub/f.txt"));
  std::string dosNew = dosDir + "\\g.txt";
  ASSERT_TRUE(RenameFile(dosFile.c_str(), dosNew.c_str()));
  EXPECT_TRUE(Exists(folder / "sub/g.txt"));
  ASSERT_TRUE(DeleteFile(dosNew.c_str()));
  EXPECT_FALSE(Exists(folder / "sub/g.txt"));
  // This works only because the one file inside was renamed and then deleted; a folder with
  // content is refused.
  ASSERT_TRUE(RemoveDirectory(dosDir.c_str()));
  EXPECT_FALSE(Exists(folder / "sub"));
}

TEST_F(FilesTest, FailuresAreReportedWithTheSystemError) {
  std::string missing = folder / "missing";
  EXPECT_FALSE(DeleteFile(missing.c_str()));
  EXPECT_FALSE(RenameFile(missing.c_str(), (folder / "x").c_str()));
  EXPECT_FALSE(RemoveDirectory(missing.c_str()));
  EXPECT_EQ(OpenFile(missing.c_str(), "r"), nullptr);
  FileStatus st;
  // A preset value shows that a failed StatFile clears the size and does not leave the old one
  // standing.
  st.size = 99;
  EXPECT_FALSE(StatFile(missing.c_str(), &st));
  EXPECT_EQ(st.size, 0);

  // A directory that is not empty stays, and a directory is no plain file.
  std::string dir = folder / "full";
  ASSERT_TRUE(MakeDirectory(dir.c_str()));
  EXPECT_FALSE(MakeDirectory(dir.c_str()));
  WriteText(dir + "/f", "x");
  EXPECT_FALSE(RemoveDirectory(dir.c_str()));
  EXPECT_FALSE(DeleteFile(dir.c_str()));
  EXPECT_TRUE(Exists(dir));

  EXPECT_FALSE(DeleteFile(nullptr));
}

TEST_F(FilesTest, FileTimesAreSetAndReadBack) {
  std::string name = folder / "t.txt";
  WriteText(name, "12345");
  // The access time comes first and the modify time second; two different values would expose a
  // swap.
  ASSERT_TRUE(SetFileTimes(name.c_str(), 1000000000, 1381763366));
  FileStatus st;
  ASSERT_TRUE(StatFile(name.c_str(), &st));
  EXPECT_EQ(st.size, 5);
  EXPECT_FALSE(st.isDirectory);
  EXPECT_EQ(st.modifyTime, 1381763366);
  EXPECT_EQ(st.accessTime, 1000000000);

  // Zero is stored as a real time and not taken to mean "now" or "leave as it is".
  ASSERT_TRUE(SetFileTimes(name.c_str(), 0, 0));  // the epoch itself
  ASSERT_TRUE(StatFile(name.c_str(), &st));
  EXPECT_EQ(st.modifyTime, 0);
  EXPECT_FALSE(SetFileTimes((folder / "missing").c_str(), 0, 0));
}

TEST_F(FilesTest, CurrentDirectoryIsReadWhereItFits) {
  char before[4096];
  ASSERT_TRUE(GetCurrentDirectory(before, sizeof before));
  ASSERT_EQ(chdir(folder.Path().c_str()), 0);
  char now[4096];
  EXPECT_TRUE(GetCurrentDirectory(now, sizeof now));
  // The working directory belongs to the whole process, so it is put back before the comparisons
  // below.
  ASSERT_EQ(chdir(before), 0);
  // /tmp may be a link, so compare the end only.
  std::string here = now;
  std::string tail = folder.Path().substr(folder.Path().rfind('/'));
  EXPECT_EQ(here.substr(here.size() - tail.size()), tail);

  // Filled with x so that the empty string can only come from the call, which must end the buffer
  // even when the path does not fit.
  char tiny[2] = {'x', 'x'};
  EXPECT_FALSE(GetCurrentDirectory(tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "");
}

}  // namespace
}  // namespace qv
