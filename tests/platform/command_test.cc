/*
 * Runs real shell commands and checks that RunCommand returns their exit status, or -1 for an
 * empty or null line and for a command ended by a signal.
 */
#include "platform/command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace qv {
namespace {

using test::TempFolder;

TEST(CommandTest, ExitStatusIsTheResult) {
  EXPECT_EQ(RunCommand("true"), 0);
  EXPECT_EQ(RunCommand("exit 3"), 3);
  EXPECT_EQ(RunCommand(""), -1);
  EXPECT_EQ(RunCommand(nullptr), -1);
  // The shell expands $$ to its own process id, so it kills itself and leaves no exit status.
  EXPECT_EQ(RunCommand("kill -9 $$"), -1);  // ended by a signal
}

TEST(CommandTest, LineRunsThroughTheShell) {
  TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  std::string out = folder / "out";
  // The pipe, the quotes and the redirection work only if a shell reads the line.
  ASSERT_EQ(RunCommand(("echo one two | tr ' ' '-' >" + out).c_str()), 0);
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "one-two");
}

}  // namespace
}  // namespace qv
