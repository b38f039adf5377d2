// Delivery of what servers send: duplicates through two servers, split
// messages, presence lists and kinds 8 and 9, control messages, the
// receive queue, and hostile frames.
#include "node/delivery.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "node/node_lifecycle.h"
#include "node/remote_sender.h"
#include "node/sending.h"
#include "node/slot_session.h"
#include "platform/clock.h"
#include "tests/node/node_fixture.h"

namespace qv {
namespace {

using test::FakeServers;
using test::FreshNode;
using test::OpenSlot;
using test::QueuedFrames;

// Fake servers push frames through a slot's real link and delivery code, and the tests look at
// what comes out on the other side. SendRaw accepts a datagram and delivers it before it returns,
// so a result can be checked right after the send. Handler calls land in calls_ through Record,
// answers to the server stay in the slot's outQueue, and messages disabled for the handler wait
// for MsgReceive. The fixture holds the node lock for the whole test body.
struct Call {
  int server;
  int kind;
  std::string text;  // the text, or for kind 5 the message's data
  std::string source;
};
// The handler is a plain function without a context argument, so it reaches the running test's
// vector through this pointer. It is valid only between SetUp and TearDown.
std::vector<Call>* calls = nullptr;

void Record(int server, int kind, void* data) {
  Call call{server, kind, "", ""};
  if (kind == QV_KIND_MESSAGE) {
    QVMsg* msg = static_cast<QVMsg*>(data);
    // The explicit length keeps zero bytes inside the data, which a plain string assignment would
    // cut off.
    call.text.assign(msg->data, msg->length);
    call.source = msg->source;
  } else {
    call.text = static_cast<const char*>(data);
  }
  calls->push_back(call);
}

class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshNode();
    calls = &calls_;
    // The handler goes in after FreshNode, which leaves the node without one, and after calls is
    // set, because Record writes through that pointer unchecked.
    InitHandler(Record);
    NodeLock();  // delivery runs under the lock, as on the poll thread
  }
  void TearDown() override {
    NodeUnlock();
    NodeStateReset();
    calls = nullptr;
  }
  // Returns copies in order of arrival, so a test can check one kind without caring what other
  // kinds came in between.
  std::vector<Call> Kind(int kind) const {
    std::vector<Call> out;
    for (const Call& c : calls_)
      if (c.kind == kind) out.push_back(c);
    return out;
  }
  std::vector<Call> calls_;
  FakeServers servers_;
};

TEST_F(DeliveryTest, SameFrameThroughTwoServersArrivesOnce) {
  OpenSlot(1, "srv1", "op2!AQA");
  OpenSlot(2, "srv2", "op2!AQA");
  servers_.SendText(1, "op2!AQA", "ctl", "hello", 77);
  // Source and sequence number match the frame from server 1, so this one adds to the sender's
  // duplicates and not to its messages.
  servers_.SendText(2, "op2!AQA", "ctl", "hello", 77);
  ASSERT_EQ(Kind(QV_KIND_MESSAGE).size(), 1u);
  EXPECT_EQ(calls_[0].server, 1);
  EXPECT_EQ(calls_[0].text, "hello");
  RemoteSender* sender = FindSender("op2!AQA");
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(sender->duplicates, 1);
  EXPECT_EQ(sender->messages, 1);

  // Once another frame took the same ring entry, a late repeat passes.
  servers_.SendText(1, "op2!AQA", "ctl", "other", 77 + 64);
  // Numbers 77 and 141 are 64 apart and share a ring entry, so 77 is no longer remembered. The
  // three deliveries are the first "hello", "other" and this repeat.
  servers_.SendText(2, "op2!AQA", "ctl", "hello", 77);
  EXPECT_EQ(Kind(QV_KIND_MESSAGE).size(), 3u);
}

