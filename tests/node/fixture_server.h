// A small server for the node tests, made of the project's own link, frame
// and control-message code: it checks LoginDatagrams, admits the node with
// "version", "name" and "time", answers "hostid" with "youre" and "attach"
// with "attached", records every frame it takes, and can refuse with a
// DropNotice or fall silent.  It binds 127.0.0.1 on a free port and reads
// into a datagram buffer of its own.  Each pass runs under NodeLock, since
// the block pool is shared with the node.
#ifndef QV_TESTS_NODE_FIXTURE_SERVER_H
#define QV_TESTS_NODE_FIXTURE_SERVER_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/failure.h"
#include "foundation/scramble.h"
#include "message/control_message.h"
#include "message/frame.h"
#include "message/tcontainer.h"
#include "node/node_state.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "transport/link_owner.h"
#include "transport/sockets.h"

namespace qv::test {

// A frame the fixture took from the node.
struct TakenFrame {
  std::string destination, source, type, data;
  uint32_t seq = 0;
};

class FixtureServer {
 public:
  FixtureServer(const char* login, const char* password, const char* name)
      : login_(login), password_(password), name_(name) {
    socket_ = Sockets_OpenServer(0);
    port_ = Sockets_LocalPort(socket_);
  }
  ~FixtureServer() {
    Stop();
    NodeLockGuard locked;
    peer_.outQueue.Clear();
    peer_.link.Close();  // the link leaves its blocks to its owner
  }

  unsigned Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Settings of the server's behaviour (set before the node logs in or
  // under NodeLock).
  bool admit = true;        // answer a good login
  bool silent = false;      // take nothing, send nothing
  std::string others = "";  // names listed after the node's own

  // What the fixture saw (read under NodeLock or after Stop).
  int loginChecksPassed = 0;
  int loginDatagrams = 0;
  std::vector<int64_t> loginTimes;  // `now` of each LoginDatagram
  std::vector<TakenFrame> frames;
  std::string lastFailure;
  uint32_t nodeAddress = 0;
  uint16_t nodePort = 0;

  bool Admitted() const { return peer_.link.IsOpen(); }
  LinkOwner& Peer() { return peer_; }

  // One pass at time `now`: reads every waiting datagram, handles frames,
  // feeds and ticks the link.  Takes NodeLock.
  void Pass(int64_t now) {
    NodeLockGuard locked;
    bool newSecond = now != lastSecond_;
    lastSecond_ = now;
    for (;;) {
      int n = Sockets_Receive(socket_, datagram_);
      if (n <= 0) break;
      if (silent) continue;
      if (peer_.link.IsOpen() && datagram_.address == peer_.link.address &&
          datagram_.port == peer_.link.port &&
          LinkSessionBits(ReadLe32(datagram_.data)) ==
              peer_.link.SessionWord()) {
        AcceptDatagram(peer_, datagram_.data, n);
        continue;
      }
      if (n == kLoginDatagramSize) TakeLogin(now);
    }
    if (silent || !peer_.link.IsOpen()) return;
    try {
      while (TContainer* block = peer_.link.Receive()) TakeFrame(block);
      FlushOutgoing(peer_);
      if (newSecond)
        peer_.link.Tick();
      else
        peer_.link.Poll();
    } catch (const Failure& failure) {
      lastFailure = failure.what();
      peer_.outQueue.Clear();
      peer_.link.Close();
    }
  }

  // Sends a control text (source and type "_Net") to the node.
  void Control(const std::string& text) {
    PutMsg(peer_.outQueue, 0, ++seq_, login_.c_str(), kNetName, kNetName,
           text.data(), static_cast<int32_t>(text.size()));
  }
  // Sends a message from `source` to the node.
  void Message(const char* source, const char* type, const std::string& data) {
    PutMsg(peer_.outQueue, 0, ++seq_, login_.c_str(), source, type, data.data(),
           static_cast<int32_t>(data.size()));
  }
  // A DropNotice (or any bytes) to the node's last login address.
  void SendToNode(const void* bytes, int length) {
    Sockets_Send(socket_, nodeAddress, nodePort, bytes, length);
  }

  // Runs passes on a thread of its own, every 5 ms, on the real clock.
  void Run() {
    running_ = true;
    thread_ = std::thread([this] {
      while (running_) {
        Pass(CurrentTime());
        SleepMs(5);
      }
    });
  }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  // The data of every frame of a type, in order.
  std::vector<std::string> Data(const char* type) const {
    std::vector<std::string> out;
    for (const TakenFrame& f : frames)
      if (f.type == type) out.push_back(f.data);
    return out;
  }

 private:
  Datagram datagram_;  // the pass's receive buffer

  void TakeLogin(int64_t now) {
    ++loginDatagrams;
    loginTimes.push_back(now);
    nodeAddress = datagram_.address;
    nodePort = datagram_.port;
    LoginRequest request;
    if (!ReadLoginDatagram(datagram_.data, datagram_.length, &request)) return;
    if (login_ != request.name) return;
    uint32_t key[kKeyWords];
    MakeKey(key, login_.c_str(), password_.c_str());
    uint32_t word = 0;
    if (!LoginSumMatches(request, key, &word)) return;
    ++loginChecksPassed;
    if (!admit) return;
    peer_.outQueue.Clear();
    peer_.link.Close();
    std::memcpy(peer_.linkKey, key, sizeof key);
    peer_.link.address = datagram_.address;
    peer_.link.port = datagram_.port;
    peer_.link.socket = socket_;
    peer_.link.Open(word);
    char text[kControlTextSize];
    VersionText(text, sizeof text, kVersionText);
    Control(text);
    NameText(text, sizeof text, name_.c_str(), -1, 0x1A2, "ctl:rw");
    Control(text);
    TimeText(text, sizeof text, now);
    Control(text);
    FlushOutgoing(peer_);
  }

  void TakeFrame(TContainer* block) {
    ScrambleFrame(peer_, block);
    QVMsg view{};
    if (QVMsgParse(&view, block->Data() + kLinkHeaderSize,
                   block->used - kLinkHeaderSize, true) != nullptr) {
      TakenFrame f{view.destination, view.source, view.type,
                   std::string(view.data, view.length), view.seq};
      frames.push_back(f);
      if (f.type == kNetName && f.destination == kNetName) Answer(f.data);
    }
    TContainer::Free(block);
  }

  void Answer(const std::string& data) {
    if (data.compare(0, 7, "hostid ") == 0) {
      uint32_t hostId = static_cast<uint32_t>(std::stoul(data.substr(7)));
      char full[kFullNameSize];
      MakeFullName(full, sizeof full, login_.c_str(), 1, hostId);
      fullName_ = full;
      Control("youre " + fullName_);
    } else if (data == std::string("attach", 7)) {
      Control("attached " + fullName_ + (others.empty() ? "" : " " + others));
    }
  }

  std::string login_, password_, name_, fullName_;
  Socket socket_ = -1;
  unsigned port_ = 0;
  LinkOwner peer_;
  uint32_t seq_ = 9000;
  int64_t lastSecond_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace qv::test

#endif  // QV_TESTS_NODE_FIXTURE_SERVER_H
