// The constants of the secure wrapper around the link's datagrams (DTLS 1.2
// with pre-shared keys): the record header that is read in clear, the sizes
// that decide how a link datagram is carried, the key derivation and the
// limits of the server's port.  Shared by the association
// (transport/dtls_session.cc), the server's port (transport/dtls_port.cc)
// and the owners that size their receive buffers.  Constants only.
#ifndef QV_TRANSPORT_DTLS_FORMAT_H
#define QV_TRANSPORT_DTLS_FORMAT_H

#include <cstdint>

#include "transport/sockets.h"

namespace qv {

// DTLS record header: type (1), version (2), epoch (2), sequence number (6),
// length (2), all big-endian, in clear.
constexpr int kDtlsRecordHeaderSize = 13;
constexpr int kDtlsTypeOffset = 0;
constexpr int kDtlsVersionOffset = 1;
constexpr int kDtlsEpochOffset = 3;
constexpr int kDtlsLengthOffset = 11;
// Record versions: DTLS 1.2, and DTLS 1.0 as the first hellos carry it.
constexpr uint16_t kDtlsVersion12 = 0xFEFD;
constexpr uint16_t kDtlsVersion10 = 0xFEFF;
// Content types.
constexpr uint8_t kDtlsChangeCipherSpec = 20;
constexpr uint8_t kDtlsAlert = 21;
constexpr uint8_t kDtlsHandshake = 22;
constexpr uint8_t kDtlsApplicationData = 23;
// The shortest body of a protected record with the suites offered: the
// 16-byte tag of ChaCha20-Poly1305 (a CBC record is longer still).
constexpr int kDtlsMinSecuredBody = 16;
// The first byte of a handshake message (just after the record header) in
// a ClientHello.
constexpr uint8_t kDtlsClientHelloType = 1;

// The most plaintext one record carries.  A link datagram longer than this
// (up to kLinkMaxDatagram) goes as several records in one UDP datagram; the
// receiver joins the records of one UDP datagram into one link datagram.
constexpr int kDtlsMaxRecordPlain = 16384;
// What a record adds at most with the suites offered: the header, an
// explicit IV of 16, a MAC of 48 and 16 bytes of padding.
constexpr int kDtlsMaxRecordOverhead = kDtlsRecordHeaderSize + 16 + 48 + 16;
// Records needed for the longest link datagram.
constexpr int kDtlsMaxRecordsPerDatagram =
    (kMaxDatagram + kDtlsMaxRecordPlain - 1) / kDtlsMaxRecordPlain;
// The longest UDP datagram a secure peer sends, and so the room a receive
// buffer of a secure socket needs.
constexpr int kDtlsMaxWireDatagram =
    kMaxDatagram + kDtlsMaxRecordsPerDatagram * kDtlsMaxRecordOverhead;
// Handshake messages are cut to datagrams of at most this many bytes (they
// are small with pre-shared keys; the size keeps them under common path
// MTUs).
constexpr int kDtlsHandshakeMtu = 1400;

// The suites offered and accepted: ephemeral elliptic-curve Diffie-Hellman
// with the pre-shared key, so that a recorded session stays secret even if
// the password later becomes known.
constexpr const char* kDtlsCipherList =
    "ECDHE-PSK-CHACHA20-POLY1305:ECDHE-PSK-AES128-CBC-SHA256";
constexpr const char* kDtlsGroups = "X25519:P-256";

// The pre-shared key of an account: PBKDF2-HMAC-SHA256 of its password with
// the salt kDtlsKeySalt followed by the login, kDtlsKeyIterations rounds,
// kDtlsKeySize bytes.  Both ends compute it; it never travels.
constexpr int kDtlsKeySize = 32;
constexpr const char* kDtlsKeySalt = "qvnode-dtls-psk:";
constexpr int kDtlsKeyIterations = 4096;
// Longest PSK identity (a login) taken.
constexpr int kDtlsMaxIdentity = 128;

// A handshake not finished within this many seconds fails (client) or is
// dropped (server).
constexpr int kDtlsHandshakeSeconds = 10;
// The server ends an association that brought nothing for this long (more
// than the link's dead-peer time-out, so that the link ends first).
constexpr int kDtlsIdleSeconds = 60;
// The server keeps at most this many handshakes in progress; a further
// ClientHello with a good cookie is dropped (its sender tries again).
constexpr int kDtlsMaxHandshakes = 32;
// The secret of the cookies is drawn anew after this many seconds; cookies
// of the previous secret are still taken.
constexpr int kDtlsCookieSecretSeconds = 300;
constexpr int kDtlsCookieSize = 16;
// First retransmission time-out of a handshake flight in microseconds; it
// doubles with each repeat up to kDtlsMaxTimeoutUs.
constexpr unsigned kDtlsFirstTimeoutUs = 1000000;
constexpr unsigned kDtlsMaxTimeoutUs = 4000000;

}  // namespace qv

#endif  // QV_TRANSPORT_DTLS_FORMAT_H