TEST_F(DeliveryTest, SplitMessageIsRebuiltOnlyWhenEveryPieceCame) {
  OpenSlot(1, "srv1", "");
  std::string data;
  // The letters repeat every 23 bytes, which does not divide 1280, so pieces put in the wrong
  // place would change the text.
  for (int i = 0; i < 3000; ++i) data += static_cast<char>('A' + i % 23);
  auto piece = [&](uint32_t k, uint32_t seq) {
    // Pieces are numbered by their place in the data but sent from the last to the first: 3000
    // bytes are 1280 + 1280 + 440. The highest number carries the top bit, which marks the start
    // of a split message and tells how many pieces to expect.
    uint32_t offset = (k - 1) * 1280;
    int length = k == 3 ? 440 : 1280;
    servers_.Send(1, k == 3 ? (3u | 0x80000000u) : k, seq, "op1", "op2!AQA",
                  "ctl", data.data() + offset, length);
  };
  piece(3, 100);
  piece(2, 101);
  piece(1, 102);
  ASSERT_EQ(Kind(QV_KIND_MESSAGE).size(), 1u);
  EXPECT_EQ(calls_[0].text, data);

  calls_.clear();
  piece(3, 200);  // piece 2 lost
  // Piece 1 normally completes the message, but with piece 2 absent it must not release a text
  // with a hole in it.
  piece(1, 202);
  EXPECT_TRUE(calls_.empty());

  // Pieces that claim more than they may carry are dropped, not copied.
  std::vector<char> big(5000, 'x');
  servers_.Send(1, 2u | 0x80000000u, 300, "op1", "op2!AQA", "ctl", big.data(),
                5000);
  servers_.Send(1, 1, 301, "op1", "op2!AQA", "ctl", big.data(), 5000);
  // The start mark with piece number 0 announces a message of no pieces.
  servers_.Send(1, 0x80000000u, 302, "op1", "op2!AQA", "ctl", big.data(), 10);
  servers_.Send(1, 3u | 0x80000000u, 400, "op1", "op2!AQA", "ctl", big.data(),
                10);
  // Piece 3 may be short because it is the tail, but piece 2 has to fill its 1280 bytes. With 10
  // it would leave a gap, so the full piece 1 that follows must not complete the message.
  servers_.Send(1, 2, 401, "op1", "op2!AQA", "ctl", big.data(), 10);
  servers_.Send(1, 1, 402, "op1", "op2!AQA", "ctl", big.data(), 1280);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(DeliveryTest, PresenceGivesKindEightAndNineOnlyForNewsToAllServers) {
  OpenSlot(1, "srv1", "");
  OpenSlot(2, "srv2", "");
  servers_.Control(1, "attached op1!AQA a#AAA b#AAA");
  // Three new names in one control text give one call with the names joined by blanks, not three
  // calls.
  ASSERT_EQ(Kind(8).size(), 1u);
  EXPECT_EQ(Kind(8)[0].text, "op1!AQA a#AAA b#AAA");
  EXPECT_STREQ(SlotByNumber(1)->whoList, "op1!AQA a#AAA b#AAA");
  // The list sum adds the hashes of all three names, while the station sum takes in only the name
  // with '!'.
  EXPECT_EQ(SlotByNumber(1)->listSum,
            NameHash("op1!AQA") + NameHash("a#AAA") + NameHash("b#AAA"));
  EXPECT_EQ(SlotByNumber(1)->stationSum, NameHash("op1!AQA"));

  servers_.Control(2, "attached op1!AQA b#AAA");
  EXPECT_EQ(Kind(8).size(), 1u);  // nothing new to the node
  servers_.Control(2, "attached op1!AQA b#AAA c#AAA");
  ASSERT_EQ(Kind(8).size(), 2u);
  // The handler hears only of c, since op1 and b were already listed, although slot 2 keeps the
  // full list for itself.
  EXPECT_EQ(Kind(8)[1].text, "c#AAA");

  servers_.Control(2, "detach b#AAA");  // server 1 still lists b
  EXPECT_TRUE(Kind(9).empty());
  EXPECT_STREQ(SlotByNumber(2)->whoList, "op1!AQA c#AAA");
  // A message from c creates its sender record, so that the detach below has something to remove.
  servers_.SendText(2, "c#AAA", "ctl", "from c", 31);
  ASSERT_NE(FindSender("c#AAA"), nullptr);
  servers_.Control(2, "detach c#AAA");
  EXPECT_EQ(FindSender("c#AAA"), nullptr);  // forgotten with the node
  ASSERT_EQ(Kind(9).size(), 1u);
  EXPECT_EQ(Kind(9)[0].text, "c#AAA");
  // Taking out the last name leaves the blank before it, so a list may end in a separator.
  EXPECT_STREQ(SlotByNumber(2)->whoList, "op1!AQA ");

  // Closing server 1: kind 9 only for what no other server lists, then 2.
  calls_.clear();
  // op1!AQA is not reported, because server 2 still lists it.
  SlotClose(SlotByNumber(1), true);
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0].kind, 9);
  EXPECT_EQ(calls_[0].text, "a#AAA");
  EXPECT_EQ(calls_[1].text, "b#AAA");
  EXPECT_EQ(calls_[2].kind, 2);
  EXPECT_EQ(calls_[2].text, "srv1 Timeout");
  EXPECT_STREQ(SlotByNumber(1)->whoList, "");
  EXPECT_EQ(SlotByNumber(1)->retryCounter, 19);
}

