// The registry reader: entries, groups, the login rules, reloads that close
// or keep sessions, retired logins, the checksum and parse errors.
#include "config/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "netserver/abonent.h"
#include "netserver/server_state.h"
#include "tests/netserver/log_capture.h"
#include "tests/support/temp_folder.h"

namespace qv {
namespace {

// Datagrams a record's link would send (FIN on close), captured instead.
int DropDatagram(void* context, Socket, uint32_t, uint16_t, const void*,
                 int length) {
  // The context is the test's datagram counter, so each call adds one to it. Nothing reaches a
  // network, and the full length is returned as if the whole datagram had gone out.
  ++*static_cast<int*>(context);
  return length;
}

// Each test writes a registry file into a temporary folder, has LoadRegistry read it, and then
// looks at the process-wide NetServer() state and the captured log. That state outlives a single
// test, so it is reset both before and after.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetNetServerForTests();
    ASSERT_TRUE(folder_.Make());
    dir_ = folder_.Path();
    path_ = dir_ + "/netsrv.xml";
    // The path is set after the reset. Tests that reset halfway through have to set it again
    // before they load.
    NetServer().registryFile = path_;
    NetServer().now = 1000000;
    log_.Start(dir_);
  }
  void TearDown() override {
    // The capture was started on this folder, so it stops before the folder is removed.
    log_.Stop();
    ResetNetServerForTests();
    folder_.Remove();
  }

  void Write(const std::string& body) {
    std::ofstream(path_) << "<?xml version=\"1.0\"?>\n<NodeConfig>\n"
                         << body << "</NodeConfig>\n";
  }
  // Calling this again within a test acts as a reload: the records of the earlier reading are
  // still there, and the result tells only of the latest reading.
  bool Load(const std::string& body) {
    Write(body);
    LoadRegistry();
    return NetServer().registryLoaded;
  }
  Abonent* Find(const char* login) { return NetServer().registry.Find(login); }

  // Gives a record a live session without a network.
  void Connect(Abonent* r) {
    // The sender is set before the link opens, so whatever the link sends ends in the counter.
    // With the two entries below, op1 joins both lists and pump3, being plain, only the connected
    // one.
    r->link.SetSender(DropDatagram, &sent_);
    r->link.Open(0x12345660);
    NetServer().connected.Add(r);
    if (r->Kind() != kKindPlain) NetServer().broadcast.Add(r);
  }

  qv::test::TempFolder folder_;
  std::string dir_, path_;
  LogCapture log_;
  int sent_ = 0;
};

// pump3 carries admin and mask so that a test can show they have no effect on a plain abonent. The
// order of the entries matters to the checks on the chain.
const char kTwoEntries[] =
    "<Abonent login=\"pump3\" pass=\"p3\" admin=\"true\" mask=\"zz\"/>\n"
    "<Arm login=\"op1\" pass=\"o1\" admin=\"true\" ctl=\"rw\" mask=\"m1\" "
    "ctlprio=\"5\"/>\n";

TEST_F(RegistryTest, PlainAbonentHasAllRightsAndWorkstationItsAttributes) {
  ASSERT_TRUE(Load(kTwoEntries));
  Abonent* pump = Find("pump3");
  ASSERT_NE(pump, nullptr);
  EXPECT_EQ(pump->Kind(), kKindPlain);
  // -1 has every bit set, so the rights do not come from the admin attribute alone.
  EXPECT_EQ(pump->rights, -1);
  EXPECT_EQ(pump->maskText, "");
  EXPECT_EQ(pump->password, "p3");
  Abonent* op = Find("op1");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->Kind(), kKindWorkstation);
  EXPECT_EQ(op->rights, 0x31);
  // The priority is appended to the mask already read, after a blank: "m1" and "5" give "m1 5".
  EXPECT_EQ(op->maskText, "m1 5");
  EXPECT_EQ(NetServer().registry.head, pump);
  EXPECT_EQ(pump->next, op);
  EXPECT_EQ(NetServer().entryCount, 2);
  EXPECT_TRUE(log_.Contains("from " + path_ + " was read 2 entries"));
}

