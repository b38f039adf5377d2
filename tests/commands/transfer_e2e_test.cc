// File transfers through the real server program: netsrv started from a
// temporary run folder (a link to it beside netsrv.ini and netsrv.xml), and
// node programs in C that link the library through its header, each in a
// folder of its own.  Every process is bounded: the nodes stop after the
// seconds they are given, the server is ended by its id at the end of each
// test and by an alarm otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "message/control_message.h"
#include "platform/files.h"
#include "tests/support/node_output.h"
#include "tests/support/run_folder.h"

namespace {

using qv::test::NodeOutput;
using qv::test::TransferNotice;

// Longest life of a process started here, should a test fail to end it.
constexpr unsigned kAlarmSeconds = 150;

// op1 and op2 are plain abonents (every right); ws1 is a workstation with
// no right at all.
const char kRegistry[] =
    "<NodeConfig>\n"
    "  <Abonent login=\"op1\" pass=\"o1\"/>\n"
    "  <Abonent login=\"op2\" pass=\"o2\"/>\n"
    "  <Arm login=\"ws1\" pass=\"w1\"/>\n"
    "</NodeConfig>\n";

const std::size_t kSizes[] = {0, 1, 1000, 1272, 2544, 1000000};

std::string Pattern(std::size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + static_cast<uint32_t>(size);
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 16);
  }
  return bytes;
}

class TransferE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_.Create());
    dir_ = run_.dir();
    run_.Write("netsrv.xml", kRegistry);
    for (const char* folder : {"a", "b", "w"})
      std::filesystem::create_directory(dir_ + "/" + folder);
  }

  void StartServer() {
    ASSERT_TRUE(run_.StartServer("plant1", kAlarmSeconds)) << run_.failure();
  }

  // Starts a node program in folder `folder`; its output goes to
  // <folder>.out in the run folder.
  void StartNode(const std::string& folder, const std::string& login,
                 const std::string& password, uint32_t hostId, int seconds,
                 const std::vector<std::string>& actions) {
    run_.StartNode(folder,
                   {login, password, std::to_string(run_.port()),
                    std::to_string(hostId), seconds, actions},
                   folder);
  }
  // Waits (bounded) for the node of `folder` to end by itself.
  void WaitNode(const std::string& folder, int ms) {
    run_.Process(folder).EndWithin(ms);
  }

  std::string Read(const std::string& name) const { return run_.Read(name); }
  void Write(const std::string& name, const std::string& bytes,
             int64_t modifyTime) {
    run_.Write(name, bytes);
    ASSERT_TRUE(
        qv::SetFileTimes((dir_ + "/" + name).c_str(), modifyTime, modifyTime));
  }
  int64_t ModTime(const std::string& name) const {
    qv::FileStatus status{};
    return qv::StatFile((dir_ + "/" + name).c_str(), &status)
               ? status.modifyTime
               : -1;
  }

  // The lines of a node's output that start with `prefix`.
  std::vector<std::string> Lines(const std::string& folder,
                                 const std::string& prefix) const {
    return NodeOutput(Read(folder + ".out")).Lines(prefix);
  }
  // Local name -> transfer id, from the "G" lines.
  std::map<std::string, std::string> Ids(const std::string& folder) const {
    std::map<std::string, std::string> ids;
    for (const std::string& line : Lines(folder, "G ")) {
      std::istringstream words(line.substr(2));
      std::string id, local;
      words >> id >> local;
      ids[local] = id;
    }
    return ids;
  }
  // The notice texts of one transfer, in order, and the sources they named.
  std::vector<std::string> Notices(const std::string& folder,
                                   const std::string& id,
                                   std::string* source = nullptr) const {
    std::vector<std::string> texts;
    for (const TransferNotice& n :
         NodeOutput(Read(folder + ".out")).Notices(id)) {
      texts.push_back(n.text);
      if (source != nullptr) *source = n.source;
    }
    return texts;
  }

  qv::test::RunFolder run_;
  std::string dir_;
};