// A handler that switches server 2 off when it hears of a node gone from
// server 1: the close of server 2 runs inside the close of server 1.
void SwitchTwoOffOnce(int server, int kind, void* data) {
  Record(server, kind, data);
  static bool done = false;
  // The test on server keeps the nested close of server 2 from triggering another switch, and done
  // keeps b and c from repeating it.
  if (server == 1 && kind == QV_KIND_GONE && !done) {
    done = true;
    SwitchServer(2, 0);
  }
}

TEST_F(DeliveryTest, CloseInsideAHandlerKeepsTheOuterCloseList) {
  OpenSlot(1, "srv1", "a#AAA b#AAA c#AAA");
  OpenSlot(2, "srv2", "x#AAA y#AAA");
  InitHandler(SwitchTwoOffOnce);
  SlotClose(SlotByNumber(1), true);
  std::vector<std::string> fromOne, fromTwo;
  for (const Call& c : Kind(QV_KIND_GONE))
    (c.server == 1 ? fromOne : fromTwo).push_back(c.text);
  // The nested close starts while a is being reported. If both closes worked from one shared list,
  // b and c would be lost or replaced by x and y.
  EXPECT_EQ(fromOne, (std::vector<std::string>{"a#AAA", "b#AAA", "c#AAA"}));
  EXPECT_EQ(fromTwo, (std::vector<std::string>{"x#AAA", "y#AAA"}));
  EXPECT_FALSE(SlotConnected(SlotByNumber(2)));
}

TEST(NameHashTest, TakesCharactersAsSignedBytes) {
  EXPECT_EQ(NameHash(""), 0u);
  // Each step multiplies by 8 and adds the character, modulo 2^32: 97 * 8 + 98 = 874.
  EXPECT_EQ(NameHash("ab"), 97u * 8 + 98);
  EXPECT_EQ(NameHash("\xff"), 0xFFFFFFFFu);
  // As a signed byte 0x80 counts as -128, giving 776 - 128 = 648; unsigned it would give 904. The
  // result must not depend on whether the platform's char is signed.
  EXPECT_EQ(NameHash("a\x80"), 97u * 8 - 128);
}

