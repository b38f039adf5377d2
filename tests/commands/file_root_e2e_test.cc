// A file root and "system" off, on a node and on the netserver, through the
// real server program: requests from outside with absolute names or ".."
// that leaves the root are refused, names inside are served, and "system"
// is refused.  The nodes are the scripted node program, each in a folder of
// its own; every process stops by itself or is ended by its id.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/node_output.h"
#include "tests/support/run_folder.h"

namespace {

using qv::test::Count;
using qv::test::NodeOutput;

constexpr unsigned kAlarmSeconds = 120;

// pump1 and pump2 plain abonents (every right), op1 the admin's desk.
const char kRegistry[] =
    "<NodeConfig>\n"
    "  <Abonent login=\"pump1\" pass=\"p1\"/>\n"
    "  <Abonent login=\"pump2\" pass=\"p2\"/>\n"
    "  <Arm login=\"op1\" pass=\"o1\" admin=\"true\" cfgwrite=\"true\"/>\n"
    "</NodeConfig>\n";

class FileRootE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_.Create());
    run_.Write("netsrv.xml", kRegistry);
  }

  void StartNode(const std::string& login, const std::string& password,
                 int seconds, const std::vector<std::string>& actions) {
    std::filesystem::create_directories(run_.Path(login));
    run_.StartNode(
        login,
        {login, password, std::to_string(run_.port()), "1", seconds, actions},
        login);
  }
  std::string Out(const std::string& name) const {
    return run_.Read(name + ".out");
  }

  // What each transfer a node started came to: its local name and the text
  // of its last notice.
  static std::map<std::string, std::string> Outcomes(const std::string& out) {
    const NodeOutput output(out);
    std::map<std::string, std::string> outcome;
    for (const std::string& line : output.Lines("G ")) {
      const std::size_t blank = line.find(' ', 2);
      const std::string id = line.substr(2, blank - 2);
      const auto notices = output.Notices(id);
      outcome[line.substr(blank + 1)] =
          notices.empty() ? "no notice" : notices.back().text;
    }
    return outcome;
  }

  qv::test::RunFolder run_;
};

TEST_F(FileRootE2ETest, NodeServesInsideItsRootAndRunsNoCommand) {
  ASSERT_TRUE(run_.StartServer("srv1", kAlarmSeconds)) << run_.failure();
  std::filesystem::create_directories(run_.Path("pump2/jail"));
  run_.Write("pump2/jail/inside.txt", "inside the root\n");
  run_.Write("pump2/x", "beside the root\n");
  StartNode("pump2", "p2", 30, {"r|jail", "y|0"});  // ended below
  ASSERT_TRUE(run_.WaitFor("pump2.out", "Y 1\n")) << Out("pump2");
  EXPECT_NE(Out("pump2").find("R 1\n"), std::string::npos);

  StartNode("pump1", "p1", 1,
            {"w|pump2#AQA", "g|pump2|passwd|/etc/passwd", "g|pump2|x|../x",
             "g|pump2|in|inside.txt", "f|3|10",
             "s|pump2|sys|system echo ran >ran.txt", "s|pump2|dir|Ls",
             "s|pump2|sys|Rm ../x", "m|3|5"});
  run_.Process("pump1").EndWithin(qv::test::kWaitMs);
  run_.Process("pump2").Stop();

  const auto outcome = Outcomes(Out("pump1"));
  EXPECT_EQ(outcome.at("passwd"), "can't_open /etc/passwd access: rb")
      << Out("pump1");
  EXPECT_EQ(outcome.at("x"), "can't_open ../x access: rb");
  EXPECT_EQ(outcome.at("in"), "100");
  EXPECT_EQ(run_.Read("pump1/in"), "inside the root\n");
  EXPECT_FALSE(std::filesystem::exists(run_.Path("pump1/passwd")));

  const std::string out = Out("pump1");
  EXPECT_EQ(Count(out,
                  "M synfo|pump2#AQA|pump1#AQA||22|?system: "
                  "access_dinied"),
            1)
      << out;
  EXPECT_FALSE(std::filesystem::exists(run_.Path("pump2/ran.txt")));
  EXPECT_FALSE(std::filesystem::exists(run_.Path("pump2/jail/ran.txt")));
  EXPECT_EQ(Count(out, "|?Rm can't_remove ../x"), 1) << out;
  EXPECT_TRUE(std::filesystem::exists(run_.Path("pump2/x")));
  const NodeOutput output(out);
  std::string listing;
  for (const auto& m : output.messages())
    if (m.type == "dir" && m.data.rfind("Ok Ls ", 0) == 0) listing = m.data;
  EXPECT_NE(listing.find("jail\\\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\ninside.txt "), std::string::npos) << listing;
  EXPECT_EQ(listing.find("\nx "), std::string::npos) << listing;
}

TEST_F(FileRootE2ETest, NetserverServesInsideItsRootAndRunsNoCommand) {
  std::filesystem::create_directories(run_.Path("srvroot"));
  run_.Write("srvroot/inroot.txt", "the server's file\n");
  ASSERT_TRUE(
      run_.StartServer("srv1", kAlarmSeconds,
                       "fileroot " + run_.Path("srvroot") + "\nsystem off\n"))
      << run_.failure();
  StartNode("op1", "o1", 1,
            {"g|srv1:|passwd|/etc/passwd", "g|srv1:|xml|../netsrv.xml",
             "g|srv1:|in|inroot.txt", "f|3|10",
             "s|srv1:|sys|system echo ran >ran.txt", "m|1|5"});
  run_.Process("op1").EndWithin(qv::test::kWaitMs);

  const auto outcome = Outcomes(Out("op1"));
  EXPECT_EQ(outcome.at("passwd"), "can't_open /etc/passwd access: rb")
      << Out("op1");
  EXPECT_EQ(outcome.at("xml"), "can't_open ../netsrv.xml access: rb");
  EXPECT_EQ(outcome.at("in"), "100");
  EXPECT_EQ(run_.Read("op1/in"), "the server's file\n");
  EXPECT_EQ(Count(Out("op1"), "M synfo|srv1:|op1||22|?system: access_dinied"),
            1)
      << Out("op1");
  EXPECT_FALSE(std::filesystem::exists(run_.Path("ran.txt")));
  EXPECT_FALSE(std::filesystem::exists(run_.Path("srvroot/ran.txt")));
}

}  // namespace