TEST_F(RegistryTest, CtlprioBeforeMaskIsReplacedByTheMask) {
  ASSERT_TRUE(
      Load("<Arm login=\"op1\" pass=\"o1\" ctlprio=\"5\" mask=\"m1\" "
           "dkf=\"w\" cdc=\"rx\"/>\n"));
  // Attributes take effect in the order written. Here the mask comes second and overwrites what
  // ctlprio had left, whereas mask first would have given "m1 5".
  EXPECT_EQ(Find("op1")->maskText, "m1");
  EXPECT_EQ(Find("op1")->rights, 0x80 | 0x4);
}

TEST_F(RegistryTest, TrueCountsOnlyForAdminAndCfgwrite) {
  ASSERT_TRUE(
      Load("<Arm login=\"op2\" pass=\"x\" cfgwrite=\"True\" "
           "mask=\"true\" ctl=\"True\" admin=\"yes\"/>\n"
           "<Arm login=\"admin\" pass=\"x\"/>\n"));
  // Only cfgwrite="True" has an effect: "yes" is no true value for admin, and ctl="True" grants
  // nothing although the word contains an r.
  EXPECT_EQ(Find("op2")->rights, kRightCfgWrite);
  EXPECT_EQ(Find("op2")->maskText, "");
  // This entry has no admin attribute; the login "admin" brings the right by itself.
  EXPECT_EQ(Find("admin")->rights, kRightAdmin);
}

TEST_F(RegistryTest, GroupIfDecidesWhetherItsEntriesCount) {
  struct Case {
    const char* flag;
    bool kept;
  } cases[] = {{"0", false},   {"yes", false}, {"false", false},
               {"True", true}, {"true", true}, {"2", true},
               {"007", true},  {"000", false}};
  for (const Case& c : cases) {
    // Without a reset, op1 from a round that kept it could still be found in the next one. The
    // entry sits one element deeper than the group, so the flag must reach nested entries too,
    // while pump3 outside it is expected every time.
    ResetNetServerForTests();
    NetServer().registryFile = path_;
    ASSERT_TRUE(Load(std::string("<Group if=\"") + c.flag +
                     "\"><Sub><Arm login=\"op1\" pass=\"x\"/></Sub></Group>"
                     "<Abonent login=\"pump3\" pass=\"y\"/>\n"));
    EXPECT_EQ(Find("op1") != nullptr, c.kept) << c.flag;
    EXPECT_NE(Find("pump3"), nullptr) << c.flag;
  }
}

TEST_F(RegistryTest, RootIfIsNotHeeded) {
  // The file is written directly because Write would supply its own root without the attribute.
  std::ofstream(path_) << "<NodeConfig if=\"0\"><Arm login=\"op1\" "
                          "pass=\"x\"/></NodeConfig>";
  LoadRegistry();
  EXPECT_TRUE(NetServer().registryLoaded);
  EXPECT_NE(Find("op1"), nullptr);
}

TEST_F(RegistryTest, FlagValueTable) {
  // Leading digits are read as a number and any value but zero is true, so "12abc" counts as 12. A
  // number too large for 64 bits is still true, a leading blank makes the text false, and of the
  // words only "True" and "true" are accepted.
  struct Case {
    const char* text;
    bool value;
  } cases[] = {{"1", true},     {"0", false},
               {"12abc", true}, {"True", true},
               {"true", true},  {"TRUE", false},
               {"", false},     {"yes", false},
               {" 1", false},   {"99999999999999999999", true}};
  for (const Case& c : cases) EXPECT_EQ(FlagValue(c.text), c.value) << c.text;
  EXPECT_FALSE(FlagValue(nullptr));
}

