// The confinement of names from outside to a file root.
#include "commands/file_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "commands/dir_command.h"
#include "commands/file_block.h"
#include "commands/file_transfer.h"
#include "commands/reply_buffer.h"
#include "commands/service_context.h"
#include "commands/sys_command.h"
#include "commands/transfer_table.h"
#include "message/frame.h"
#include "message/rights.h"
#include "tests/commands/command_fixture.h"

namespace qv {
namespace {

// Names are judged as text, with no folder on disk. What counts is the depth after each step:
// "a/../b" goes 1, 0, 1 and stays inside, while "a/../../x" falls to -1 and is refused even though
// it ends with a name. Both slashes separate steps, and a leading slash or a drive prefix is
// refused outright.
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
  // The root and the name are joined by a backslash, and slashes already in the name are kept.
  EXPECT_TRUE(ResolveInRoot(dst, sizeof dst, "/srv/root", "a/b.txt"));
  EXPECT_STREQ(dst, "/srv/root\\a/b.txt");
  EXPECT_TRUE(ResolveInRoot(dst, sizeof dst, "/srv/root", "x"));  // one char
  EXPECT_STREQ(dst, "/srv/root\\x");
  // A name of blanks stands for the root itself, so nothing is appended.
  EXPECT_TRUE(ResolveInRoot(dst, sizeof dst, "/srv/root", "  "));
  EXPECT_STREQ(dst, "/srv/root");
  EXPECT_FALSE(ResolveInRoot(dst, sizeof dst, "/srv/root", "../x"));
  // A refusal empties dst, so the path from the call before cannot be used by mistake.
  EXPECT_STREQ(dst, "");
  EXPECT_FALSE(ResolveInRoot(dst, sizeof dst, "/srv/root", "/etc/passwd"));
  EXPECT_STREQ(dst, "");
  // The name alone fills kPathSize, so with the root in front it cannot fit and is refused rather
  // than cut.
  const std::string longName(kPathSize, 'n');
  EXPECT_FALSE(ResolveInRoot(dst, sizeof dst, "/srv/root", longName.c_str()));
  EXPECT_STREQ(dst, "");
}

TEST(FileRootTest, RootIsAnExistingFolderNamedAbsolutely) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/qvXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::filesystem::create_directory(dir + "/sub");
  {
    std::FILE* f = std::fopen((dir + "/file").c_str(), "w");
    std::fclose(f);
  }
  // The current directory belongs to the whole process, so it is saved here and restored before
  // the folder is removed.
  char saved[kCurrentDirSize];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);

  std::string root = "unchanged";
  // A relative root is made absolute with the current directory of this moment, so a later chdir
  // does not move it.
  EXPECT_TRUE(MakeFileRoot("sub", &root));
  EXPECT_EQ(root, dir + "\\sub");
  // An absolute root keeps its own slashes and loses the trailing ones.
  EXPECT_TRUE(MakeFileRoot((dir + "/sub//").c_str(), &root));
  EXPECT_EQ(root, dir + "/sub");
  // The marker text shows that a failed call leaves the caller's string alone.
  root = "unchanged";
  for (const char* bad : {"", "missing", "file"}) {
    EXPECT_FALSE(MakeFileRoot(bad, &root)) << bad;
    EXPECT_EQ(root, "unchanged");
  }
  EXPECT_FALSE(MakeFileRoot(nullptr, &root));

  ASSERT_EQ(chdir(saved), 0);
  std::filesystem::remove_all(dir);
}

// Requests from outside with the file root "jail" inside the test's
// folder (the current directory): jail/a.txt inside, secret.txt beside it.
class ConfinedRequestTest : public test::CommandTest {
 protected:
  void SetUp() override {
    // The base goes first: it makes the temporary folder and enters it, and both the files and the
    // relative name "jail" depend on that.
    CommandTest::SetUp();
    MakeDir("jail");
    MakeFile("jail/a.txt", "inside");
    MakeFile("secret.txt", "outside");
    ASSERT_TRUE(MakeFileRoot("jail", &jail_));
    context_.role = CommandRole::kNode;
    context_.rights = kAllRights;
    context_.requester = "pump1#AQA";
    context_.sendBack = Capture;
    // This points into jail_, so jail_ must stay unchanged while the context is in use.
    context_.fileRoot = jail_.c_str();
    context_.allowSystem = false;
    Sent().clear();
    // The transfer table and the captured answers outlive a single test, so both start empty here.
    ResetTransfersForTests();
  }
  void TearDown() override {
    // Open transfers are dropped before the base class removes the folder that holds their files.
    ResetTransfersForTests();
    CommandTest::TearDown();
  }