TEST_F(TransferE2ETest, FilesMoveWholeBetweenNodesAndToAndFromTheNetserver) {
  StartServer();
  char op2[qv::kFullNameSize];
  ASSERT_GT(qv::MakeFullName(op2, sizeof op2, "op2", 0, 2), 0);
  const int64_t kTime = 1300000000;
  std::vector<std::string> actions = {std::string("w|") + op2};
  int transfers = 0;
  for (std::size_t size : kSizes) {
    const std::string n = std::to_string(size);
    Write("b/src_" + n + ".bin", Pattern(size, 1), kTime + 1);
    Write("srv_" + n + ".bin", Pattern(size, 2), kTime + 2);
    Write("a/mine_" + n + ".bin", Pattern(size, 3), kTime + 3);
    // From op2 and to it (a remote name with a blank), from and to the
    // netserver: all at once, 24 transfers of the 32 a process can run.
    actions.push_back(std::string("g|") + op2 + "|got_" + n + ".bin|src_" + n +
                      ".bin");
    actions.push_back(std::string("P|") + op2 + "|mine_" + n + ".bin|put " + n +
                      ".bin");
    actions.push_back("g|plant1:|sget_" + n + ".bin|srv_" + n + ".bin");
    actions.push_back("P|plant1:|mine_" + n + ".bin|sput_" + n + ".bin");
    transfers += 4;
  }
  actions.push_back("f|" + std::to_string(transfers) + "|90");
  StartNode("b", "op2", "o2", 2, 120, {});
  StartNode("a", "op1", "o1", 1, 0, actions);
  WaitNode("a", 110000);
  const std::string out = Read("a.out");
  ASSERT_NE(out.find("done"), std::string::npos) << out;
  EXPECT_TRUE(Lines("a", "E ").empty()) << out;

  const std::map<std::string, std::string> ids = Ids("a");
  for (std::size_t size : kSizes) {
    const std::string n = std::to_string(size);
    SCOPED_TRACE(size);
    struct Check {
      std::string local, arrived;  // the id's local name, the file made
      uint32_t seed;
      int64_t time;
      std::string source;
    } checks[] = {
        {"got_" + n + ".bin", "a/got_" + n + ".bin", 1, kTime + 1, op2},
        {"mine_" + n + ".bin", "b/put_" + n + ".bin", 3, kTime + 3, op2},
        {"sget_" + n + ".bin", "a/sget_" + n + ".bin", 2, kTime + 2, "plant1:"},
    };
    for (const Check& c : checks) {
      SCOPED_TRACE(c.arrived);
      EXPECT_TRUE(Read(c.arrived) == Pattern(size, c.seed))
          << Read(c.arrived).size();
      EXPECT_EQ(ModTime(c.arrived), c.time);
    }
    EXPECT_TRUE(Read("sput_" + n + ".bin") == Pattern(size, 3));
    EXPECT_EQ(ModTime("sput_" + n + ".bin"), kTime + 3);

    // Every transfer ends with "100"; two full blocks report 50 and 99.
    for (const std::string& local :
         {"got_" + n + ".bin", "sget_" + n + ".bin"}) {
      ASSERT_EQ(ids.count(local), 1u) << local;
      std::string source;
      std::vector<std::string> texts = Notices("a", ids.at(local), &source);
      ASSERT_FALSE(texts.empty()) << local;
      EXPECT_EQ(texts.back(), "100") << local;
      if (size == 2544) {
        EXPECT_EQ(texts, (std::vector<std::string>{"50", "99", "100"}));
      }
    }
  }
  // The two sends of one local file share its name; each id ends once.
  int hundreds = 0;
  for (const std::string& line : Lines("a", "F "))
    if (line.size() >= 4 && line.compare(line.size() - 4, 4, " 100") == 0)
      ++hundreds;
  EXPECT_EQ(hundreds, transfers) << out;
  // No temporary file is left anywhere.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find("tmp"), std::string::npos) << name;
  }
}

TEST_F(TransferE2ETest, RightsRefusalsAndBadBlocksLeaveTheServerServing) {
  StartServer();
  Write("srv.txt", "server file", 1200000000);
  Write("w/up.txt", "up", 1200000000);
  const std::string longName(200, 'n');
  std::vector<std::string> actions = {
      // A workstation without admin is refused by the netserver; without
      // cfgwrite it cannot send at all.
      "g|plant1:|x.txt|srv.txt", "P|plant1:|up.txt|y.txt",
      // Blocks of every code for an id nobody holds, bodies of 0, of more
      // than a data block and longer than a datagram piece, a name longer
      // than the server keeps.
  };
  for (int code : {-1, 0, 1, 2, 3, 4, 5, 6, 300})
    for (int length : {0, 1300, 5000})
      actions.push_back("b|plant1:|" + std::to_string(code) + "|4242|" +
                        std::to_string(length));
  actions.push_back("f|1|20");
  StartNode("w", "ws1", "w1", 3, 0, actions);
  WaitNode("w", 40000);
  const std::string ws = Read("w.out");
  ASSERT_NE(ws.find("done"), std::string::npos) << ws;
  EXPECT_NE(ws.find("E ?file can't_open by_mask put_file"), std::string::npos)
      << ws;
  std::map<std::string, std::string> ids = Ids("w");
  ASSERT_EQ(ids.count("x.txt"), 1u) << ws;
  std::string source;
  EXPECT_EQ(Notices("w", ids["x.txt"], &source),
            (std::vector<std::string>{"access_denied"}));
  EXPECT_EQ(source, "plant1:");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/w/x.txt"));

  // The server still serves: an administrator (a plain abonent) fetches and
  // a request with a name too long to keep is refused.
  StartNode("a", "op1", "o1", 1, 0,
            {"g|plant1:|copy.txt|srv.txt", "g|plant1:|long.txt|" + longName,
             "f|2|20"});
  WaitNode("a", 40000);
  const std::string a = Read("a.out");
  ids = Ids("a");
  ASSERT_EQ(ids.count("copy.txt"), 1u) << a;
  EXPECT_EQ(Notices("a", ids["copy.txt"]).back(), "100") << a;
  EXPECT_EQ(Read("a/copy.txt"), "server file");
  ASSERT_EQ(ids.count("long.txt"), 1u) << a;
  std::vector<std::string> refused = Notices("a", ids["long.txt"]);
  ASSERT_EQ(refused.size(), 1u) << a;
  EXPECT_EQ(refused[0].rfind("can't_open nnnn", 0), 0u) << refused[0];
  EXPECT_NE(refused[0].find(" access: rb"), std::string::npos);
  EXPECT_FALSE(run_.serverProcess().Ended());
}

}  // namespace
