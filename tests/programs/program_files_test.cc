// The names derived from the program's path.
#include "programs/program_files.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ProgramFilesTest, NamesComeFromTheProgramPath) {
  struct Case {
    const char* path;
    const char* registry;
    const char* settings;
    const char* workDir;
  } cases[] = {
      {"/tmp/qvAB12/netsrv", "/tmp/qvAB12/netsrv.xml", "/tmp/qvAB12/netsrv.ini",
       "/tmp/qvAB12"},
      {"D:\\qv\\netsrv.exe", "D:\\qv\\netsrv.xml", "D:\\qv\\netsrv.ini",
       "D:\\qv"},
      // The cut is at the first '.', even inside a directory name.
      {"D:\\q.v\\netsrv.exe", "D:\\q.xml", "D:\\q.ini", "D:\\q.v"},
      {"/tmp/q.v/netsrv", "/tmp/q.xml", "/tmp/q.ini", "/tmp/q.v"},
      {"/opt/qv/netsrv.bin", "/opt/qv/netsrv.xml", "/opt/qv/netsrv.ini",
       "/opt/qv"},
      // Leading characters that are not letters are dropped ...
      {"./netsrv", "netsrv.xml", "netsrv.ini", ""},
      {"../run/netsrv", "run/netsrv.xml", "run/netsrv.ini", "run"},
      {".\\bin\\netsrv.exe", "bin\\netsrv.xml", "bin\\netsrv.ini", "bin"},
      // ... but an absolute path keeps its '/'.
      {"/netsrv", "/netsrv.xml", "/netsrv.ini", "/"},
      {"netsrv", "netsrv.xml", "netsrv.ini", ""},
      {"", ".xml", ".ini", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ProgramFiles files = DeriveProgramFiles(c.path);
    EXPECT_EQ(files.registryFile, c.registry);
    EXPECT_EQ(files.settingsFile, c.settings);
    EXPECT_EQ(files.workDir, c.workDir);
  }
  EXPECT_EQ(DeriveProgramFiles(nullptr).settingsFile, ".ini");
}

TEST(ProgramFilesTest, SubdirectoriesSitUnderTheWorkDirectory) {
  EXPECT_EQ(WorkSubdirectory("/tmp/qvAB12", "logs"), "/tmp/qvAB12\\logs");
  EXPECT_EQ(WorkSubdirectory("D:\\qv", "notes"), "D:\\qv\\notes");
  EXPECT_EQ(WorkSubdirectory("", "common"), "common");
}

}  // namespace
}  // namespace qv