TEST_F(DeliveryTest, ControlMessagesSetTheSlotAndAnswer) {
  ServerSlot* slot = OpenSlot(2, "unknown", "");
  Node().hostId = 1;
  servers_.Control(2, "version 0.47 Oct 14 2013 15:09:26");
  // Colons become blanks before the text is stored, but the double blank stays. The fields after
  // the name go to nodeRights, checksumText and maskText.
  servers_.Control(2, "name srv2 -1  1A2 ctl:rw alm:r");
  servers_.Control(2, "time 1700000000");
  EXPECT_STREQ(slot->serverVersion, "0.47 Oct 14 2013 15:09:26");
  EXPECT_STREQ(slot->serverName, "srv2");
  EXPECT_STREQ(slot->nameText, "srv2 -1  1A2 ctl rw alm r");
  EXPECT_EQ(Node().nodeRights, -1);
  EXPECT_STREQ(slot->checksumText, "1A2");
  EXPECT_STREQ(slot->maskText, "ctl rw alm r");
  EXPECT_EQ(slot->serverTime, 1700000000);
  // A server clock past January 2038 still reads as a time after it.
  servers_.Control(2, "time 3000000000");
  // The value is above 2147483647, the largest a signed 32-bit number holds, so it would turn
  // negative in one.
  EXPECT_EQ(slot->serverTime, INT64_C(3000000000));
  // Puts a known time back, which the check on the ignored "time 5" further down relies on.
  servers_.Control(2, "time 1700000000");
  std::vector<test::SeenFrame> sent = QueuedFrames(slot->outQueue);
  // Of the version, name and time messages together, the node answers just once, with its host id.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data, "hostid 1");
  EXPECT_EQ(sent[0].destination, "_Net");
  EXPECT_EQ(sent[0].type, "_Net");

  servers_.Control(2, "youre op1!AQA");
  EXPECT_STREQ(Node().nodeName, "op1!AQA");
  sent = QueuedFrames(slot->outQueue);
  // QueuedFrames parses copies and leaves the queue alone, so the earlier "hostid 1" is still
  // counted as the first frame.
  ASSERT_EQ(sent.size(), 2u);
  // The length of 7 takes in the literal's closing zero, which is part of the frame's data.
  EXPECT_EQ(sent[1].data, std::string("attach", 7));
  ASSERT_EQ(Kind(3).size(), 1u);
  // The connect report comes with "youre" but carries the text stored by the earlier "name", so
  // the order of the two matters.
  EXPECT_EQ(Kind(3)[0].text, "srv2 -1  1A2 ctl rw alm r");
  EXPECT_EQ(Kind(3)[0].server, 2);

  servers_.Control(2, "masks 5  FFF new:mask");
  EXPECT_EQ(Node().nodeRights, 5);
  EXPECT_STREQ(slot->checksumText, "FFF");
  ASSERT_EQ(Kind(4).size(), 1u);
  // The handler gets the slot number in front of the control text, with colons turned to blanks as
  // in the name text.
  EXPECT_EQ(Kind(4)[0].text, "2 masks 5  FFF new mask");

  // Other sources and types of "_Net": not control messages.
  servers_.SendText(2, "_Net", "synfo", "time 5");
  EXPECT_EQ(slot->serverTime, 1700000000);
  servers_.SendText(2, "srv2:", "synfo", "echo");
  // Only the frame from "srv2:" is delivered. The one from "_Net" with type "synfo" neither sets
  // the time nor reaches the application.
  ASSERT_EQ(Kind(5).size(), 1u);
  EXPECT_EQ(Kind(5)[0].source, "srv2:");
}

std::vector<std::string>* clockTexts = nullptr;
// Stands in for the system call, so the test notes the text and leaves the machine's clock alone;
// true reports success.
bool FakeClock(const char* text) {
  clockTexts->push_back(text);
  return true;
}

TEST_F(DeliveryTest, ConfigurationServerCorrectsItsClockFromTheTimeServer) {
  std::vector<std::string> set;
  clockTexts = &set;
  SetClockSetterForTest(FakeClock);
  std::strcpy(Node().login, "cfg1");
  Node().timeServerSlot = 2;
  Node().now = 1700000000;  // 14.11.2023 22:13:20 UTC
  OpenSlot(1, "srv1", "");
  OpenSlot(2, "srv2", "");
  // A difference of 2 seconds from Node().now is tolerated in both directions, and 3 seconds bring
  // a correction.
  struct Case {
    int server;
    const char* time;
    bool corrected;
  } cases[] = {
      {2, "time 1700000002", false}, {2, "time 1699999998", false},
      {2, "time 1700000003", true},  {2, "time 1699999997", true},
      {1, "time 1700000100", false},  // not the time server's slot
  };
  for (const Case& c : cases) {
    set.clear();
    // "time" has to come first: it stores the server's time, and the "youre" after it makes the
    // node compare that with its own clock.
    servers_.Control(c.server, c.time);
    servers_.Control(c.server, "youre cfg1#AAA");
    EXPECT_EQ(set.size(), c.corrected ? 1u : 0u) << c.time;
  }
  servers_.Control(2, "time 1700000003");
  set.clear();
  servers_.Control(2, "youre cfg1#AAA");
  ASSERT_EQ(set.size(), 1u);
  // The clock is set to the server's time, 3 seconds after the node's 22:13:20, written in UTC.
  EXPECT_EQ(set[0], "14.11.2023 22:13:23");
  // Only a login "cfg" and a digit corrects anything.
  std::strcpy(Node().login, "cfgx");
  set.clear();
  servers_.Control(2, "youre cfgx#AAA");
  EXPECT_TRUE(set.empty());
  // The fake is taken out before set goes out of scope, or a later correction would write into a
  // dead vector.
  SetClockSetterForTest(nullptr);
  clockTexts = nullptr;
}

