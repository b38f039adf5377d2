// The netserver's checks on what nodes send, through the real server
// program: frames in another node's name (sent by a raw client of the
// protocol, since the library always names its own node) never arrive, and
// the rights of workstations follow what a frame does, while admins,
// cfgwrite holders and plain abonents work as before.  Real library nodes
// (the scripted node program) are the receivers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "message/control_message.h"
#include "tests/netserver/test_node.h"
#include "tests/support/node_output.h"
#include "tests/support/run_folder.h"

namespace qv {
namespace {

using test::Count;
using test::kWaitMs;
using test::NodeOutput;
using testing_node::TestNode;

constexpr unsigned kServerAlarmSeconds = 120;

// op1 the admin's desk, op5 a desk that may write files, eng2 a desk that
// only reads; pump1 and pump2 plain abonents.
const char kRegistry[] =
    "<NodeConfig>\n"
    "  <Arm login=\"op1\" pass=\"o1\" admin=\"true\" cfgwrite=\"true\" "
    "ctl=\"rw\"/>\n"
    "  <Arm login=\"op5\" pass=\"o5\" cfgwrite=\"true\"/>\n"
    "  <Arm login=\"eng2\" pass=\"e2\" ctl=\"r\"/>\n"
    "  <Abonent login=\"pump1\" pass=\"p1\"/>\n"
    "  <Abonent login=\"pump2\" pass=\"p2\"/>\n"
    "</NodeConfig>\n";

class FrameRulesE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_.Create());
    run_.Write("netsrv.xml", kRegistry);
    ASSERT_TRUE(run_.StartServer("srv1", kServerAlarmSeconds))
        << run_.failure();
  }

  void StartNode(const std::string& login, const std::string& password,
                 int seconds, const std::vector<std::string>& actions = {},
                 const std::string& folder = "") {
    run_.StartNode(
        login,
        {login, password, std::to_string(run_.port()), "1", seconds, actions},
        folder);
  }
  void WaitNode(const std::string& name) {
    run_.Process(name).EndWithin(kWaitMs);
  }
  // Ends a node that would linger longer than the test needs it.
  void StopNode(const std::string& name) { run_.Process(name).Stop(); }
  std::string Out(const std::string& name) const {
    return run_.Read(name + ".out");
  }

  // Pumps the raw client until `done` holds, at most `ms`.
  static bool PumpUntil(TestNode& n, const std::function<bool()>& done,
                        int ms = kWaitMs) {
    return test::WaitUntil(
        [&] {
          n.Pump();
          return done();
        },
        ms);
  }

  // How many temporary files of a served write request for `name` the
  // folder holds: name, '.', the entry's index and "tmp".
  int TemporaryFiles(const std::string& folder, const std::string& name) const {
    int count = 0;
    for (const auto& e :
         std::filesystem::directory_iterator(run_.Path(folder))) {
      const std::string file = e.path().filename().string();
      if (file.size() <= name.size() + 4 ||
          file.compare(0, name.size() + 1, name + ".") != 0)
        continue;
      const std::string rest = file.substr(name.size() + 1);
      const std::size_t digits = rest.find_first_not_of("0123456789");
      if (digits != 0 && digits != std::string::npos &&
          rest.substr(digits) == "tmp")
        ++count;
    }
    return count;
  }

  test::RunFolder run_;
};

TEST_F(FrameRulesE2ETest, FramesInAnotherNodesNameNeverArrive) {
  StartNode("op1", "o1", 30);
  StartNode("pump2", "p2", 30);
  ASSERT_TRUE(run_.WaitFor("op1.out", "K3 srv1 "));
  ASSERT_TRUE(run_.WaitFor("pump2.out", "K3 srv1 "));
  TestNode pump1("pump1", "p1", static_cast<uint16_t>(run_.port()));
  pump1.Login();
  ASSERT_TRUE(PumpUntil(pump1, [&] {
    return !pump1.FullName().empty() &&
           Out("op1").find("pump2#AQA") != std::string::npos &&
           Out("op1").find("pump1#AQA") != std::string::npos;
  })) << Out("op1");

  // As the server: a "detach" would tell op1's application pump2 is gone.
  pump1.SendAs(kNetName, "op1", kNetName, "detach pump2#AQA");
  pump1.SendAs("srv1:", "op1", "synfo", "Ok boottime: 01.01.1970 00:00:00");
  // As other nodes.
  pump1.SendAs("pump2#AQA", "op1", "note", "as pump2");
  pump1.SendAs("op1!AQA", "pump2", "note", "as op1");
  pump1.SendAs("op1", "pump2", "note", "as op1 by login");
  // In its own name: arrives, after the others on the same link.
  pump1.Send("op1", "note", "own");
  pump1.Send("pump2", "note", "own");
  ASSERT_TRUE(PumpUntil(pump1, [&] {
    return Out("op1").find("|own") != std::string::npos &&
           Out("pump2").find("|own") != std::string::npos;
  }));
  pump1.Send(kNetName, "sys", "astat");
  ASSERT_TRUE(PumpUntil(pump1, [&] { return !pump1.Messages().empty(); }));
  StopNode("op1");
  StopNode("pump2");

  const NodeOutput op1(Out("op1"));
  ASSERT_EQ(op1.messages().size(), 1u) << Out("op1");
  EXPECT_EQ(op1.messages()[0].source, "pump1#AQA");
  EXPECT_EQ(op1.messages()[0].data, "own");
  EXPECT_EQ(Count(Out("op1"), "K9 "), 0) << Out("op1");
  const NodeOutput pump2(Out("pump2"));
  ASSERT_EQ(pump2.messages().size(), 1u) << Out("pump2");
  EXPECT_EQ(pump2.messages()[0].source, "pump1#AQA");

  // Counted on the forger's line of "astat", and logged (once: all came
  // within a second or two, and the log takes one a second at most).
  const std::string astat = pump1.Messages().back().data;
  const std::size_t line = astat.find(": pump1 ");
  ASSERT_NE(line, std::string::npos) << astat;
  EXPECT_EQ(astat.find(" forged=5\n", line), astat.find('\n', line) - 9)
      << astat;
  EXPECT_EQ(Count(astat, "forged="), 1) << astat;
  const std::string log = run_.Read("srv.log");
  EXPECT_NE(log.find(" [warn]: pump1: frame with the source \"_Net\" dropped"),
            std::string::npos)
      << log;
  EXPECT_LE(Count(log, "pump1: frame with the source"), 3) << log;
}

