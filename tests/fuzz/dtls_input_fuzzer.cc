// Datagrams of the input handed to the secure port: as from strangers (the
// stateless cookie check reads them), as from the peer of an open
// association, and to the client end of it.  None of it may crash the
// engine, admit a stranger without the cookie round trip, or spoil the open
// association: a datagram its client sends afterwards still comes out
// whole at the port.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "transport/dtls_port.h"
#include "transport/dtls_session.h"

namespace {

constexpr uint32_t kPeer = 0x0200007F;
constexpr uint16_t kPeerPort = 0x3930;
constexpr int kMaxDatagrams = 64;

struct Pair {
  std::vector<std::vector<uint8_t>> up, down;
  std::unique_ptr<qv::DtlsPort> port;
  std::unique_ptr<qv::DtlsSession> client;
  std::vector<uint8_t> delivered;
  long deliveries = 0;

  static int Up(void* c, qv::Socket, uint32_t, uint16_t, const void* b, int n) {
    const auto* bytes = static_cast<const uint8_t*>(b);
    static_cast<Pair*>(c)->up.emplace_back(bytes, bytes + n);
    return n;
  }
  static int Down(void* c, qv::Socket, uint32_t address, uint16_t port,
                  const void* b, int n) {
    const auto* bytes = static_cast<const uint8_t*>(b);
    // Only what goes to the real peer reaches the client.
    if (address == kPeer && port == kPeerPort)
      static_cast<Pair*>(c)->down.emplace_back(bytes, bytes + n);
    return n;
  }
  static bool Key(void*, const char* identity, uint8_t* key) {
    return std::strcmp(identity, "op1") == 0 &&
           qv::DeriveDtlsKey(identity, "fuzz", key);
  }
  static void Ended(void*, qv::DtlsSession* session) {
    std::fprintf(stderr, "ended: %s\n", session->Reason());
  }
  static void Deliver(void* c, qv::DtlsSession*, const uint8_t* b, int n) {
    auto* p = static_cast<Pair*>(c);
    p->delivered.assign(b, b + n);
    ++p->deliveries;
  }
  void Pump() {
    std::vector<uint8_t> plain(qv::kMaxDatagram);
    for (int round = 0; round < 20 && (!up.empty() || !down.empty()); ++round) {
      auto u = std::move(up);
      up.clear();
      for (auto& d : u)
        port->Input(d.data(), static_cast<int>(d.size()), kPeer, kPeerPort, 1);
      auto w = std::move(down);
      down.clear();
      for (auto& d : w)
        client->Input(d.data(), static_cast<int>(d.size()), plain.data(),
                      qv::kMaxDatagram, 1);
    }
  }
  bool Open() {
    qv::DtlsPortEvents events;
    events.findKey = Key;
    events.deliver = Deliver;
    events.ended = Ended;
    events.context = this;
    port = std::make_unique<qv::DtlsPort>(7, events);
    port->SetSender(Down, this);
    uint8_t key[qv::kDtlsKeySize];
    qv::DeriveDtlsKey("op1", "fuzz", key);
    qv::DtlsPeer peer;
    peer.send = Up;
    peer.context = this;
    client = qv::DtlsSession::StartClient("op1", key, peer, 1);
    Pump();
    return client != nullptr && client->IsOpen() &&
           port->Find(kPeer, kPeerPort) != nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One association for the whole run: a handshake per input would leave
  // little time for the inputs.  Nothing an input does can end it.
  static Pair* pair = [] {
    auto* p = new Pair;
    if (!p->Open()) {
      std::fprintf(stderr, "no association: %s\n",
                   p->client != nullptr ? p->client->Reason() : "none made");
      std::abort();
    }
    return p;
  }();
  qv::fuzz::FuzzInput in(data, size);
  std::vector<uint8_t> plain(qv::kMaxDatagram);
  for (int i = 0; i < kMaxDatagrams && !in.Empty(); ++i) {
    const uint8_t where = in.Byte() % 3;
    std::vector<uint8_t> d = in.Piece(2048);
    if (d.empty()) continue;
    if (where == 0) {
      // A stranger: two ports that are not the peer's.
      pair->port->Input(d.data(), static_cast<int>(d.size()), kPeer + 1,
                        static_cast<uint16_t>(in.Half() | 1), 1);
    } else if (where == 1) {
      pair->port->Input(d.data(), static_cast<int>(d.size()), kPeer, kPeerPort,
                        1);
    } else {
      pair->client->Input(d.data(), static_cast<int>(d.size()), plain.data(),
                          qv::kMaxDatagram, 1);
    }
  }
  // Strangers never got past the cookie: only the one association exists.
  if (pair->port->Associations() != 1) {
    std::fprintf(stderr, "associations: %d\n", pair->port->Associations());
    std::abort();
  }
  pair->up.clear();
  pair->down.clear();
  const long before = pair->deliveries;
  const uint8_t probe[40] = {1, 2, 3, 4, 5, 6, 7, 8};
  if (pair->client->Send(probe, sizeof probe) != sizeof probe) {
    std::fprintf(stderr, "client ended: %s\n", pair->client->Reason());
    std::abort();
  }
  pair->Pump();
  if (pair->deliveries != before + 1 ||
      pair->delivered.size() != sizeof probe ||
      std::memcmp(pair->delivered.data(), probe, sizeof probe) != 0) {
    const qv::DtlsSession* server = pair->port->Find(kPeer, kPeerPort);
    std::fprintf(stderr, "probe lost: client \"%s\", server \"%s\"\n",
                 pair->client->Reason(),
                 server != nullptr ? server->Reason() : "(none)");
    std::abort();
  }
  return 0;
}
