// The server's end of the secure port: one UDP socket shared by many peers,
// one association per peer address and port.  A ClientHello must first
// bring back a cookie made from its sender's address (so a spoofed one
// costs the server no state), the handshakes in progress are bounded, a new
// handshake with a good cookie replaces the association of that address,
// and idle or failed associations are ended.  The owner (the netserver)
// gives the keys by identity and is told what came out and what ended.
// Single-threaded: the server program's loop alone.
#ifndef QV_TRANSPORT_DTLS_PORT_H
#define QV_TRANSPORT_DTLS_PORT_H

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "transport/dtls_format.h"
#include "transport/dtls_session.h"
#include "transport/link.h"
#include "transport/sockets.h"

namespace qv {

struct DtlsPortEvents {
  // The key of `identity`, or false when the port must not admit it.
  bool (*findKey)(void* context, const char* identity,
                  uint8_t key[kDtlsKeySize]) = nullptr;
  // A handshake failed for a reason the server can name: an unknown
  // identity (session.UnknownIdentity()) or a wrong key (WrongKey()).
  void (*refused)(void* context, const DtlsSession& session) = nullptr;
  // One link datagram that came out of an open association.  The bytes
  // stay valid during the call.
  void (*deliver)(void* context, DtlsSession* session, const uint8_t* bytes,
                  int length) = nullptr;
  // The association is about to be deleted (ended by the peer, failed,
  // idle, or replaced by a new handshake from its address); the owner
  // forgets every pointer to it.  Sending on it from here on does nothing.
  void (*ended)(void* context, DtlsSession* session) = nullptr;
  void* context = nullptr;
};

class DtlsPort {
 public:
  // A port that sends through `socket`.  The cookie secret is drawn here.
  DtlsPort(Socket socket, const DtlsPortEvents& events);
  // Deletes the associations without a word to the owner or the peers
  // (EndAll first for that).
  ~DtlsPort();
  DtlsPort(const DtlsPort&) = delete;
  DtlsPort& operator=(const DtlsPort&) = delete;

  // Replaces where datagrams go (tests; null restores Sockets_Send).
  void SetSender(LinkSendFunction function, void* context);

  // Takes one UDP datagram from address:port (network order); `now` in
  // seconds.  Link datagrams that come out go to events.deliver.
  void Input(const uint8_t* bytes, int length, uint32_t address, uint16_t port,
             int64_t now);

  // Handshake repeats and time limits, idle associations, the cookie
  // secret.  Call it on every pass (it is cheap) or at least once a second.
  void Poll(int64_t now);

  // The association of address:port, or null.
  DtlsSession* Find(uint32_t address, uint16_t port) const;
  int Handshakes() const;
  int Associations() const { return static_cast<int>(sessions_.size()); }
  // Ends every association (events.ended for each), e.g. when the port
  // closes.
  void EndAll();
  Socket socket() const { return socket_; }

 private:
  friend class DtlsSession;
  friend struct DtlsCallbacks;
  using Table = std::unordered_map<uint64_t, std::unique_ptr<DtlsSession>>;

  static uint64_t KeyOf(uint32_t address, uint16_t port) {
    return static_cast<uint64_t>(address) << 16 | port;
  }
  DtlsPeer PeerOf(uint32_t address, uint16_t port) const;
  void NewSecret(int64_t now);
  void MakeCookie(const uint8_t secret[32], const DtlsPeer& peer,
                  uint8_t cookie[kDtlsCookieSize]) const;
  bool CookieGood(const DtlsPeer& peer, const uint8_t* cookie,
                  unsigned length) const;
  bool FindKey(const char* identity, uint8_t key[kDtlsKeySize]) const;
  // Runs the cookie check; on a good cookie makes the association.
  void Listen(const uint8_t* bytes, int length, uint32_t address, uint16_t port,
              int64_t now);
  Table::iterator Remove(Table::iterator it);

  Socket socket_;
  DtlsPortEvents events_;
  LinkSendFunction send_ = nullptr;
  void* sendContext_ = nullptr;
  uint8_t secret_[32] = {};
  uint8_t previousSecret_[32] = {};
  int64_t secretTime_ = 0;
  std::unique_ptr<DtlsSession> listener_;
  Table sessions_;
  // Decrypted link datagrams are written here.
  std::vector<uint8_t> plain_;
};

}  // namespace qv

#endif  // QV_TRANSPORT_DTLS_PORT_H