  // The list is static because Capture is a static function and has no fixture object to store
  // into.
  static std::vector<std::string>& Sent() {
    static std::vector<std::string> sent;
    return sent;
  }
  static void Capture(const ServiceContext&, const char* type, const char* data,
                      int32_t length) {
    // The length is given because a block is binary and its head holds zero bytes.
    Sent().push_back(std::string(type) + " " + std::string(data, length));
  }
  std::string Dir(const std::string& text) {
    return std::string(ReplyBuffer(), DirCommand(text.c_str(), jail_.c_str()));
  }
  std::string Sys(const std::string& text) {
    return Reply(SysCommand(text.c_str(), context_));
  }
  // Serves a request block (code 4 read, 5 write) for `name`; returns what
  // went back: the code of the first block and its body.
  std::string Request(int16_t code, const std::string& name) {
    char block[kFileBlockSize];
    const int32_t n =
        WriteFileBlock(block, sizeof block, code, 0, 0x4201, name.data(),
                       static_cast<int32_t>(name.size()));
    // The view points at the local block without copying it, so the block must outlive the
    // ServeFileBlock call.
    QVMsg view{};
    view.data = block;
    view.length = n;
    view.type = "Flr";
    view.source = context_.requester;
    Sent().clear();
    ServeFileBlock(context_, &view);
    if (Sent().empty()) return "nothing";
    const std::string& first = Sent()[0];  // "Flr " + block
    FileBlock back;
    // The 4 skips "Flr ", the type and blank that Capture put before the block.
    if (!ReadFileBlock(first.data() + 4, static_cast<int32_t>(first.size()) - 4,
                       &back))
      return "bad block";
    return std::to_string(back.code) + " " +
           std::string(back.body, back.bodyLength);
  }

  std::string jail_;
  ServiceContext context_;
};

TEST_F(ConfinedRequestTest, DirCommandsResolveInsideTheRoot) {
  const std::string crc = Dir("Crcfile a.txt");
  EXPECT_EQ(crc.rfind("Ok Crcfile " + jail_ + "\\a.txt ", 0), 0u) << crc;
  const struct {
    const char* command;
    const char* reply;
  } refused[] = {
      {"Crcfile ../secret.txt", "?Crcfile doesn't_exist ../secret.txt"},
      {"Crcfile /etc/passwd", "?Crcfile doesn't_exist /etc/passwd"},
      {"Existdir ..", "?Existdir doesn't_exist .."},
      {"Existdir /", "?Existdir doesn't_exist /"},
      {"Mkdir ../made", "?Mkdir can't_create ../made"},
      {"Mkdir a/../../made", "?Mkdir can't_create a/../../made"},
      {"Ls /etc", "?Ls can't_open /etc"},
      {"Ls ..", "?Ls can't_open .."},
  };
  // The refusals repeat the name as it was sent, not a path under the root.
  for (const auto& c : refused) EXPECT_EQ(Dir(c.command), c.reply);
  EXPECT_FALSE(Exists("made"));
  EXPECT_EQ(Dir("Existdir ."), "Ok Existdir .");
  EXPECT_EQ(Dir("Mkdir sub"), "Ok Mkdir sub");
  EXPECT_TRUE(Exists("jail/sub"));
  const std::string listing = Dir("Ls");
  EXPECT_EQ(listing.rfind("Ok Ls " + jail_ + "\\\n", 0), 0u) << listing;
  // The 6 is the size of "inside", so the listing comes from the jail and not from the current
  // directory.
  EXPECT_NE(listing.find("\na.txt 6 "), std::string::npos) << listing;
  EXPECT_EQ(listing.find("secret.txt"), std::string::npos) << listing;
  // A root that is not there is never made by a request.
  const std::string gone = root_ + "/gone";
  EXPECT_EQ(std::string(ReplyBuffer(), DirCommand("Mkdir ", gone.c_str())),
            "?Mkdir can't_create ");
  EXPECT_EQ(std::string(ReplyBuffer(), DirCommand("Mkdir x", gone.c_str())),
            "?Mkdir can't_create x");
  EXPECT_FALSE(Exists("gone"));
  // An empty name means the root, so this succeeds just because the jail exists. The same command
  // failed above for a root that was missing.
  EXPECT_EQ(Dir("Mkdir "), "Ok Mkdir ");  // the root that is there
  // Without a root the same names reach the current directory.
  EXPECT_EQ(std::string(ReplyBuffer(), DirCommand("Existdir ..")),
            "Ok Existdir ..");
}

TEST_F(ConfinedRequestTest, FileCommandsStayInsideAndSystemIsRefused) {
  EXPECT_EQ(Sys("Rm ../secret.txt"), "?Rm can't_remove ../secret.txt");
  // Both names of a rename are checked: here the source is inside and the target leaves, and in
  // the next case it is the other way round.
  EXPECT_EQ(Sys("Ren a.txt ../out.txt"), "?Ren can't_rename a.txt ../out.txt");
  EXPECT_EQ(Sys("Ren /etc/hosts b.txt"), "?Ren can't_rename /etc/hosts b.txt");
  EXPECT_EQ(Sys("Rmdir .."), "?Rmdir can't_remove ..");
  // Blanks name the root itself, which may be listed but not removed.
  EXPECT_EQ(Sys("Rmdir  "), "?Rmdir can't_remove ");
  EXPECT_TRUE(Exists("secret.txt"));
  EXPECT_TRUE(Exists("jail/a.txt"));
  EXPECT_EQ(Sys("Ren a.txt b.txt"), "Ok Ren a.txt b.txt");
  EXPECT_TRUE(Exists("jail/b.txt"));
  EXPECT_EQ(Sys("Rm b.txt"), "Ok Rm b.txt");
  EXPECT_FALSE(Exists("jail/b.txt"));
  MakeDir("jail/old");
  MakeFile("jail/old/f");
  // The directory is removed together with the file in it.
  EXPECT_EQ(Sys("Rmdir old"), "Ok Rmdir old");
  EXPECT_FALSE(Exists("jail/old"));

  EXPECT_EQ(Sys("system echo hi"), "?system: access_dinied");
  EXPECT_TRUE(test::Fakes::Commands().empty());
  // With system commands off, the clock command still answers "Ok", but the setter is not called.
  EXPECT_EQ(Sys("clock 02.01.2013 10:00:00").rfind("Ok clock: ", 0), 0u);
  EXPECT_TRUE(test::Fakes::Clocks().empty());
  context_.allowSystem = true;
  EXPECT_EQ(Sys("system echo hi").rfind("Ok system echo hi\r\n", 0), 0u);
  EXPECT_EQ(test::Fakes::Commands().size(), 1u);
  Sys("clock 02.01.2013 10:00:00");
  EXPECT_EQ(test::Fakes::Clocks().size(), 1u);
}

TEST_F(ConfinedRequestTest, FileRequestsResolveInsideTheRoot) {
  const struct {
    int16_t code;
    const char* name;
    const char* answer;
  } refused[] = {
      {kBlockReadRequest, "../secret.txt",
       "2 can't_open ../secret.txt access: rb"},
      {kBlockReadRequest, "/etc/passwd", "2 can't_open /etc/passwd access: rb"},
      {kBlockReadRequest, "", nullptr},  // the root itself is no file
      {kBlockWriteRequest, "../x", "2 can't_open ../x access: wb"},
      {kBlockWriteRequest, "/tmp/x", "2 can't_open /tmp/x access: wb"},
  };
  for (const auto& c : refused) {
    const std::string answer = Request(c.code, c.name);
    // A null answer marks the case where the text after the prefix is not fixed, so the beginning
    // alone is compared.
    if (c.answer != nullptr)
      EXPECT_EQ(answer, c.answer);
    else
      EXPECT_EQ(answer.rfind("2 can't_open ", 0), 0u) << answer;
  }
  // The 1 is a data block, and six bytes fit into one.
  EXPECT_EQ(Request(kBlockReadRequest, "a.txt"), "1 inside");
  ResetTransfersForTests();
  // Code 0 with an empty body is the acknowledgement that lets the sender begin.
  EXPECT_EQ(Request(kBlockWriteRequest, "new.txt"), "0 ");
  // The temporary file waits beside the final one, inside the root.
  bool beside = false;
  // The temporary name carries the index of the table entry, which the answer does not show, so
  // each index is tried.
  for (int i = 0; i < kTransferCount; ++i)
    beside = beside || Exists("jail/new.txt." + std::to_string(i) + "tmp");
  EXPECT_TRUE(beside);
}

}  // namespace
}  // namespace qv