TEST_F(DeliveryTest, OverlongServerTextsAreCut) {
  ServerSlot* slot = OpenSlot(1, "srv1", "");
  std::string huge(1200, 'N');
  servers_.Control(1, ("youre " + huge).c_str());
  EXPECT_EQ(std::strlen(Node().nodeName), 39u);
  servers_.Control(1, ("name " + huge + " 1 " + huge + " " + huge).c_str());
  EXPECT_EQ(std::strlen(slot->nameText), 79u);
  EXPECT_EQ(std::strlen(slot->serverName), 31u);
  // The first 79 characters hold nothing but the name, so a filled checksum shows that the fields
  // are read from the whole text and not from the cut copy.
  EXPECT_EQ(std::strlen(slot->checksumText), 7u);
  servers_.Control(1, ("masks 1 " + huge + " x").c_str());
  EXPECT_EQ(std::strlen(slot->checksumText), 7u);
  servers_.Control(1, ("version " + huge).c_str());
  EXPECT_EQ(std::strlen(slot->serverVersion), sizeof slot->serverVersion - 1);
  // A source longer than a sender record's name shares the cut record.
  std::string source(50, 'S');
  servers_.SendText(1, source.c_str(), "ctl", "one", 9);
  servers_.SendText(1, (source + "T").c_str(), "ctl", "two", 9);
  // Both sources shorten to the same 31 letters and use sequence number 9, so the second message
  // counts as a repeat of the first.
  EXPECT_EQ(Kind(5).size(), 1u);
  EXPECT_EQ(std::strlen(Node().remoteSenders->name), 31u);
}

TEST_F(DeliveryTest, DisabledMessagesWaitForReceive) {
  OpenSlot(1, "srv1", "");
  // 32 is bit 5, the bit for kind 5, so only messages are held back from the handler.
  HandlerDisable(32);
  servers_.SendText(1, "op2!AQA", "ctl", "first", 10);
  servers_.SendText(1, "op2!AQA", "ctl", "second", 11);
  servers_.Control(1, "attached op2!AQA");
  EXPECT_TRUE(Kind(5).empty());
  EXPECT_EQ(Kind(8).size(), 1u);  // other kinds still reach the handler
  EXPECT_EQ(Node().receiveQueue.count, 2);

  QVMsg* first = MsgReceive();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first->data, first->length), "first");
  EXPECT_EQ(first->server, 1);
  QVMsg* second = MsgReceive();
  ASSERT_NE(second, nullptr);
  // Built without a length, so this also needs a closing zero behind the message data.
  EXPECT_EQ(std::string(second->data), "second");
  EXPECT_EQ(MsgReceive(), nullptr);
  // The queue was empty: the last message stays readable.
  EXPECT_EQ(std::string(second->data), "second");
  EXPECT_STREQ(second->source, "op2!AQA");
}

TEST_F(DeliveryTest, RebuiltMessageWaitsInTheQueueToo) {
  OpenSlot(1, "srv1", "");
  HandlerDisable(32);
  std::string data(1300, 'q');
  // 1300 bytes are one full piece of 1280 and a tail of 20. The tail goes first with the start
  // mark, and the queue receives one joined message, not two pieces.
  servers_.Send(1, 2u | 0x80000000u, 50, "op1", "op2!AQA", "ctl",
                data.data() + 1280, 20);
  servers_.Send(1, 1, 51, "op1", "op2!AQA", "ctl", data.data(), 1280);
  QVMsg* msg = MsgReceive();
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->length, 1300);
  EXPECT_EQ(std::string(msg->data, msg->length), data);
}