TEST_F(RegistryTest, CfgLoginMakesAConfigurationServer) {
  ASSERT_TRUE(Load("<Abonent login=\"cfg7\" pass=\"x\"/>\n"));
  // Both elements end as the same kind but differ in rights: Abonent keeps all of them, while Cfg
  // gets cfgwrite unasked and adds what its attributes give, here 0x10 for ctl="r".
  EXPECT_EQ(Find("cfg7")->Kind(), kKindConfig);
  EXPECT_EQ(Find("cfg7")->rights, -1);

  ResetNetServerForTests();
  NetServer().registryFile = path_;
  ASSERT_TRUE(Load("<Cfg login=\"cfg7\" pass=\"x\" ctl=\"r\"/>\n"));
  EXPECT_EQ(Find("cfg7")->Kind(), kKindConfig);
  EXPECT_EQ(Find("cfg7")->rights, kRightCfgWrite | 0x10);
}

TEST_F(RegistryTest, EntryWithoutLoginOrPassIsCountedAndIgnored) {
  ASSERT_TRUE(
      Load("<Arm login=\"op1\"/><Arm pass=\"x\"/><Arm/>"
           "<Arm login=\"op2\" pass=\"y\"/>\n"));
  EXPECT_EQ(Find("op1"), nullptr);
  EXPECT_NE(Find("op2"), nullptr);
  // Head and tail being the same record means the chain holds exactly one. The entry count goes by
  // elements read, so it is 4 all the same.
  EXPECT_EQ(NetServer().registry.head, NetServer().registry.tail);
  EXPECT_EQ(NetServer().entryCount, 4);
}

TEST_F(RegistryTest, RetiredLoginInTheFileMakesNoRecord) {
  // Reading the file three times would expose a record added at every reload; the chain must still
  // hold op1 alone.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(
        Load("<Arm login=\"--del\" pass=\"x\"/>"
             "<Arm login=\"op1\" pass=\"y\"/>"));
  EXPECT_EQ(NetServer().registry.head, NetServer().registry.tail);
  EXPECT_EQ(NetServer().entryCount, 2);
}

TEST_F(RegistryTest, BadAddressIsReportedWithItsLineAndTheEntryStays) {
  ASSERT_TRUE(
      Load("\n<Arm login=\"op1\" pass=\"x\"\n"
           "  IP=\"127.0.0.1 0.0.0.0/8 127.0.0.2\"/>\n"));
  Abonent* op = Find("op1");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->addressList.address[0], 0x0100007Fu);
  EXPECT_EQ(op->addressList.address[2], 0u);
  EXPECT_TRUE(log_.Contains("Line 5 Address Error: Bad IP: 0.0.0.0"))
      << log_.Text();
}

TEST_F(RegistryTest, ReloadThatDropsALoginClosesAndRetiresIt) {
  ASSERT_TRUE(Load(kTwoEntries));
  Abonent* op = Find("op1");
  Connect(op);
  Connect(Find("pump3"));
  ASSERT_TRUE(Load("<Abonent login=\"pump3\" pass=\"p3\"/>\n"));
  EXPECT_TRUE(log_.Contains("Closing: op1"));
  // The record is renamed, not freed, so the pointer taken before the reload remains usable. Find
  // does not return it even when asked for the retired name.
  EXPECT_EQ(op->login, kDeletedLogin);
  EXPECT_EQ(Find("op1"), nullptr);
  EXPECT_EQ(Find(kDeletedLogin), nullptr);
  EXPECT_FALSE(NetServer().connected.Contains(op));
  EXPECT_FALSE(NetServer().broadcast.Contains(op));
  EXPECT_FALSE(op->link.IsOpen());
  // Both links share the counter, so 1 also shows that pump3's link sent nothing.
  EXPECT_EQ(sent_, 1);  // the FIN of op1's link
  // The record stays in the chain; the other session goes on.
  EXPECT_EQ(NetServer().registry.tail, op);
  EXPECT_TRUE(Find("pump3")->link.IsOpen());
  // A login of the same name comes back as a new record.
  ASSERT_TRUE(Load(kTwoEntries));
  ASSERT_NE(Find("op1"), nullptr);
  EXPECT_NE(Find("op1"), op);
  EXPECT_EQ(op->login, kDeletedLogin);
}

