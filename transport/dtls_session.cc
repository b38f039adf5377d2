#include "transport/dtls_session.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstring>

#include "transport/dtls_port.h"

namespace qv {

namespace {

uint16_t ReadBig16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

unsigned firstTimeoutUs = kDtlsFirstTimeoutUs;

unsigned int NextTimeout(SSL*, unsigned int previousUs) {
  if (previousUs == 0) return firstTimeoutUs;
  return previousUs >= kDtlsMaxTimeoutUs / 2 ? kDtlsMaxTimeoutUs
                                             : previousUs * 2;
}

}  // namespace

// The library's callbacks: each finds its association through the SSL
// object's application data and works on it.
struct DtlsCallbacks {
  static DtlsSession* Of(SSL* ssl) {
    return static_cast<DtlsSession*>(SSL_get_app_data(ssl));
  }
  static DtlsSession* Of(BIO* bio) {
    return static_cast<DtlsSession*>(BIO_get_data(bio));
  }

  // The association's datagram channel.  A read hands over one record of
  // the datagram being input (the library takes each read as a datagram,
  // and one record at a time needs no buffer sized for the longest
  // joined datagram); a write is one UDP datagram, or part of the batch of
  // one link datagram.
  static int Read(BIO* bio, char* out, int room) {
    DtlsSession* s = Of(bio);
    BIO_clear_retry_flags(bio);
    while (s != nullptr && s->in_ != nullptr && s->inOffset_ < s->inLength_) {
      const uint8_t* record = s->in_ + s->inOffset_;
      const int left = s->inLength_ - s->inOffset_;
      // Only well-formed records reach the library: some malformed ones put
      // it into an error it does not recover from, and anyone who knows
      // the addresses can send them.  What does not parse ends the
      // datagram.
      if (left < kDtlsRecordHeaderSize) {
        s->inOffset_ = s->inLength_;
        continue;
      }
      const int size =
          kDtlsRecordHeaderSize + ReadBig16(record + kDtlsLengthOffset);
      const bool secured = ReadBig16(record + kDtlsEpochOffset) != 0;
      const uint16_t version = ReadBig16(record + kDtlsVersionOffset);
      const uint8_t type = record[kDtlsTypeOffset];
      if (size > left || type < kDtlsChangeCipherSpec ||
          type > kDtlsApplicationData ||
          !(version == kDtlsVersion12 ||
            (version == kDtlsVersion10 && !secured))) {
        s->inOffset_ = s->inLength_;
        continue;
      }
      s->inOffset_ += size;
      // A protected record too short to hold even its tag.
      if (secured && size - kDtlsRecordHeaderSize < kDtlsMinSecuredBody)
        continue;
      if (type == kDtlsHandshake && secured) s->inSecuredHandshake_ = true;
      // A record longer than the room is cut; the library then drops it.
      const int n = size < room ? size : room;
      std::memcpy(out, record, static_cast<std::size_t>(n));
      return n;
    }
    BIO_set_retry_read(bio);
    return -1;
  }

  static int Write(BIO* bio, const char* bytes, int length) {
    DtlsSession* s = Of(bio);
    if (s == nullptr || length < 0) return -1;
    if (s->batching_) {
      s->batch_.insert(s->batch_.end(), bytes, bytes + length);
    } else {
      s->SendWire(bytes, length);
    }
    return length;
  }

  static long Control(BIO*, int command, long, void*) {
    switch (command) {
      case BIO_CTRL_FLUSH:
        return 1;
      case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
        return kDtlsHandshakeMtu;
      default:
        return 0;
    }
  }

  static int Create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  static unsigned int ClientKey(SSL* ssl, const char*, char* identity,
                                unsigned int identityRoom, unsigned char* key,
                                unsigned int keyRoom) {
    DtlsSession* s = Of(ssl);
    if (s == nullptr || keyRoom < kDtlsKeySize ||
        s->identity_.size() + 1 > identityRoom)
      return 0;
    std::memcpy(identity, s->identity_.c_str(), s->identity_.size() + 1);
    std::memcpy(key, s->key_, kDtlsKeySize);
    return kDtlsKeySize;
  }

