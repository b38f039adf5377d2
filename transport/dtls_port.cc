/*
 * Sorts datagrams by sender: Input gives those of a known peer to its session and the resulting
 * plaintext to the owner, while a ClientHello from an unknown peer, or from one whose session is
 * open, goes to Listen. There a spare session, listener_, answers with a cookie and, once a good
 * one comes back, becomes that peer's entry in sessions_. Sessions call back into the port for
 * cookies and keys. Secret changes and time limits advance only in Poll, so it must run regularly.
 */
#include "transport/dtls_port.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>

namespace qv {

namespace {

constexpr int kSecretSize = 32;

// A datagram that begins with a ClientHello in epoch 0: the start of a new
// handshake.
bool StartsHandshake(const uint8_t* bytes, int length) {
  // The length test comes first so that byte 13, just past the header, can be read. Epoch 0 is
  // required because the body of a protected record is ciphertext, whose first byte could be 1 by
  // chance.
  return length > kDtlsRecordHeaderSize &&
         bytes[kDtlsTypeOffset] == kDtlsHandshake &&
         bytes[kDtlsEpochOffset] == 0 && bytes[kDtlsEpochOffset + 1] == 0 &&
         bytes[kDtlsRecordHeaderSize] == kDtlsClientHelloType;
}

}  // namespace

DtlsPort::DtlsPort(Socket socket, const DtlsPortEvents& events)
    : socket_(socket), events_(events), plain_(kMaxDatagram + kDatagramSpare) {
  NewSecret(0);
  // NewSecret has just moved the not yet drawn secret_ into previousSecret_; CookieGood takes
  // cookies of both, so make them equal at the start.
  std::memcpy(previousSecret_, secret_, kSecretSize);
  listener_ = DtlsSession::NewListener(this);
}

DtlsPort::~DtlsPort() {
  OPENSSL_cleanse(secret_, sizeof secret_);
  OPENSSL_cleanse(previousSecret_, sizeof previousSecret_);
}

// Sessions copy the sender through PeerOf when they listen, so a change here does not reach
// associations already made.
void DtlsPort::SetSender(LinkSendFunction function, void* context) {
  send_ = function;
  sendContext_ = context;
}

DtlsPeer DtlsPort::PeerOf(uint32_t address, uint16_t port) const {
  DtlsPeer peer;
  peer.socket = socket_;
  peer.address = address;
  peer.port = port;
  peer.send = send_;
  peer.context = sendContext_;
  return peer;
}

void DtlsPort::NewSecret(int64_t now) {
  // Saved before the draw overwrites it. With changes at 300, 600 and 900, a cookie made at 300 or
  // at 599 is taken until 900.
  std::memcpy(previousSecret_, secret_, kSecretSize);
  if (RAND_bytes(secret_, kSecretSize) != 1) {
    // Without fresh randomness keep the old secret; cookies still bind the
    // address, only their lifetime grows.
    std::memcpy(secret_, previousSecret_, kSecretSize);
  }
  secretTime_ = now;
}

void DtlsPort::MakeCookie(const uint8_t secret[kSecretSize],
                          const DtlsPeer& peer,
                          uint8_t cookie[kDtlsCookieSize]) const {
  uint8_t who[6];
  std::memcpy(who, &peer.address, 4);
  std::memcpy(who + 4, &peer.port, 2);
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), secret, kSecretSize, who, sizeof who, mac, &size) ==
          nullptr ||
      size < kDtlsCookieSize) {
    std::memset(mac, 0, sizeof mac);
  }
  std::memcpy(cookie, mac, kDtlsCookieSize);
}

bool DtlsPort::CookieGood(const DtlsPeer& peer, const uint8_t* cookie,
                          unsigned length) const {
  if (length != kDtlsCookieSize) return false;
  uint8_t expected[kDtlsCookieSize];
  MakeCookie(secret_, peer, expected);
  if (CRYPTO_memcmp(expected, cookie, kDtlsCookieSize) == 0) return true;
  MakeCookie(previousSecret_, peer, expected);
  return CRYPTO_memcmp(expected, cookie, kDtlsCookieSize) == 0;
}

