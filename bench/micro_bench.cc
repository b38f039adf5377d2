// Micro benchmarks of the hot paths of one routed message: parsing a frame,
// scrambling and checksums, key derivation, the receiving side of the link
// on in-order and reordered bursts, and the netserver's Route by name and by
// broadcast with many connected abonents.  Single-threaded; the netserver
// cases use the process's netserver values and reset them afterwards.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/scramble.h"
#include "foundation/text.h"
#include "message/frame.h"
#include "message/tcontainer.h"
#include "netserver/abonent.h"
#include "netserver/server_pass.h"
#include "netserver/server_state.h"
#include "transport/dtls_port.h"
#include "transport/dtls_session.h"
#include "transport/link.h"
#include "transport/link_format.h"
#include "transport/link_owner.h"

namespace qv {
namespace {

// The payload of every benchmarked message, as in the whole-system runs.
constexpr int kPayload = 100;
// A burst of frames as large as the link's window.
constexpr int kBurst = kLinkWindow;

std::vector<char> MakeFrame(const char* destination, int payload) {
  char head[kHeadBufferSize];
  const int n =
      QVMsgBuild(head, 0, destination, "pump3#AQA", "bn", nullptr, 7, payload);
  std::vector<char> frame(head, head + n);
  frame.resize(n + payload + kBlockSpareBytes, 'x');
  frame.resize(n + payload);
  return frame;
}

void BM_QVMsgParse(benchmark::State& state) {
  const bool terminate = state.range(0) != 0;
  std::vector<char> frame = MakeFrame("op1", kPayload);
  std::vector<char> work(frame.size() + kBlockSpareBytes);
  QVMsg view;
  for (auto _ : state) {
    // The terminating parse writes into the frame: give it a fresh copy.
    if (terminate) std::memcpy(work.data(), frame.data(), frame.size());
    QVMsg* v = QVMsgParse(&view, terminate ? work.data() : frame.data(),
                          static_cast<int>(frame.size()), terminate);
    benchmark::DoNotOptimize(v);
  }
  state.SetLabel(terminate ? "terminate" : "in place");
}
BENCHMARK(BM_QVMsgParse)->Arg(0)->Arg(1);

void BM_Scramble(benchmark::State& state) {
  uint32_t key[kKeyWords];
  MakeKey(key, "pump3", "p3");
  std::vector<unsigned char> bytes(state.range(0), 0x5A);
  for (auto _ : state) {
    Scramble(key, bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Scramble)->Arg(113)->Arg(1280)->Arg(32768);

void BM_Crc16(benchmark::State& state) {
  std::vector<unsigned char> bytes(state.range(0));
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(i * 31);
  for (auto _ : state)
    benchmark::DoNotOptimize(Crc16(0, bytes.data(), bytes.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(113)->Arg(1024)->Arg(65536);

void BM_MakeKey(benchmark::State& state) {
  uint32_t key[kKeyWords];
  for (auto _ : state) {
    benchmark::DoNotOptimize(MakeKey(key, "operator17", "s3cret-pass"));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MakeKey);

// ---- Link::Receive ---------------------------------------------------------

int DiscardDatagram(void*, Socket, uint32_t, uint16_t, const void*,
                    int length) {
  return length;
}

// The order in which a burst's datagrams reach the link.
enum BurstOrder { kInOrder = 0, kPairsSwapped = 1, kReversed = 2 };

std::vector<int> Arrival(BurstOrder order) {
  std::vector<int> at(kBurst);
  for (int i = 0; i < kBurst; ++i) at[i] = i;
  if (order == kPairsSwapped)
    for (int i = 0; i + 1 < kBurst; i += 2) std::swap(at[i], at[i + 1]);
  if (order == kReversed)
    for (int i = 0; i < kBurst; ++i) at[i] = kBurst - 1 - i;
  return at;
}

// A burst of 64 data datagrams taken by one link until Receive runs dry.
// The blocks come back from Receive and are stamped anew for the next
// burst, so the loop measures the link and not the pool.
void BM_LinkReceive(benchmark::State& state) {
  const BurstOrder order = static_cast<BurstOrder>(state.range(0));
  const std::vector<int> arrival = Arrival(order);
  const uint32_t session = 0x12345660u;
  Link link;
  link.SetSender(DiscardDatagram, nullptr);
  link.Open(session);
  std::vector<char> frame = MakeFrame("op1", kPayload);
  const int32_t datagram = kLinkHeaderSize + static_cast<int32_t>(frame.size());
  std::vector<TContainer*> blocks(kBurst);
  for (int i = 0; i < kBurst; ++i) {
    blocks[i] = TContainer::Getbuf(datagram);
    std::memcpy(blocks[i]->Data() + kLinkHeaderSize, frame.data(),
                frame.size());
    blocks[i]->used = datagram;
  }
  const uint32_t payload = static_cast<uint32_t>(frame.size());
  uint32_t base = link.recvSeq;  // an opened link expects this seq first
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) {
      TContainer* b = blocks[arrival[i]];
      unsigned char* h = reinterpret_cast<unsigned char*>(b->Data());
      WriteLe32(h + kLinkWordOffset, session | kLinkAck);
      WriteLe32(h + kLinkSeqOffset, base + arrival[i] * payload);
      WriteLe32(h + kLinkAckOffset, 0);
      b->mark = 0;
      link.Accept(b);
    }
    int got = 0;
    while (TContainer* b = link.Receive()) {
      b->link = TContainer::HeldMark();
      blocks[got++] = b;
    }
    if (got != kBurst) {
      // The rest sits in the link's queues, which Close frees.
      state.SkipWithError("the link did not deliver the whole burst");
      blocks.resize(got);
      break;
    }
    // Receive hands them back in order: re-index for the next stamping.
    base += kBurst * payload;
  }
  for (TContainer* b : blocks) TContainer::Free(b);
  link.Close();
  state.SetItemsProcessed(state.iterations() * kBurst);
  static const char* const kLabels[] = {"in order", "pairs swapped",
                                        "reversed"};
  state.SetLabel(kLabels[order]);
}
BENCHMARK(BM_LinkReceive)->Arg(kInOrder)->Arg(kPairsSwapped)->Arg(kReversed);

// ---- Route
// -------------------------------------------------------------------

// `count` connected records with full names, the sender among them; the
// workstations among them also in the broadcast set.
Abonent* ConnectRecords(int count, bool workstations) {
  ResetNetServerForTests();
  NetServerState& s = NetServer();
  Abonent* sender = nullptr;
  for (int i = 0; i < count; ++i) {
    Abonent* r = new Abonent;
    char login[32];
    std::snprintf(login, sizeof login, "ab%05d", i);
    r->login = login;
    r->kind = workstations ? kKindWorkstation : kKindPlain;
    r->fullName = r->login + (workstations ? "!AQA" : "#AQA");
    r->attached = 1;
    r->rights = kAllRights;
    s.registry.Append(r);
    s.connected.Add(r);
    if (workstations) s.broadcast.Add(r);
    if (sender == nullptr) sender = r;
  }
  return sender;
}

// By name: the destination is the record that the walk of the connected set
// meets last, the worst case of a lookup that stops at the first match.
void BM_RouteByName(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Abonent* sender = ConnectRecords(count, false);
  char destination[32];
  std::snprintf(destination, sizeof destination, "ab%05d", count - 1);
  Abonent* receiver = NetServer().registry.Find(destination);
  std::vector<char> frame = MakeFrame(destination, kPayload);
  TContainer* block =
      TContainer::Getbuf(kLinkHeaderSize + static_cast<int32_t>(frame.size()));
  std::memcpy(block->Data() + kLinkHeaderSize, frame.data(), frame.size());
  block->used = kLinkHeaderSize + static_cast<int32_t>(frame.size());
  QVMsg* view = QVMsgParse(&block->view, block->Data() + kLinkHeaderSize,
                           static_cast<int>(frame.size()), false);
  for (auto _ : state) {
    Route(*sender, block, view, 0);
    block = receiver->outQueue.Get();
    if (block == nullptr) {
      state.SkipWithError("the frame reached nobody");
      break;
    }
  }
  if (block != nullptr) TContainer::Free(block);
  ResetNetServerForTests();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RouteByName)->Arg(10)->Arg(1000)->Arg(10000);

// Broadcast: every attached workstation but the sender gets the frame (the
// first the block, every other a copy); the copies are freed again, as the
// links would once acknowledged.
void BM_RouteBroadcast(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Abonent* sender = ConnectRecords(count, true);
  std::vector<char> frame = MakeFrame("*", kPayload);
  std::vector<Abonent*> receivers;
  for (Abonent* r = NetServer().registry.head; r != nullptr; r = r->next)
    if (r != sender) receivers.push_back(r);
  TContainer* block =
      TContainer::Getbuf(kLinkHeaderSize + static_cast<int32_t>(frame.size()));
  std::memcpy(block->Data() + kLinkHeaderSize, frame.data(), frame.size());
  block->used = kLinkHeaderSize + static_cast<int32_t>(frame.size());
  QVMsg* view = QVMsgParse(&block->view, block->Data() + kLinkHeaderSize,
                           static_cast<int>(frame.size()), false);
  for (auto _ : state) {
    Route(*sender, block, view, 0);
    block = receivers.front()->outQueue.Get();
    for (std::size_t i = 1; i < receivers.size(); ++i)
      receivers[i]->outQueue.Clear();
    if (block == nullptr) {
      state.SkipWithError("the frame reached nobody");
      break;
    }
  }
  if (block != nullptr) TContainer::Free(block);
  ResetNetServerForTests();
  state.SetItemsProcessed(state.iterations() * (count - 1));
  state.counters["receivers"] = count - 1;
}
BENCHMARK(BM_RouteBroadcast)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace qv

// One link datagram through an open DTLS association: the client's Send
// (encryption, one UDP datagram of records) and the server port's Input
// (decryption, delivery), both in this thread.
struct DtlsPair {
  std::vector<std::vector<uint8_t>> toServer, toClient;
  std::unique_ptr<qv::DtlsPort> port;
  std::unique_ptr<qv::DtlsSession> client;
  long delivered = 0;

  static int Up(void* c, qv::Socket, uint32_t, uint16_t, const void* b, int n) {
    auto* p = static_cast<DtlsPair*>(c);
    const uint8_t* bytes = static_cast<const uint8_t*>(b);
    p->toServer.emplace_back(bytes, bytes + n);
    return n;
  }
  static int Down(void* c, qv::Socket, uint32_t, uint16_t, const void* b,
                  int n) {
    auto* p = static_cast<DtlsPair*>(c);
    const uint8_t* bytes = static_cast<const uint8_t*>(b);
    p->toClient.emplace_back(bytes, bytes + n);
    return n;
  }
  static bool Key(void*, const char* identity, uint8_t* key) {
    return qv::DeriveDtlsKey(identity, "bench", key);
  }
  static void Deliver(void* c, qv::DtlsSession*, const uint8_t*, int) {
    ++static_cast<DtlsPair*>(c)->delivered;
  }
  void Pump() {
    std::vector<uint8_t> plain(qv::kMaxDatagram);
    for (int round = 0; round < 20; ++round) {
      auto up = std::move(toServer);
      toServer.clear();
      for (auto& d : up)
        port->Input(d.data(), static_cast<int>(d.size()), 0x0100007F, 9, 1);
      auto down = std::move(toClient);
      toClient.clear();
      for (auto& d : down)
        client->Input(d.data(), static_cast<int>(d.size()), plain.data(),
                      qv::kMaxDatagram, 1);
      if (toServer.empty() && toClient.empty()) return;
    }
  }
  bool Open() {
    qv::DtlsPortEvents events;
    events.findKey = Key;
    events.deliver = Deliver;
    events.context = this;
    port = std::make_unique<qv::DtlsPort>(7, events);
    port->SetSender(Down, this);
    uint8_t key[qv::kDtlsKeySize];
    qv::DeriveDtlsKey("op1", "bench", key);
    qv::DtlsPeer peer;
    peer.send = Up;
    peer.context = this;
    client = qv::DtlsSession::StartClient("op1", key, peer, 1);
    Pump();
    return client != nullptr && client->IsOpen();
  }
};

void BM_DtlsDatagram(benchmark::State& state) {
  DtlsPair pair;
  if (!pair.Open()) {
    state.SkipWithError("no association");
    return;
  }
  std::vector<uint8_t> datagram(static_cast<std::size_t>(state.range(0)), 'd');
  for (auto _ : state) {
    pair.client->Send(datagram.data(), static_cast<int>(datagram.size()));
    pair.port->Input(pair.toServer[0].data(),
                     static_cast<int>(pair.toServer[0].size()), 0x0100007F, 9,
                     1);
    pair.toServer.clear();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  if (pair.delivered != static_cast<long>(state.iterations()))
    state.SkipWithError("a datagram was not delivered");
}
BENCHMARK(BM_DtlsDatagram)->Arg(112)->Arg(1292)->Arg(16384)->Arg(32768);

BENCHMARK_MAIN();