  static unsigned int ServerKey(SSL* ssl, const char* identity,
                                unsigned char* key, unsigned int keyRoom) {
    DtlsSession* s = Of(ssl);
    if (s == nullptr || s->port_ == nullptr || identity == nullptr ||
        keyRoom < kDtlsKeySize)
      return 0;
    s->identity_.assign(identity, strnlen(identity, kDtlsMaxIdentity));
    if (!s->port_->FindKey(s->identity_.c_str(), s->key_)) {
      // An unknown identity gets a random key instead of an alert: its
      // handshake then fails as one with a wrong password does, so the
      // handshake alone does not tell which logins exist, and the owner
      // is told either way.
      s->unknownIdentity_ = true;
      if (RAND_bytes(s->key_, kDtlsKeySize) != 1) return 0;
    }
    std::memcpy(key, s->key_, kDtlsKeySize);
    return kDtlsKeySize;
  }

  static int MakeCookie(SSL* ssl, unsigned char* cookie, unsigned int* size) {
    DtlsSession* s = Of(ssl);
    if (s == nullptr || s->port_ == nullptr) return 0;
    s->port_->MakeCookie(s->port_->secret_, s->peer_, cookie);
    *size = kDtlsCookieSize;
    return 1;
  }

  static int CheckCookie(SSL* ssl, const unsigned char* cookie,
                         unsigned int size) {
    DtlsSession* s = Of(ssl);
    if (s == nullptr || s->port_ == nullptr) return 0;
    return s->port_->CookieGood(s->peer_, cookie, size) ? 1 : 0;
  }

  static void Info(const SSL* ssl, int where, int value) {
    // Only alerts that came from the peer; the bits of a sent alert
    // overlap these, so both must be there.
    if ((where & SSL_CB_ALERT) == 0 || (where & SSL_CB_READ) == 0) return;
    DtlsSession* s = Of(const_cast<SSL*>(ssl));
    if (s != nullptr) s->alert_ = SSL_alert_desc_string_long(value);
  }
};

namespace {

BIO_METHOD* ChannelMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qv-dtls");
    if (m == nullptr) return m;
    BIO_meth_set_read(m, DtlsCallbacks::Read);
    BIO_meth_set_write(m, DtlsCallbacks::Write);
    BIO_meth_set_ctrl(m, DtlsCallbacks::Control);
    BIO_meth_set_create(m, DtlsCallbacks::Create);
    return m;
  }();
  return method;
}

SSL_CTX* NewContext(bool server) {
  SSL_CTX* ctx = SSL_CTX_new(DTLS_method());
  if (ctx == nullptr) return nullptr;
  bool good = SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION) == 1 &&
              SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION) == 1 &&
              SSL_CTX_set_cipher_list(ctx, kDtlsCipherList) == 1 &&
              SSL_CTX_set1_groups_list(ctx, kDtlsGroups) == 1;
  if (!good) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // No tickets, resumption or renegotiation: every association is one full
  // handshake, which is all the owners need.
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION |
                               SSL_OP_NO_QUERY_MTU | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_info_callback(ctx, DtlsCallbacks::Info);
  if (server) {
    SSL_CTX_set_psk_server_callback(ctx, DtlsCallbacks::ServerKey);
    SSL_CTX_set_cookie_generate_cb(ctx, DtlsCallbacks::MakeCookie);
    SSL_CTX_set_cookie_verify_cb(ctx, DtlsCallbacks::CheckCookie);
  } else {
    SSL_CTX_set_psk_client_callback(ctx, DtlsCallbacks::ClientKey);
  }
  return ctx;
}

// One context per role for the life of the process.
SSL_CTX* Context(bool server) {
  static SSL_CTX* client = NewContext(false);
  static SSL_CTX* serverContext = NewContext(true);
  return server ? serverContext : client;
}

}  // namespace

bool DeriveDtlsKey(const char* login, const char* password,
                   uint8_t key[kDtlsKeySize]) {
  std::string salt = kDtlsKeySalt;
  salt += login != nullptr ? login : "";
  const char* secret = password != nullptr ? password : "";
  return PKCS5_PBKDF2_HMAC(secret, static_cast<int>(std::strlen(secret)),
                           reinterpret_cast<const unsigned char*>(salt.data()),
                           static_cast<int>(salt.size()), kDtlsKeyIterations,
                           EVP_sha256(), kDtlsKeySize, key) == 1;
}

void SetDtlsFirstTimeoutForTests(unsigned microseconds) {
  firstTimeoutUs = microseconds != 0 ? microseconds : kDtlsFirstTimeoutUs;
}