TEST_F(FrameRulesE2ETest, WorkstationRightsFollowWhatAFrameDoes) {
  std::filesystem::create_directory(run_.Path("pump2"));
  run_.Write("put.txt", "a file from op5\n");
  StartNode("pump2", "p2", 30, {}, "pump2");
  ASSERT_TRUE(run_.WaitFor("pump2.out", "K3 srv1 "));
  // A desk that only reads: a write request in a read frame, a "Mkdir"
  // for a node, and "dir" commands for the server.
  StartNode("eng2", "e2", 1,
            {"w|pump2#AQA", "b|pump2|5|261|3", "s|pump2|dir|Mkdir eng2made",
             "s|srv1:|dir|Ls /etc", "s|srv1:|dir|Crcfile /etc/hostname",
             "s|pump2|dir|Existdir .", "m|3|5"});
  // A desk that may write files; the admin's desk; a plain abonent.
  StartNode(
      "op5", "o5", 1,
      {"w|pump2#AQA", "b|pump2|5|262|4", "s|pump2|dir|Mkdir op5made",
       "P|pump2|put.txt|put_copy.txt", "f|1|10", "s|srv1:|dir|Pwd", "m|2|5"});
  StartNode("op1", "o1", 1,
            {"s|srv1:|dir|Existdir .", "s|srv1:|sys|boottime", "m|2|5"});
  StartNode("pump1", "p1", 1,
            {"w|pump2#AQA", "b|pump2|5|263|5", "s|pump2|dir|Mkdir pumpmade",
             "s|srv1:|dir|Existdir .", "m|2|5"});
  for (const char* n : {"eng2", "op5", "op1", "pump1"}) WaitNode(n);
  StopNode("pump2");

  // Nothing of eng2's writing reached pump2; its reading did.
  EXPECT_EQ(TemporaryFiles("pump2", "nnn"), 0);
  EXPECT_FALSE(std::filesystem::exists(run_.Path("pump2/eng2made")));
  const NodeOutput eng2(Out("eng2"));
  std::vector<std::string> answers;
  for (const auto& m : eng2.messages())
    if (m.type == "dir") answers.push_back(m.source + " " + m.data);
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "srv1: ?Ls: access_dinied",
                         "srv1: ?Crcfile: access_dinied",
                         "pump2#AQA Ok Existdir .",
                     }))
      << Out("eng2");

  // The others as before: op5 and pump1 write on pump2, op1 and pump1 use
  // the server's "dir" commands, op5 (no admin) does not.
  EXPECT_EQ(TemporaryFiles("pump2", "nnnn"), 1);
  EXPECT_EQ(TemporaryFiles("pump2", "nnnnn"), 1);
  EXPECT_TRUE(std::filesystem::is_directory(run_.Path("pump2/op5made")));
  EXPECT_TRUE(std::filesystem::is_directory(run_.Path("pump2/pumpmade")));
  EXPECT_EQ(run_.Read("pump2/put_copy.txt"), "a file from op5\n");
  EXPECT_EQ(Count(Out("op5"), "M dir|pump2#AQA|op5!AQA||16|Ok Mkdir op5made"),
            1)
      << Out("op5");
  EXPECT_EQ(Count(Out("op5"), "|?Pwd: access_dinied"), 1) << Out("op5");
  EXPECT_EQ(Count(Out("op1"), "M dir|srv1:|op1||13|Ok Existdir ."), 1)
      << Out("op1");
  EXPECT_EQ(Count(Out("op1"), "|Ok boottime: "), 1) << Out("op1");
  EXPECT_EQ(Count(Out("pump1"), "M dir|srv1:|pump1||13|Ok Existdir ."), 1)
      << Out("pump1");
}

TEST_F(FrameRulesE2ETest, RightsByTypeAloneWhenTheSettingSaysSo) {
  run_.StopServer();
  ASSERT_TRUE(
      run_.StartServer("srv1", kServerAlarmSeconds, "rights_by_content off\n"))
      << run_.failure();
  std::filesystem::create_directory(run_.Path("pump2"));
  StartNode("pump2", "p2", 30, {}, "pump2");
  ASSERT_TRUE(run_.WaitFor("pump2.out", "K3 srv1 "));
  StartNode("eng2", "e2", 1,
            {"w|pump2#AQA", "b|pump2|5|261|3", "s|pump2|dir|Mkdir eng2made",
             "s|srv1:|dir|Existdir .", "m|2|5"});
  WaitNode("eng2");
  StopNode("pump2");
  EXPECT_EQ(TemporaryFiles("pump2", "nnn"), 1);
  EXPECT_TRUE(std::filesystem::is_directory(run_.Path("pump2/eng2made")));
  EXPECT_EQ(Count(Out("eng2"), "M dir|srv1:|eng2||13|Ok Existdir ."), 1)
      << Out("eng2");
}

}  // namespace
}  // namespace qv