TEST_F(RegistryTest, NewPasswordClosesTheSessionNewMaskDoesNot) {
  ASSERT_TRUE(Load(kTwoEntries));
  Abonent* op = Find("op1");
  Connect(op);
  ASSERT_TRUE(
      Load("<Arm login=\"op1\" pass=\"o1\" admin=\"true\" ctl=\"rw\" "
           "mask=\"m2\"/>\n<Abonent login=\"pump3\" pass=\"p3\"/>"));
  // A changed mask is applied to the live record, and neither the new order of the entries nor the
  // dropped ctlprio ends the session.
  EXPECT_TRUE(op->link.IsOpen());
  EXPECT_EQ(op->maskText, "m2");
  EXPECT_FALSE(log_.Contains("Closing: op1"));

  ASSERT_TRUE(Load("<Arm login=\"op1\" pass=\"changed\" mask=\"m2\"/>\n"));
  EXPECT_FALSE(op->link.IsOpen());
  EXPECT_TRUE(log_.Contains("Closing: op1"));
  EXPECT_EQ(op->password, "changed");
  // Rights are built anew at each reading: admin and ctl are gone from the entry, so nothing
  // remains of the former 0x31. The record itself is updated in place.
  EXPECT_EQ(op->rights, 0);
  EXPECT_EQ(Find("op1"), op);
}

TEST_F(RegistryTest, DtlsOnlyMarksAnyKindAndEndsItsSessionInClear) {
  ASSERT_TRUE(
      Load("<Abonent login=\"pump3\" pass=\"p3\" dtls=\"only\"/>\n"
           "<Arm login=\"op1\" pass=\"o1\" dtls=\"yes\"/>\n"
           "<Arm login=\"op2\" pass=\"o2\"/>\n"));
  EXPECT_TRUE(Find("pump3")->dtlsOnly);
  EXPECT_FALSE(Find("op1")->dtlsOnly);  // only "only" makes it so
  Abonent* op2 = Find("op2");
  Connect(op2);
  // Made secure-only by a reload: its session in clear ends at once.
  ASSERT_TRUE(Load("<Arm login=\"op2\" pass=\"o2\" dtls=\"only\"/>\n"));
  EXPECT_TRUE(op2->dtlsOnly);
  EXPECT_FALSE(op2->link.IsOpen());
  EXPECT_TRUE(log_.Contains("Closing: op2"));
  // And back: the mark goes with the attribute.
  ASSERT_TRUE(Load("<Arm login=\"op2\" pass=\"o2\"/>\n"));
  EXPECT_FALSE(op2->dtlsOnly);
}

TEST_F(RegistryTest, ChecksumIsStableAndCoversNamesAndValues) {
  ASSERT_TRUE(Load(kTwoEntries));
  const uint16_t first = NetServer().registryChecksum;
  EXPECT_NE(first, 0);
  ASSERT_TRUE(Load(kTwoEntries));
  EXPECT_EQ(NetServer().registryChecksum, first);
  // Groups and their attributes do not count; entries without any give 0.
  ASSERT_TRUE(Load("<G a=\"1\"><Arm/><Abonent/></G>"));
  EXPECT_EQ(NetServer().registryChecksum, 0);
  // Name and value are one text: moving a character between them counts.
  ASSERT_TRUE(Load("<Arm ab=\"c\"/>"));
  const uint16_t split1 = NetServer().registryChecksum;
  ASSERT_TRUE(Load("<Arm a=\"bc\"/>"));
  // "ab" with "c" and "a" with "bc" both join to "abc", so the sums are equal, while "abd" gives
  // another. These entries make no record for want of a login, yet they count in the sum.
  EXPECT_EQ(NetServer().registryChecksum, split1);
  ASSERT_TRUE(Load("<Arm a=\"bd\"/>"));
  EXPECT_NE(NetServer().registryChecksum, split1);
}

TEST_F(RegistryTest, LongAttributeIsTakenWhole) {
  const std::string mask(300, 'm');
  ASSERT_TRUE(Load("<Arm login=\"op1\" pass=\"x\" mask=\"" + mask + "\"/>"));
  EXPECT_EQ(Find("op1")->maskText, mask);
}

