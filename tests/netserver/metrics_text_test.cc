// The metrics text: the counters and the live sessions' gauges as the
// Prometheus text format writes them, label values escaped, and every
// sample under a TYPE line of its own name.
#include "netserver/metrics_text.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "netserver/abonent.h"
#include "netserver/server_state.h"

namespace qv {
namespace {

class MetricsTextTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetNetServerForTests(); }
  void TearDown() override { ResetNetServerForTests(); }

  // A record with a live session as far as the text looks.
  Abonent* Connected(const std::string& login, int repeats) {
    Abonent* r = new Abonent;
    r->login = login;
    r->fullName = login + "!Ab";
    r->link.s.rp = repeats;
    NetServer().registry.Append(r);
    NetServer().connected.Add(r);
    return r;
  }
};

TEST_F(MetricsTextTest, CountersAndSessionsAreWrittenUnderTheirTypes) {
  ServerMetrics& m = NetServer().metrics;
  m.loginsAccepted = 4;
  m.loginsRefused[kRefusedWrongPassword] = 3;
  m.framesDropped[kDroppedNoReceiver] = 2;
  m.repeatsOfEnded = 2;
  NetServer().slowConsumers = 6;
  Connected("op1", 5);
  Connected("pump\"3\\x", 0);

  const std::string text = MetricsText();
  for (const char* line :
       {"qvnode_sessions 2\n", "qvnode_logins_accepted_total 4\n",
        "qvnode_logins_refused_total{reason=\"wrong_password\"} 3\n",
        "qvnode_logins_refused_total{reason=\"unknown_host\"} 0\n",
        "qvnode_frames_dropped_total{reason=\"no_receiver\"} 2\n",
        // The ended sessions' repeats and the live ones'.
        "qvnode_link_repeats_total 7\n", "qvnode_slow_consumers_total 6\n",
        "qvnode_queue_bytes 0\n",
        "qvnode_session_link_repeats{login=\"op1\"} 5\n",
        "qvnode_session_info{login=\"op1\",full_name=\"op1!Ab\","
        "address=\"0.0.0.0:0\"} 1\n",
        "qvnode_session_queue_frames{login=\"pump\\\"3\\\\x\"} 0\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }

  // Every sample names a metric whose TYPE came before it, and ends in a
  // number.
  std::set<std::string> typed;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("# TYPE ", 0) == 0) {
      typed.insert(line.substr(7, line.find(' ', 7) - 7));
      continue;
    }
    if (line.rfind("# HELP ", 0) == 0) continue;
    const std::string name = line.substr(0, line.find_first_of("{ "));
    EXPECT_EQ(typed.count(name), 1u) << line;
    const std::string value = line.substr(line.rfind(' ') + 1);
    EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << line;
  }
}

TEST_F(MetricsTextTest, LabelValuesAreEscaped) {
  EXPECT_EQ(MetricsLabel("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  EXPECT_EQ(MetricsLabel("op1!Ab"), "op1!Ab");
}

}  // namespace
}  // namespace qv