bool DtlsPort::FindKey(const char* identity, uint8_t key[kDtlsKeySize]) const {
  return events_.findKey != nullptr &&
         events_.findKey(events_.context, identity, key);
}

DtlsSession* DtlsPort::Find(uint32_t address, uint16_t port) const {
  auto it = sessions_.find(KeyOf(address, port));
  return it == sessions_.end() ? nullptr : it->second.get();
}

int DtlsPort::Handshakes() const {
  int count = 0;
  for (const auto& entry : sessions_)
    if (entry.second->state() == DtlsSession::State::kHandshaking) ++count;
  return count;
}

DtlsPort::Table::iterator DtlsPort::Remove(Table::iterator it) {
  DtlsSession* session = it->second.get();
  // The owner's callbacks run before the erase, which deletes the session they are given.
  if ((session->UnknownIdentity() || session->WrongKey()) &&
      events_.refused != nullptr)
    events_.refused(events_.context, *session);
  if (events_.ended != nullptr) events_.ended(events_.context, session);
  return sessions_.erase(it);
}

void DtlsPort::EndAll() {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it->second->Close();
    if (events_.ended != nullptr)
      events_.ended(events_.context, it->second.get());
    it = sessions_.erase(it);
  }
}

void DtlsPort::Listen(const uint8_t* bytes, int length, uint32_t address,
                      uint16_t port, int64_t now) {
  if (listener_ == nullptr) listener_ = DtlsSession::NewListener(this);
  if (listener_ == nullptr) return;
  if (!listener_->Listen(bytes, length, PeerOf(address, port))) return;
  // A good cookie: the listener holds this peer's handshake now.
  std::unique_ptr<DtlsSession> session = std::move(listener_);
  listener_ = DtlsSession::NewListener(this);
  // Tested before the old association is removed, so a peer turned away at the limit keeps the one
  // it had. With 32 in progress the next is dropped, and returning deletes its session.
  if (Handshakes() >= kDtlsMaxHandshakes) return;  // the peer tries again
  auto old = sessions_.find(KeyOf(address, port));
  // The peer proved its address with the cookie: a new handshake from it
  // replaces what it had (a restarted node on the same port).
  if (old != sessions_.end()) Remove(old);
  session->Accept(now);
  auto it = sessions_.emplace(KeyOf(address, port), std::move(session)).first;
  // Accept may already have failed; removing it through the table tells the owner as for any other
  // end.
  if (it->second->Ended()) Remove(it);
}

void DtlsPort::Input(const uint8_t* bytes, int length, uint32_t address,
                     uint16_t port, int64_t now) {
  if (bytes == nullptr || length <= 0) return;
  auto it = sessions_.find(KeyOf(address, port));
  // An open association stays in place until the cookie check in Listen succeeds. During a
  // handshake, a repeated ClientHello goes to the session itself.
  if (it == sessions_.end() ||
      (it->second->IsOpen() && StartsHandshake(bytes, length))) {
    // Only a ClientHello can begin something; anything else from an
    // unknown peer is dropped unread.
    if (StartsHandshake(bytes, length))
      Listen(bytes, length, address, port, now);
    return;
  }
  DtlsSession* session = it->second.get();
  int n = session->Input(bytes, length, plain_.data(), kMaxDatagram, now);
  if (n > 0 && events_.deliver != nullptr)
    events_.deliver(events_.context, session, plain_.data(), n);
  // The delivery may have ended it (a close by the owner).
  it = sessions_.find(KeyOf(address, port));
  if (it != sessions_.end() && it->second->Ended()) Remove(it);
}

void DtlsPort::Poll(int64_t now) {
  if (now - secretTime_ >= kDtlsCookieSecretSeconds) NewSecret(now);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    DtlsSession* session = it->second.get();
    session->Poll(now);
    // Last input at 100 means closing at 160. Close makes Ended true, so the entry goes in this
    // same pass; unfinished handshakes are timed by the session's own Poll.
    if (session->IsOpen() && now - session->LastInput() >= kDtlsIdleSeconds)
      session->Close();
    if (session->Ended()) {
      it = Remove(it);
    } else {
      ++it;
    }
  }
}

}  // namespace qv
