// One DTLS 1.2 association with one peer, carrying the link's datagrams
// unchanged: a client (a node's server slot) or a server (made by the
// server's DtlsPort).  Received UDP datagrams are handed in, link datagrams
// come out; link datagrams handed in leave as records through a send
// function, so the socket layer stays ours and tests put a fake network
// there.  Authentication is by a pre-shared key per account, derived from
// its password (DeriveDtlsKey).  Single-threaded: one thread at a time per
// association (the node's poll thread or a caller under NodeLock; the
// server's main thread).
#ifndef QV_TRANSPORT_DTLS_SESSION_H
#define QV_TRANSPORT_DTLS_SESSION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/dtls_format.h"
#include "transport/link.h"
#include "transport/sockets.h"

struct ssl_st;

namespace qv {

class DtlsPort;

// The pre-shared key of `login` with `password` (see kDtlsKeySalt).
// Returns false only when the crypto library fails.
bool DeriveDtlsKey(const char* login, const char* password,
                   uint8_t key[kDtlsKeySize]);

// Where an association sends: socket, the peer's address and port (network
// order) and the send function (null: Sockets_Send) with its context.
struct DtlsPeer {
  Socket socket = 0;
  uint32_t address = 0;
  uint16_t port = 0;
  LinkSendFunction send = nullptr;
  void* context = nullptr;
};

class DtlsSession;

// Tests: the first repeat time-out of handshake flights (0 restores
// kDtlsFirstTimeoutUs), so that a lossy handshake finishes quickly.
void SetDtlsFirstTimeoutForTests(unsigned microseconds);

// A LinkSendFunction that hands the link's datagram to the association
// given as `context` (socket, address and port are the association's own).
int DtlsLinkSend(void* context, Socket socket, uint32_t address, uint16_t port,
                 const void* bytes, int length);

class DtlsSession {
 public:
  enum class State { kListening, kHandshaking, kOpen, kFailed, kClosed };

  ~DtlsSession();
  DtlsSession(const DtlsSession&) = delete;
  DtlsSession& operator=(const DtlsSession&) = delete;

  // A client association that authenticates as `identity` with `key` and
  // has sent its first handshake datagram.  Null when the crypto library
  // cannot make one (or the identity is longer than kDtlsMaxIdentity).
  // `now` (seconds) starts the handshake's time limit.
  static std::unique_ptr<DtlsSession> StartClient(
      const char* identity, const uint8_t key[kDtlsKeySize],
      const DtlsPeer& peer, int64_t now);

  // Takes one received UDP datagram.  Returns the length of the link
  // datagram it carried, written to `plain` (the records of one UDP
  // datagram joined), 0 when it carried none (handshake, a record that did
  // not verify, a datagram longer than `capacity`), or -1 when the
  // association has ended with this datagram or before (state() and
  // Reason() tell why).  `now` in seconds.
  int Input(const uint8_t* bytes, int length, uint8_t* plain, int capacity,
            int64_t now);

  // Sends one link datagram of at most kMaxDatagram bytes as one UDP
  // datagram of records.  While the handshake runs, the datagram is kept
  // (only the latest one) and sent when it completes.  Returns `length`,
  // or -1 when the association has ended or the datagram is too long.
  int Send(const void* bytes, int length);

  // Repeats a handshake flight that is due and fails a handshake older
  // than kDtlsHandshakeSeconds ("no answer to the handshake").
  void Poll(int64_t now);

  // Sends close_notify when open; the state is then closed.
  void Close();

  State state() const { return state_; }
  bool IsOpen() const { return state_ == State::kOpen; }
  bool Ended() const {
    return state_ == State::kFailed || state_ == State::kClosed;
  }
  // Why the association ended; "" while it has not.
  const char* Reason() const { return reason_.c_str(); }
  // The PSK identity: the client's own; on a server, the peer's once its
  // key exchange came ("" before).
  const char* Identity() const { return identity_.c_str(); }
  const DtlsPeer& Peer() const { return peer_; }
  // Server: the peer named an identity the port does not know (its
  // handshake then fails as with a wrong key).
  bool UnknownIdentity() const { return unknownIdentity_; }
  // Server: the peer's Finished did not verify, i.e. it used another key
  // (a wrong password, or an unknown identity).
  bool WrongKey() const { return wrongKey_; }
  int64_t StartTime() const { return startTime_; }
  int64_t LastInput() const { return lastInput_; }

 private:
  friend class DtlsPort;
  friend struct DtlsCallbacks;

  DtlsSession() = default;
  // A server object that waits for a ClientHello with a good cookie.
  static std::unique_ptr<DtlsSession> NewListener(DtlsPort* port);
  // Runs the stateless cookie check on one datagram from `peer`.  True
  // when a ClientHello with a good cookie came: call Accept next.
  bool Listen(const uint8_t* bytes, int length, const DtlsPeer& peer);
  // Continues the handshake after a good cookie (as a server association).
  void Accept(int64_t now);

  bool Setup(ssl_st* ssl);
  void Fail(const char* reason);
  void TakeErrors(int result, const char* what);
  void Handshake();
  int WriteRecords(const uint8_t* bytes, int length);
  void SendWire(const void* bytes, int length);

  ssl_st* ssl_ = nullptr;
  State state_ = State::kHandshaking;
  DtlsPort* port_ = nullptr;  // server side: the port that made it
  DtlsPeer peer_;
  std::string identity_;
  uint8_t key_[kDtlsKeySize] = {};
  std::string reason_;
  std::string alert_;  // the last alert received, for the reason
  bool unknownIdentity_ = false;
  bool wrongKey_ = false;
  int64_t startTime_ = 0;
  int64_t lastInput_ = 0;
  // The UDP datagram being read: handed to the library one record at a
  // time.
  const uint8_t* in_ = nullptr;
  int inLength_ = 0;
  int inOffset_ = 0;
  bool inSecuredHandshake_ = false;  // a handshake record of epoch >= 1
  // While a link datagram is written as several records they are joined
  // here and leave as one UDP datagram.
  bool batching_ = false;
  std::vector<uint8_t> batch_;
  // The datagram handed to Send before the handshake completed.
  std::vector<uint8_t> pending_;
};

}  // namespace qv

#endif  // QV_TRANSPORT_DTLS_SESSION_H
