// The confinement of names from outside to a file root.
#include "commands/file_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "commands/dir_command.h"

namespace qv {
namespace {

TEST(FileRootTest, NamesThatStayInsideAndNamesThatLeave) {
  const struct {
    const char* name;
    bool inside;
  } cases[] = {
      {"", true},
      {"x", true},
      {"a/b/c.txt", true},
      {"a\\b\\c.txt", true},
      {"a/../b", true},  // down and up again, never above the root
      {"./x", true},
      {"a//b", true},
      {"...", true},  // a name, not a step up
      {"..x", true},
      {"x..", true},
      {"a/b/../../c", true},
      {"/etc/passwd", false},
      {"\\etc\\passwd", false},
      {"..", false},
      {"../x", false},
      {"..\\x", false},
      {"a/../../x", false},
      {"a/../..", false},
      {"./../x", false},
      {"a\\..\\..\\x", false},
      {"C:x", false},
      {"C:\\Windows", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NameStaysInside(c.name), c.inside) << c.name;
}

TEST(FileRootTest, ResolvedNamesBeginWithTheRoot) {
  char dst[kPathSize];
  EXPECT_TRUE(ResolveInRoot(dst, sizeof dst, "/srv/root", "a/b.txt"));
  EXPECT_STREQ(dst, "/srv/root\\a/b.txt");
  EXPECT_TRUE(ResolveInRoot(dst, sizeof dst, "/srv/root", "x"));  // one char
  EXPECT_STREQ(dst, "/srv/root\\x");
  EXPECT_TRUE(ResolveInRoot(dst, sizeof dst, "/srv/root", "  "));
  EXPECT_STREQ(dst, "/srv/root");
  EXPECT_FALSE(ResolveInRoot(dst, sizeof dst, "/srv/root", "../x"));
  EXPECT_STREQ(dst, "");
  EXPECT_FALSE(ResolveInRoot(dst, sizeof dst, "/srv/root", "/etc/passwd"));
  EXPECT_STREQ(dst, "");
  const std::string longName(kPathSize, 'n');
  EXPECT_FALSE(ResolveInRoot(dst, sizeof dst, "/srv/root", longName.c_str()));
  EXPECT_STREQ(dst, "");
}

TEST(FileRootTest, RootIsAnExistingFolderNamedAbsolutely) {
  char pattern[] = "/tmp/qvXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::filesystem::create_directory(dir + "/sub");
  {
    std::FILE* f = std::fopen((dir + "/file").c_str(), "w");
    std::fclose(f);
  }
  char saved[kCurrentDirSize];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);

  std::string root = "unchanged";
  EXPECT_TRUE(MakeFileRoot("sub", &root));
  EXPECT_EQ(root, dir + "\\sub");
  EXPECT_TRUE(MakeFileRoot((dir + "/sub//").c_str(), &root));
  EXPECT_EQ(root, dir + "/sub");
  root = "unchanged";
  for (const char* bad : {"", "missing", "file"}) {
    EXPECT_FALSE(MakeFileRoot(bad, &root)) << bad;
    EXPECT_EQ(root, "unchanged");
  }
  EXPECT_FALSE(MakeFileRoot(nullptr, &root));

  ASSERT_EQ(chdir(saved), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv
