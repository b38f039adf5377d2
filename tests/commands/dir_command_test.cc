// The "dir" interpreter and the listing, existence and checksum operations.
#include "commands/dir_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "commands/reply_buffer.h"
#include "foundation/scramble.h"
#include "tests/commands/command_fixture.h"

namespace qv::test {
namespace {

// The helpers here turn the command interface into values that tests can compare. A command's text
// goes through DirCommand, which leaves its reply in the shared reply buffer, and Lines then
// splits a listing into its entries.
class DirCommandTest : public CommandTest {
 protected:
  static std::string Dir(const std::string& text) {
    // The returned length bounds the copy. It is taken at once because the next command reuses the
    // same buffer.
    return std::string(ReplyBuffer(), DirCommand(text.c_str()));
  }
  // The lines of a listing after its head line.
  static std::vector<std::string> Lines(const std::string& listing) {
    std::vector<std::string> lines;
    std::istringstream in(listing);
    std::string line;
    // The head line is read and dropped, so a reply of one line gives an empty vector.
    std::getline(in, line);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
};

TEST_F(DirCommandTest, LsWithoutWorkDirectoryListsTheCurrentOne) {
  MakeFile("five", "12345");
  MakeDir("sub");
  std::string listing = Dir("Ls");
  // The + 1 keeps the newline in the compared text. Without a newline, npos + 1 wraps to 0, the
  // substring is empty and the check fails.
  EXPECT_EQ(listing.substr(0, listing.find('\n') + 1),
            "Ok Ls " + root_ + "\\\n");
  // The set makes the checks independent of the order in which the directory gives its entries.
  std::set<std::string> lines;
  for (const std::string& l : Lines(listing)) lines.insert(l);
  // Directories show size 0 here; the time is that of each entry.
  bool sawParent = false;
  for (const std::string& l : lines) {
    EXPECT_NE(l.substr(0, 2), ". ") << l;
    if (l.substr(0, 3) == ".. ") {
      sawParent = true;
      EXPECT_EQ(l.back(), '/') << l;
    }
  }
  EXPECT_TRUE(sawParent) << listing;
  bool sawFive = false, sawSub = false;
  for (const std::string& l : lines) {
    if (l.rfind("five 5 ", 0) == 0) {
      sawFive = true;
      EXPECT_EQ(l.back(), 'a') << l;
      // The file carries the time of its making, not the fixed time source, so just the width is
      // compared: 28 characters for a one-digit size.
      EXPECT_EQ(l.size(), std::string("five 5 01.01.2013 00:00:05 a").size());
    }
    if (l.rfind("sub ", 0) == 0) {
      sawSub = true;
      EXPECT_EQ(l.back(), '/') << l;
    }
  }
  EXPECT_TRUE(sawFive && sawSub) << listing;
  // The three are "..", "five" and "sub", so an extra entry would fail here.
  EXPECT_EQ(lines.size(), 3u) << listing;
}

TEST_F(DirCommandTest, LsWithWorkDirectoryResolvesRelativeNames) {
  MakeDir("work");
  MakeDir("work/in");
  MakeFile("work/in/f");
  MakeDir("elsewhere");
  // The current directory differs from the work directory, so a name resolved against the wrong
  // one would give another head line.
  ASSERT_EQ(chdir((root_ + "/elsewhere").c_str()), 0);
  SetWorkDirectoryText((root_ + "/work").c_str());
  std::string listing = Dir("Ls");
  EXPECT_EQ(listing.rfind("Ok Ls " + root_ + "/work\\\n", 0), 0u) << listing;
  EXPECT_NE(listing.find("\nin "), std::string::npos) << listing;
  listing = Dir("Ls in");
  EXPECT_EQ(listing.rfind("Ok Ls " + root_ + "/work\\in\\\n", 0), 0u)
      << listing;
  EXPECT_NE(listing.find("\nf 1 "), std::string::npos) << listing;
  // A one-character name is never prefixed, nor a drive-style name.
  EXPECT_EQ(Dir("Ls nope"), "?Ls can't_open " + root_ + "/work\\nope\\");
  // The unprefixed one-character name also comes back without the trailing backslash that the
  // longer names get.
  EXPECT_EQ(Dir("Ls x"), "?Ls can't_open x");
  EXPECT_EQ(Dir("Ls C:\\none"), "?Ls can't_open C:\\none\\");
  // "Pwd" gives the current directory, which the work directory leaves.
  EXPECT_EQ(Dir("Pwd"), "Ok Pwd " + root_ + "/elsewhere");
}

TEST_F(DirCommandTest, MkdirMakesTheDirectoryInTheWorkDirectoryOnce) {
  MakeDir("work");
  SetWorkDirectoryText((root_ + "/work").c_str());
  EXPECT_EQ(Dir("Mkdir made"), "Ok Mkdir made");
  EXPECT_TRUE(Exists("work/made"));
  EXPECT_FALSE(Exists("made"));
  // A directory that is already there counts as success. The reply repeats the name as given, not
  // the resolved path.
  EXPECT_EQ(Dir("Mkdir made"), "Ok Mkdir made");
  // One level is made per command, so a missing parent is a failure.
  EXPECT_EQ(Dir("Mkdir no/such/parent"), "?Mkdir can't_create no/such/parent");
}

TEST_F(DirCommandTest, ExistdirTellsDirectoriesAndTestsTheRootWithoutName) {
  MakeDir("there");
  MakeFile("plain");
  EXPECT_EQ(Dir("Existdir there"), "Ok Existdir there");
  EXPECT_EQ(Dir("Existdir gone"), "?Existdir doesn't_exist gone");
  EXPECT_EQ(Dir("Existdir plain"), "?Existdir doesn't_exist plain");
  // No argument: a lone backslash, the root.
  EXPECT_EQ(Dir("Existdir"), "Ok Existdir ");
  // Called directly, the empty name is no directory. The command above maps a missing argument to
  // the root before it asks.
  EXPECT_EQ(DirectoryExists(""), 0);
}

TEST_F(DirCommandTest, CrcfileSumsWholeBlocksAndCallsEmptyFilesMissing) {
  std::string block(8192, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  MakeFile("block", block);
  MakeFile("empty", "");
  MakeFile("short", block.substr(0, 100));
  char want[8];
  std::snprintf(want, sizeof want, "%04X", Crc16(0, block.data(), 8192));
  EXPECT_EQ(Dir("Crcfile block"), std::string("Ok Crcfile block ") + want);
  char sum[8] = "none";
  // FileCrc returns the number of bytes summed and writes the sum as four hex digits.
  EXPECT_EQ(FileCrc(sum, "block"), 8192);
  EXPECT_STREQ(sum, want);
  // A file shorter than a block is summed over its own 100 bytes, not over a whole 8192-byte
  // block.
  std::snprintf(want, sizeof want, "%04X", Crc16(0, block.data(), 100));
  EXPECT_EQ(Dir("Crcfile short"), std::string("Ok Crcfile short ") + want);
  // An empty file sums 0 bytes, the same result as a file that cannot be opened, hence the same
  // reply.
  EXPECT_EQ(Dir("Crcfile empty"), "?Crcfile doesn't_exist empty");
  EXPECT_EQ(Dir("Crcfile missing"), "?Crcfile doesn't_exist missing");
  std::strcpy(sum, "none");
  EXPECT_EQ(FileCrc(sum, "missing"), 0);
  EXPECT_STREQ(sum, "none");
  // With a work directory the reply names the resolved file.
  SetWorkDirectoryText(root_.c_str());
  std::snprintf(want, sizeof want, "%04X", Crc16(0, block.data(), 8192));
  EXPECT_EQ(Dir("Crcfile block"),
            "Ok Crcfile " + root_ + "\\block " + std::string(want));
}

TEST_F(DirCommandTest, NamesOnlyAndDeleteModes) {
  MakeFile("f1");
  MakeFile("f2");
  MakeDir("d");
  // The third argument asks for bare names, each followed by a blank, and leaves out the directory
  // "d".
  int32_t n = ListDirectory("getconf", "", true, false);
  std::string names(ReplyBuffer(), n);
  EXPECT_TRUE(names == "f1 f2 " || names == "f2 f1 ") << names;
  // The fourth argument deletes the files met. It returns 0 because success leaves no reply text,
  // and subdirectories stay.
  EXPECT_EQ(ListDirectory("Rmdir", root_.c_str(), false, true), 0);
  EXPECT_FALSE(Exists("f1"));
  EXPECT_FALSE(Exists("f2"));
  EXPECT_TRUE(Exists("d"));
  n = ListDirectory("Rmdir", "gone", false, true);
  EXPECT_EQ(std::string(ReplyBuffer(), n), "?Rmdir can't_open gone\\");
}

TEST_F(DirCommandTest, UnknownCommandsAreNamedInFull) {
  EXPECT_EQ(Dir("Lsx a"), "?unknown: Lsx a");
  EXPECT_EQ(Dir(""), "?unknown: ");
  EXPECT_EQ(Dir("ls"), "?unknown: ls");
}

TEST_F(DirCommandTest, OverlongPathsAreRefusedWithoutOverrun) {
  MakeDir("work");
  SetWorkDirectoryText((root_ + "/work").c_str());
  // "/work" takes 5 characters and the joining backslash 1, so the resolved name has kPathSize - 1
  // characters and the terminator fills the last byte.
  std::string fits(kPathSize - 2 - (root_.size() + 5), 'p');  // 519 in all
  char dst[kPathSize];
  EXPECT_TRUE(ResolvePath(dst, fits.c_str()));
  EXPECT_EQ(std::strlen(dst), static_cast<size_t>(kPathSize - 1));
  std::string tooLong = fits + "p";
  // One character more leaves no room for the terminator. The name is refused and dst emptied
  // instead of being cut to a different path.
  EXPECT_FALSE(ResolvePath(dst, tooLong.c_str()));
  EXPECT_STREQ(dst, "");
  std::string huge(5000, 'h');
  EXPECT_EQ(Dir("Ls " + huge), "?Ls can't_open " + huge);
  EXPECT_EQ(Dir("Existdir " + huge), "?Existdir doesn't_exist " + huge);
  EXPECT_EQ(Dir("Mkdir " + huge), "?Mkdir can't_create " + huge);
  EXPECT_EQ(Dir("Crcfile " + huge), "?Crcfile name_too_long");
  char sum[8] = "none";
  EXPECT_EQ(FileCrc(sum, huge.c_str()), 0);
  // A name that fits but whose trailing backslash would not.
  std::string edge(kPathSize - 1 - (root_.size() + 6), 'e');
  // The resolved name again fills kPathSize - 1 characters, so it passes here, but ListDirectory
  // has no room to append its backslash.
  ASSERT_TRUE(ResolvePath(dst, edge.c_str()));
  EXPECT_EQ(ListDirectory("Ls", edge.c_str(), false, false),
            static_cast<int32_t>(std::strlen("?Ls can't_open ") + edge.size()));
}

TEST_F(DirCommandTest, CurrentDirectoryBeyond600CharactersIsRefused) {
  // Nested directories until the current directory is longer than 600.
  std::string path = root_;
  // Each round adds 51 characters, and the loop ends with the first path longer than 650.
  while (path.size() <= 650) {
    path += "/" + std::string(50, 'd');
    ASSERT_TRUE(MakeDirectory(path.c_str()));
  }
  ASSERT_EQ(chdir(path.c_str()), 0);
  // The reply has no name after the blank, since the command gave none, while "Pwd" below still
  // returns the whole path.
  EXPECT_EQ(Dir("Ls"), "?Ls can't_open ");
  EXPECT_EQ(Dir("Pwd"), "Ok Pwd " + path);
}

TEST_F(DirCommandTest, LongListingStopsBeforeTheBufferEnds) {
  // 400 entries of about 230 bytes each would need 92,000 bytes.
  for (int i = 0; i < 400; ++i) {
    std::string name = std::to_string(i) + std::string(200, 'n');
    MakeFile(name);
  }
  int32_t n = DirCommand("Ls");
  std::string listing(ReplyBuffer(), n);
  EXPECT_LT(n, kReportSize);
  // Reaching the limit shows that the listing was stopped by size, and the newline checked next
  // shows that the last entry is whole.
  EXPECT_GE(n, kListingLimit);
  EXPECT_EQ(listing.back(), '\n');
}

}  // namespace
}  // namespace qv::test
