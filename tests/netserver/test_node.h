// The client end of a netserver session for tests: a UDP socket on
// 127.0.0.1, a link owner with its key, the login datagram, and the frames
// the server delivered, kept as plain texts.  It answers "name" with
// "hostid" and "youre" with "attach" when asked to, like a real node.
#ifndef QV_TESTS_NETSERVER_TEST_NODE_H
#define QV_TESTS_NETSERVER_TEST_NODE_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/scramble.h"
#include "message/control_message.h"
#include "message/frame.h"
#include "message/tcontainer.h"
#include "platform/net_address.h"
#include "platform/udp.h"
#include "transport/link_format.h"
#include "transport/link_owner.h"
#include "transport/sockets.h"

namespace qv {
namespace testing_node {

inline uint16_t NetPort(uint16_t hostPort) {
  return static_cast<uint16_t>((hostPort & 0xFF) << 8 | hostPort >> 8);
}
inline uint32_t Loopback() { return ParseDottedAddress("127.0.0.1"); }

// One frame as the node received it.
struct Received {
  std::string type, destination, source, data;
  uint32_t seq = 0, piece = 0;
  int length = 0;
};

inline int TestRandom() { return std::rand() & 0x7FFF; }

class TestNode {
 public:
  TestNode(std::string login, std::string password, uint16_t serverPort,
           uint32_t hostId = 1)
      : login_(std::move(login)),
        password_(std::move(password)),
        hostId_(hostId) {
    socket_ = Sockets_OpenClient();
    owner_.link.address = Loopback();
    owner_.link.port = NetPort(serverPort);
    owner_.link.socket = socket_;
  }
  ~TestNode() {
    owner_.outQueue.Clear();
    owner_.link.Close();
    CloseSocketForTests(socket_);
  }
  TestNode(const TestNode&) = delete;
  TestNode& operator=(const TestNode&) = delete;

  // Sends a LoginDatagram made with `password` (the node's own by default).
  void Login(const char* password = nullptr) {
    MakeKey(owner_.linkKey, login_.c_str(),
            password ? password : password_.c_str());
    uint8_t datagram[kLoginDatagramSize];
    uint32_t word = 0;
    BuildLoginDatagram(datagram, owner_.linkKey, login_.c_str(), TestRandom,
                       &word);
    owner_.link.SetConnecting(word);
    SendRaw(datagram, kLoginDatagramSize);
  }
  void SendRaw(const void* bytes, int length) {
    Sockets_Send(socket_, owner_.link.address, owner_.link.port, bytes, length);
  }

  // Queues a frame for the server and pushes it out.
  void Send(const char* destination, const char* type, const std::string& data,
            bool urgent = false) {
    SendAs(Source(), destination, type, data, urgent);
  }
  // The same with a source of the caller's choosing, as a node that lies
  // about its name would send it; `piece` as the frame's head word 2.
  void SendAs(const char* source, const char* destination, const char* type,
              const std::string& data, bool urgent = false,
              uint32_t piece = 0) {
    TContainer* b =
        BuildFrameBlock(piece, ++seq_, destination, source, type, nullptr,
                        data.data(), static_cast<int32_t>(data.size()));
    if (urgent) b->mark = kUrgentMark;
    owner_.outQueue.Put(b);
    FlushOutgoing(owner_);
  }
  void Control(const std::string& text) { Send(kNetName, kNetName, text); }

  // Takes every datagram waiting on the socket.  `tick` runs the link's
  // once-a-second work instead of its poll.
  void Pump(bool tick = false) {
    for (int guard = 0;
         guard < 100000 && Sockets_Receive(socket_, datagram_) > 0; ++guard) {
      if (datagram_.address != owner_.link.address ||
          datagram_.port != owner_.link.port)
        continue;
      uint32_t word = ReadWord(datagram_.data);
      if (owner_.link.IsConnecting()) {
        if (word == 0) {
          rawDrops.emplace_back(reinterpret_cast<const char*>(datagram_.data),
                                datagram_.length);
          char text[256];
          if (RestoreDropNotice(datagram_.data, datagram_.length, text,
                                sizeof text))
            drops.push_back(text);
          continue;
        }
        if ((word & ~kLinkFlagMask) != owner_.link.SessionWord()) continue;
        owner_.link.Open(word);
      }
      if (!owner_.link.IsOpen()) continue;
      if ((word & ~kLinkFlagMask) != owner_.link.SessionWord()) continue;
      AcceptDatagram(owner_, datagram_.data, datagram_.length);
      Deliver();
    }
    if (owner_.link.IsOpen()) {
      FlushOutgoing(owner_);
      if (tick)
        owner_.link.Tick();
      else
        owner_.link.Poll();
    }
  }

  // The texts of the control messages received, in order.
  std::vector<std::string> Controls() const {
    std::vector<std::string> out;
    for (const Received& r : frames)
      if (r.type == kNetName && r.source == kNetName) out.push_back(r.data);
    return out;
  }
  bool HasControl(const std::string& text) const {
    for (const std::string& c : Controls())
      if (c == text) return true;
    return false;
  }
  // Frames of another type than "_Net".
  std::vector<Received> Messages() const {
    std::vector<Received> out;
    for (const Received& r : frames)
      if (r.type != kNetName) out.push_back(r);
    return out;
  }

  bool Connected() const { return owner_.link.IsOpen(); }
  const std::string& FullName() const { return fullName_; }
  const char* Source() const {
    return fullName_.empty() ? "-" : fullName_.c_str();
  }
  void SetAutoDialogue(bool on) { autoDialogue_ = on; }
  LinkOwner& Owner() { return owner_; }
  uint16_t LocalPort() const { return Sockets_LocalPort(socket_); }

  std::vector<Received> frames;
  std::vector<std::string> drops;
  std::vector<std::string> rawDrops;  // the same notices as received

 private:
  Datagram datagram_;  // this node's receive buffer

  static uint32_t ReadWord(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  static void CloseSocketForTests(Socket s) {
    if (s > 0) UdpClose(s);
  }

  void Deliver() {
    while (TContainer* b = owner_.link.Receive()) {
      if (b->used > kLinkHeaderSize) {
        ScrambleFrame(owner_, b);
        QVMsg view;
        char* frame = b->Data() + kLinkHeaderSize;
        int size = b->used - kLinkHeaderSize;
        // Keep what the parser refuses too (an empty "echo" answer).
        if (QVMsgParse(&view, frame, size, true) != nullptr) {
          Received r;
          r.type = view.type;
          r.destination = view.destination;
          r.source = view.source;
          r.data.assign(view.data, view.length);
          r.seq = view.seq;
          r.piece = view.piece;
          r.length = view.length;
          frames.push_back(r);
          React(r);
        } else {
          ++refused;
        }
      }
      TContainer::Free(b);
    }
  }
  void React(const Received& r) {
    if (r.type != kNetName || r.source != kNetName) return;
    if (r.data.compare(0, 6, "youre ") == 0) {
      fullName_ = r.data.substr(6);
      if (autoDialogue_)
        Send(kNetName, kNetName, std::string(kAttachText, kAttachLength));
    } else if (r.data.compare(0, 5, "name ") == 0 && autoDialogue_ &&
               fullName_.empty()) {
      Control("hostid " + std::to_string(hostId_));
    }
  }

 public:
  int refused = 0;

 private:
  std::string login_, password_, fullName_;
  uint32_t hostId_;
  uint32_t seq_ = 100;
  bool autoDialogue_ = true;
  Socket socket_;
  LinkOwner owner_;
};

// The data of every frame of `type` the node received, in order.
inline std::vector<std::string> Got(const TestNode& n,
                                    const std::string& type) {
  std::vector<std::string> out;
  for (const Received& m : n.Messages())
    if (m.type == type) out.push_back(m.data);
  return out;
}

}  // namespace testing_node
}  // namespace qv

#endif  // QV_TESTS_NETSERVER_TEST_NODE_H