// "sys", "dir" and "Flr" frames are the node's own: answered to their
// source through the slot they came by, typed as the interpreter says, and
// never delivered; answers of "dir" ('O' or '?') go on to the application.
TEST_F(DeliveryTest, CommandsAreAnsweredToTheirSource) {
  ServerSlot* slot = OpenSlot(1, "srv1", "");
  servers_.SendText(1, "op2!AQA", "sys", "echo hi", 20);
  servers_.SendText(1, "op2!AQA", "sys", "Rm", 21);
  servers_.SendText(1, "op2!AQA", "dir", "Pwd", 22);
  servers_.SendText(1, "srv1:", "sys", "list", 23);
  std::string request(8, '\0');
  // The id takes bytes 4 to 7 with the low byte first, so a 3 in byte 5 is 3 * 256 = 0x300.
  request[0] = 4;  // a read request, transfer id 0x300, for no file
  request[5] = 3;
  request += "no/such.file";
  servers_.Send(1, 0, 24, "op1", "op2!AQA", "Flr", request.data(),
                static_cast<int>(request.size()));
  servers_.SendText(1, "op2!AQA", "dir", "Ok dir", 25);
  servers_.SendText(1, "op2!AQA", "dir", "?dir no", 26);
  ASSERT_EQ(Kind(5).size(), 2u);
  EXPECT_EQ(Kind(5)[0].text, "Ok dir");
  EXPECT_EQ(Kind(5)[1].text, "?dir no");
  std::vector<test::SeenFrame> sent = QueuedFrames(slot->outQueue);
  // Seven frames went in: five are answered in the order they came, and the two "dir" answers are
  // delivered without a reply.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].destination, "op2!AQA");
  EXPECT_EQ(sent[0].type, "synfo");
  EXPECT_EQ(sent[0].data, "hi");
  EXPECT_EQ(sent[1].type, "dir");
  EXPECT_EQ(sent[1].data, "?Rm can't_remove ");
  EXPECT_EQ(sent[2].type, "dir");
  EXPECT_EQ(sent[2].data.rfind("Ok Pwd ", 0), 0u) << sent[2].data;
  // A command from the server itself is answered to the server, and the
  // node's own report rows come before the shared interpreter.
  EXPECT_EQ(sent[3].destination, "_Net");
  EXPECT_EQ(sent[3].type, "synfo");
  EXPECT_EQ(sent[3].data.rfind("Ok list:", 0), 0u) << sent[3].data;
  EXPECT_EQ(sent[4].destination, "op2!AQA");
  EXPECT_EQ(sent[4].type, "Flr");
  // The reply starts with 2 and repeats the request's transfer id in bytes 4 to 7, so the asker
  // can match it.
  EXPECT_EQ(sent[4].data.substr(0, 8), std::string("\2\0\0\0\0\3\0\0", 8));
}

TEST_F(DeliveryTest, HostileFramesNeverCrash) {
  ServerSlot* slot = OpenSlot(1, "srv1", "a#AAA");
  // A fixed seed makes a failing round come back on the next run with the same C library.
  std::srand(12345);
  std::vector<unsigned char> bytes(2000);
  for (int round = 0; round < 400; ++round) {
    int length = std::rand() % 300;
    for (int i = 0; i < length; ++i) bytes[i] = std::rand() & 0xFF;
    // Now and then a frame that parses, with random control text.
    if (round % 3 == 0) {
      // Rounds that are multiples of 3 still reach all seven words, as 3 and 7 share no factor.
      // "attached" and "detach" lack a blank, so random characters may run straight on from the
      // word.
      static const char* words[] = {"youre ", "attached", "detach", "masks ",
                                    "name ",  "version ", "time "};
      std::string text = words[round % 7];
      for (int i = 0; i < length; ++i)
        text += static_cast<char>(" a:#!\t\r\n1-"[std::rand() % 11]);
      if (text.empty()) continue;
      servers_.Control(1, text.c_str());
    } else {
      // SendRaw adds a valid link header and scrambles with the slot's key, so the random bytes
      // get as far as the frame parser.
      servers_.SendRaw(1, bytes.data(), length);
    }
    // Garbage from a server must not close the link, and with a closed link the remaining rounds
    // would test nothing.
    ASSERT_TRUE(slot->link.IsOpen()) << round;
  }
  // A length below the buffer size shows that the closing zero still lies inside the buffer.
  EXPECT_LT(std::strlen(Node().nodeName), sizeof Node().nodeName);
  EXPECT_LT(std::strlen(slot->nameText), sizeof slot->nameText);
  EXPECT_LT(std::strlen(slot->checksumText), sizeof slot->checksumText);
}

}  // namespace
}  // namespace qv