int DtlsLinkSend(void* context, Socket, uint32_t, uint16_t, const void* bytes,
                 int length) {
  if (context == nullptr) return -1;
  return static_cast<DtlsSession*>(context)->Send(bytes, length);
}

DtlsSession::~DtlsSession() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  OPENSSL_cleanse(key_, sizeof key_);
}

bool DtlsSession::Setup(SSL* ssl) {
  if (ssl == nullptr) return false;
  ssl_ = ssl;
  BIO* bio = ChannelMethod() != nullptr ? BIO_new(ChannelMethod()) : nullptr;
  if (bio == nullptr) return false;
  BIO_set_data(bio, this);
  // One channel for both directions: the SSL object takes this one
  // reference for both.
  SSL_set_bio(ssl, bio, bio);
  SSL_set_app_data(ssl, this);
  SSL_set_mtu(ssl, kDtlsHandshakeMtu);
  DTLS_set_timer_cb(ssl, NextTimeout);
  return true;
}

std::unique_ptr<DtlsSession> DtlsSession::StartClient(
    const char* identity, const uint8_t key[kDtlsKeySize], const DtlsPeer& peer,
    int64_t now) {
  if (identity == nullptr || strnlen(identity, kDtlsMaxIdentity + 1) >
                                 static_cast<std::size_t>(kDtlsMaxIdentity))
    return nullptr;
  SSL_CTX* ctx = Context(false);
  if (ctx == nullptr) return nullptr;
  std::unique_ptr<DtlsSession> s(new DtlsSession());
  if (!s->Setup(SSL_new(ctx))) return nullptr;
  s->identity_ = identity;
  std::memcpy(s->key_, key, kDtlsKeySize);
  s->peer_ = peer;
  s->startTime_ = now;
  s->lastInput_ = now;
  SSL_set_connect_state(s->ssl_);
  s->Handshake();
  return s;
}

std::unique_ptr<DtlsSession> DtlsSession::NewListener(DtlsPort* port) {
  SSL_CTX* ctx = Context(true);
  if (ctx == nullptr) return nullptr;
  std::unique_ptr<DtlsSession> s(new DtlsSession());
  s->port_ = port;
  s->state_ = State::kListening;
  if (!s->Setup(SSL_new(ctx))) return nullptr;
  SSL_set_options(s->ssl_, SSL_OP_COOKIE_EXCHANGE);
  SSL_set_accept_state(s->ssl_);
  return s;
}

bool DtlsSession::Listen(const uint8_t* bytes, int length,
                         const DtlsPeer& peer) {
  peer_ = peer;
  in_ = bytes;
  inLength_ = length;
  inOffset_ = 0;
  BIO_ADDR* client = BIO_ADDR_new();
  ERR_clear_error();
  int result = client != nullptr ? DTLSv1_listen(ssl_, client) : -1;
  BIO_ADDR_free(client);
  in_ = nullptr;
  ERR_clear_error();
  return result > 0;
}

void DtlsSession::Accept(int64_t now) {
  state_ = State::kHandshaking;
  startTime_ = now;
  lastInput_ = now;
  Handshake();
}

void DtlsSession::SendWire(const void* bytes, int length) {
  if (peer_.send != nullptr) {
    peer_.send(peer_.context, peer_.socket, peer_.address, peer_.port, bytes,
               length);
  } else {
    Sockets_Send(peer_.socket, peer_.address, peer_.port, bytes, length);
  }
}

void DtlsSession::Fail(const char* reason) {
  if (Ended()) return;
  state_ = State::kFailed;
  reason_ = reason;
}

