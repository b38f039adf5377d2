// The example settings and registry a new installation starts from: the
// cfgserver they describe can log in to the netserver they describe and is
// let read the message classes it logs and answers.
#include <gtest/gtest.h>

#include <string>

#include "config/registry.h"
#include "config/settings.h"
#include "foundation/text.h"
#include "netserver/abonent.h"
#include "netserver/server_state.h"

namespace qv {
namespace {

std::string assignedPassword;

int TakeAssign(int, const char*, const char* password) {
  assignedPassword = password;
  return 1;
}
int TakeSwitch(int, int) { return 1; }

TEST(ExamplesTest, CfgServerIsListedWithItsPasswordAndReadRights) {
  ResetSettings();
  SettingsServerCalls saved = ServerCalls();
  ServerCalls() = {TakeAssign, TakeSwitch};
  Settings().settingsFile = QV_SOURCE_DIR "/examples/netsrv.ini";
  testing::internal::CaptureStderr();
  read_config();
  testing::internal::GetCapturedStderr();
  ServerCalls() = saved;
  std::string login = Settings().cfgLogin;
  ResetSettings();

  ResetNetServerForTests();
  ASSERT_TRUE(ReadRegistryFile(QV_SOURCE_DIR "/examples/netsrv.xml"));
  const Abonent* cfg = NetServer().registry.Find(login.c_str());
  ASSERT_NE(cfg, nullptr) << login;
  EXPECT_EQ(cfg->Kind(), kKindConfig);
  EXPECT_EQ(cfg->password, assignedPassword);
  // The netserver hands a class's messages only to receivers with its
  // read bit: without them the cfgserver would log nothing and never see
  // "cdstat".
  for (const char* type : {"cdc", "ctl", "dkf"})
    EXPECT_NE(cfg->rights & static_cast<int32_t>(ReadRight(type)), 0) << type;
  ResetNetServerForTests();
}

}  // namespace
}  // namespace qv
