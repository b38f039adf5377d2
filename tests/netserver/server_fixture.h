// A netserver on 127.0.0.1 in the test process: a registry in a temporary
// folder, the port on a free number, a captured log, explicit time, and
// test nodes that log in and talk to it through real sockets.
#ifndef QV_TESTS_NETSERVER_SERVER_FIXTURE_H
#define QV_TESTS_NETSERVER_SERVER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/registry.h"
#include "message/tcontainer.h"
#include "netserver/server_pass.h"
#include "netserver/server_state.h"
#include "platform/udp.h"
#include "tests/netserver/log_capture.h"
#include "tests/netserver/test_node.h"
#include "tests/support/temp_folder.h"

namespace qv {

using testing_node::TestNode;

// Workstations op1 (admin; ctl rw, dkf r), op2 (ctl r only), op3 (ctl rw),
// op4 (nothing); plain abonents pump3, pump4; configuration servers cfg1
// and cfgX; ipd, which may log in only from 10.0.0.1.
inline const char* DefaultRegistry() {
  return "<Arm login=\"op1\" pass=\"o1\" admin=\"true\" ctl=\"rw\" dkf=\"r\" "
         "mask=\"m1\" ctlprio=\"5\"/>\n"
         "<Arm login=\"op2\" pass=\"o2\" ctl=\"r\"/>\n"
         "<Arm login=\"op3\" pass=\"o3\" ctl=\"rw\"/>\n"
         "<Arm login=\"op4\" pass=\"o4\"/>\n"
         "<Abonent login=\"pump3\" pass=\"p3\"/>\n"
         "<Abonent login=\"pump4\" pass=\"p4\"/>\n"
         "<Cfg login=\"cfg1\" pass=\"c1\" ctl=\"r\"/>\n"
         "<Cfg login=\"cfgX\" pass=\"cx\" ctl=\"r\"/>\n"
         "<Arm login=\"ipd\" pass=\"ip\" IP=\"10.0.0.1\"/>\n";
}

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetNetServerForTests();
    ASSERT_TRUE(folder_.Make());
    dir_ = folder_.Path();
    log_.Start(dir_);
    SetServerName("srv1");
    WriteRegistry(DefaultRegistry());
    // The reload of "readconf", as the program entry hands it in.
    NetServer().reloadProcedure = LoadRegistry;
    LoadRegistry();
    ASSERT_TRUE(NetServer().registryLoaded);
    NetServer().port = 0;  // a free port
    ASSERT_TRUE(ServerOpen(0));
    port_ = Sockets_LocalPort(NetServer().socket);
    ASSERT_NE(port_, 0);
    NetServer().now = 1000000;
    NetServer().lastSecond = NetServer().now;
  }
  void TearDown() override {
    nodes_.clear();
    if (NetServer().socket > 0) UdpClose(NetServer().socket);
    ResetNetServerForTests();
    log_.Stop();
    folder_.Remove();
  }

  void WriteRegistry(const std::string& body) {
    NetServer().registryFile = dir_ + "/netsrv.xml";
    std::ofstream(NetServer().registryFile)
        << "<?xml version=\"1.0\"?>\n<NodeConfig>\n"
        << body << "</NodeConfig>\n";
  }

  TestNode& Node(const std::string& login, const std::string& password,
                 uint32_t hostId = 1) {
    nodes_.push_back(
        std::make_unique<TestNode>(login, password, port_, hostId));
    return *nodes_.back();
  }

  // Server pass and every node, `rounds` times, within one second.
  void Pump(int rounds = 6) {
    for (int i = 0; i < rounds; ++i) {
      ServerPass();
      for (auto& n : nodes_) n->Pump();
    }
  }
  // One new second on the server (and the nodes that still listen).
  void NextSecond(bool nodesTick = true) {
    ++NetServer().now;
    ServerPass();
    for (auto& n : nodes_) n->Pump(nodesTick);
    Pump(2);
  }

  // Logs in and runs the dialogue to "attached".
  TestNode& Connect(const std::string& login, const std::string& password,
                    uint32_t hostId = 1) {
    TestNode& n = Node(login, password, hostId);
    n.Login();
    Pump(8);
    EXPECT_TRUE(n.Connected()) << login;
    return n;
  }

  Abonent* Record(const char* login) {
    return NetServer().registry.Find(login);
  }

  test::TempFolder folder_;
  std::string dir_;
  LogCapture log_;
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<TestNode>> nodes_;
};

}  // namespace qv

#endif  // QV_TESTS_NETSERVER_SERVER_FIXTURE_H