void DtlsSession::TakeErrors(int result, const char* what) {
  int error = SSL_get_error(ssl_, result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
  if (error == SSL_ERROR_ZERO_RETURN) {
    state_ = State::kClosed;
    reason_ = "closed by the peer";
    return;
  }
  char text[256];
  if (!alert_.empty()) {
    std::snprintf(text, sizeof text, "%s: the peer sent the alert \"%s\"", what,
                  alert_.c_str());
  } else {
    unsigned long code = ERR_peek_error();
    const char* library = code != 0 ? ERR_reason_error_string(code) : nullptr;
    std::snprintf(text, sizeof text, "%s: %s (%d)", what,
                  library != nullptr ? library : "failed", error);
  }
  ERR_clear_error();
  Fail(text);
}

void DtlsSession::Handshake() {
  ERR_clear_error();
  int result = SSL_do_handshake(ssl_);
  if (result == 1) {
    state_ = State::kOpen;
    if (!pending_.empty()) {
      std::vector<uint8_t> datagram;
      datagram.swap(pending_);
      WriteRecords(datagram.data(), static_cast<int>(datagram.size()));
    }
    return;
  }
  TakeErrors(result, "handshake failed");
}

int DtlsSession::Input(const uint8_t* bytes, int length, uint8_t* plain,
                       int capacity, int64_t now) {
  if (Ended()) return -1;
  if (bytes == nullptr || length <= 0 || state_ == State::kListening) return 0;
  lastInput_ = now;
  in_ = bytes;
  inLength_ = length;
  inOffset_ = 0;
  inSecuredHandshake_ = false;
  if (state_ == State::kHandshaking) {
    Handshake();
    // A server that has taken the peer's switch to the new keys and then
    // a protected handshake record that did not move it on has met a
    // Finished made with another key: the library drops such a record
    // without a word, so say it here.
    if (state_ == State::kHandshaking && port_ != nullptr &&
        inSecuredHandshake_ && SSL_get_state(ssl_) == TLS_ST_SR_CHANGE) {
      wrongKey_ = true;
      Fail("handshake failed: the peer's key does not match");
    }
  }
  int total = 0;
  bool tooLong = false;
  // The queue is emptied after every failure, so once here is enough.
  ERR_clear_error();
  uint8_t record[kDtlsMaxRecordPlain];
  while (state_ == State::kOpen) {
    const int room = capacity - total;
    const bool direct = room >= kDtlsMaxRecordPlain;
    int n = SSL_read(ssl_, direct ? plain + total : record,
                     direct ? room : kDtlsMaxRecordPlain);
    if (n <= 0) {
      TakeErrors(n, "receive failed");
      break;
    }
    if (tooLong || n > room) {
      tooLong = true;
      continue;
    }
    if (!direct) std::memcpy(plain + total, record, static_cast<size_t>(n));
    total += n;
    // Every record of the datagram taken: no further call that could only
    // say so.
    if (inOffset_ >= inLength_ && SSL_pending(ssl_) == 0) break;
  }
  in_ = nullptr;
  if (Ended()) return -1;
  return tooLong ? 0 : total;
}

int DtlsSession::WriteRecords(const uint8_t* bytes, int length) {
  ERR_clear_error();
  if (length <= kDtlsMaxRecordPlain) {
    int n = SSL_write(ssl_, bytes, length);
    if (n != length) {
      TakeErrors(n, "send failed");
      return -1;
    }
    return length;
  }
  batching_ = true;
  batch_.clear();
  for (int offset = 0; offset < length; offset += kDtlsMaxRecordPlain) {
    int piece = length - offset < kDtlsMaxRecordPlain ? length - offset
                                                      : kDtlsMaxRecordPlain;
    int n = SSL_write(ssl_, bytes + offset, piece);
    if (n != piece) {
      batching_ = false;
      TakeErrors(n, "send failed");
      return -1;
    }
  }
  batching_ = false;
  SendWire(batch_.data(), static_cast<int>(batch_.size()));
  return length;
}

int DtlsSession::Send(const void* bytes, int length) {
  if (Ended() || state_ == State::kListening) return -1;
  if (bytes == nullptr || length <= 0 || length > kMaxDatagram) return -1;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  if (state_ == State::kHandshaking) {
    pending_.assign(b, b + length);
    return length;
  }
  return WriteRecords(b, length);
}

void DtlsSession::Poll(int64_t now) {
  if (state_ != State::kHandshaking) return;
  if (now - startTime_ >= kDtlsHandshakeSeconds) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "handshake failed: no answer within %d s "
                  "(no secure port there, or another key)",
                  kDtlsHandshakeSeconds);
    Fail(text);
    return;
  }
  ERR_clear_error();
  if (DTLSv1_handle_timeout(ssl_) < 0) TakeErrors(-1, "handshake failed");
}

void DtlsSession::Close() {
  if (state_ == State::kOpen) {
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
  }
  if (!Ended()) {
    state_ = State::kClosed;
    reason_ = "closed";
  }
}

}  // namespace qv