TEST_F(RegistryTest, SyntaxErrorReportsItsLineAndChangesNothing) {
  ASSERT_TRUE(Load(kTwoEntries));
  Abonent* op = Find("op1");
  Connect(op);
  const uint16_t sum = NetServer().registryChecksum;
  ASSERT_NE(sum, 0);
  // Line 1 is the declaration, line 2 the root; the bad tag is on line 12.
  std::string body;
  for (int line = 3; line < 12; ++line) body += "<!-- filler -->\n";
  body += "<Arm login=\"op1\" pass=\"new\" <oops/>\n";
  EXPECT_FALSE(Load(body));
  // Once, with the parser's name of the error.
  const std::string report = "[error]: xml error: " + path_ +
                             ": XML_ERROR_PARSING_ELEMENT ,line: 12\n";
  EXPECT_TRUE(log_.Contains(report)) << log_.Text();
  // The first and the last place of the text coincide only if it occurs once.
  EXPECT_EQ(log_.Text().find("xml error"), log_.Text().rfind("xml error"))
      << log_.Text();
  EXPECT_EQ(Find("op1"), op);
  EXPECT_EQ(op->password, "o1");
  EXPECT_EQ(op->kind, kKindWorkstation);  // not left stale
  EXPECT_TRUE(op->link.IsOpen());
  EXPECT_FALSE(log_.Contains("Closing:"));
  // A failed reading clears the checksum although the records stay; the sum was checked to be
  // nonzero beforehand so that this 0 means something.
  EXPECT_EQ(NetServer().registryChecksum, 0);
}

TEST_F(RegistryTest, FileThatCannotBeOpenedIsToldWithTheSystemsReason) {
  LoadRegistry();  // no file written
  EXPECT_FALSE(NetServer().registryLoaded);
  EXPECT_TRUE(log_.Contains("[error]: xml error: " + path_ +
                            ": XML_ERROR_FILE_NOT_FOUND (No such file or "
                            "directory) ,line: 0\n"))
      << log_.Text();
}

TEST_F(RegistryTest, LoginGivenTwiceIsWarnedAndTheLaterEntryIsTaken) {
  // Line 3 and line 4 of the file (the declaration and the root first).
  ASSERT_TRUE(
      Load("<Arm login=\"op1\" pass=\"o1\" admin=\"true\"/>\n"
           "<Abonent login=\"op1\" pass=\"o1\"/>\n"));
  EXPECT_TRUE(log_.Contains(
      "[warn]: login op1 given twice: Arm on line 3, then Abonent on line 4; "
      "the later entry is taken\n"))
      << log_.Text();
  EXPECT_EQ(Find("op1")->Kind(), kKindPlain);
  EXPECT_EQ(Find("op1")->rights, kAllRights);
  // A reading with the login once is no repetition of the reading before.
  const std::string before = log_.Text();
  ASSERT_TRUE(Load("<Arm login=\"op1\" pass=\"o1\"/>\n"));
  EXPECT_EQ(log_.Text().find("given twice", before.size()), std::string::npos)
      << log_.Text();
}

TEST_F(RegistryTest, MissingFileOrRootFailsWithoutChanges) {
  ASSERT_TRUE(Load(kTwoEntries));
  std::filesystem::remove(path_);
  LoadRegistry();
  EXPECT_FALSE(NetServer().registryLoaded);
  // This file is well formed but has another root, so the reading fails and its entry x is not
  // taken.
  std::ofstream(path_) << "<Other><Arm login=\"x\" pass=\"y\"/></Other>";
  LoadRegistry();
  EXPECT_FALSE(NetServer().registryLoaded);
  EXPECT_EQ(Find("x"), nullptr);
  EXPECT_NE(Find("op1"), nullptr);
  EXPECT_EQ(Find("op1")->kind, kKindWorkstation);
}

}  // namespace
}  // namespace qv
