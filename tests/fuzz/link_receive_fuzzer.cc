// Two links joined by a network that the input drives: it loses, repeats
// and reorders datagrams in both directions, ticks the clocks and injects
// datagrams of its own.  Until something is injected, the receiving side
// must hand its frames over in order, each once, with no gap, and at the
// end of a quiet spell every frame sent.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "foundation/failure.h"
#include "message/tcontainer.h"
#include "tests/fuzz/fuzz_input.h"
#include "transport/link.h"
#include "transport/link_format.h"

namespace {

using Datagram = std::vector<uint8_t>;
using Wire = std::deque<Datagram>;

constexpr uint32_t kSession = 0x5A5A5A40u;  // low five bits clear
// Operations per input; each may send, deliver or tick.
constexpr int kMaxSteps = 4000;

int ToWire(void* context, qv::Socket, uint32_t, uint16_t, const void* bytes,
           int length) {
  auto* wire = static_cast<Wire*>(context);
  if (wire->size() < 512) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    wire->emplace_back(b, b + length);
  }
  return length;
}

void Take(qv::Link& link, const Datagram& d) {
  qv::TContainer* block =
      qv::TContainer::Getbuf(static_cast<int32_t>(d.size()));
  block->Put(d.data(), static_cast<int32_t>(d.size()));
  link.Accept(block);
}

struct Run {
  qv::Link a, b;  // a sends, b receives
  Wire ab, ba;
  uint32_t sent = 0;      // frames a took
  uint32_t expected = 0;  // number of the next frame b must hand over
  bool tainted = false;   // a datagram with the session word was injected

  Run() {
    a.SetSender(ToWire, &ab);
    b.SetSender(ToWire, &ba);
    a.Open(kSession);
    b.Open(kSession);
  }
  ~Run() {
    a.Close();
    b.Close();
  }

  void Drain(qv::Link& link, bool check) {
    for (int guard = 0; guard < 10000; ++guard) {
      qv::TContainer* block = link.Receive();
      if (block == nullptr) return;
      if (check && !tainted && block->mark != qv::kUrgentMark) {
        if (block->used < qv::kLinkHeaderSize + 4) std::abort();
        uint32_t number = qv::ReadLe32(block->Data() + qv::kLinkHeaderSize);
        if (number != expected) std::abort();  // lost, repeated or reordered
        ++expected;
      }
      qv::TContainer::Free(block);
    }
  }

  void Send(qv::fuzz::FuzzInput& in) {
    if (!a.WindowOpen()) return;
    int extra = in.Byte() % 64;
    bool urgent = in.Byte() % 16 == 0;
    qv::TContainer* block =
        qv::TContainer::Getbuf(qv::kLinkHeaderSize + 4 + extra);
    std::vector<uint8_t> frame(qv::kLinkHeaderSize + 4 + extra, 0x33);
    qv::WriteLe32(&frame[qv::kLinkHeaderSize], urgent ? 0xFFFFFFFFu : sent);
    block->Put(frame.data(), static_cast<int32_t>(frame.size()));
    if (urgent) {
      block->mark = qv::kUrgentMark;
    } else {
      ++sent;
    }
    a.Send(block);
  }

  static Datagram Pick(Wire& wire, uint8_t choice) {
    std::size_t i = choice % wire.size();
    Datagram d = std::move(wire[i]);
    wire.erase(wire.begin() + static_cast<long>(i));
    return d;
  }

  // Any bytes, or a header with the session word and any flags.  The link
  // leaves the session word to its owner, so after an injection the order
  // of what b hands over proves nothing.
  void Inject(qv::fuzz::FuzzInput& in) {
    Datagram d = in.Piece(200);
    if (d.size() >= 4 && in.Byte() % 2 == 0)
      qv::WriteLe32(d.data(), kSession | (d[0] & qv::kLinkFlagMask));
    tainted = true;
    Take(b, d);
  }

  void Step(qv::fuzz::FuzzInput& in) {
    uint8_t op = in.Byte();
    switch (op % 10) {
      case 0:
      case 1:
        Send(in);
        break;
      case 2:
        if (!ab.empty()) Take(b, Pick(ab, in.Byte()));
        Drain(b, true);
        break;
      case 3:
        if (!ab.empty()) Pick(ab, in.Byte());  // lost
        break;
      case 4:
        if (!ab.empty()) ab.push_back(ab[in.Byte() % ab.size()]);  // repeated
        break;
      case 5:
        if (!ba.empty()) Take(a, Pick(ba, in.Byte()));
        Drain(a, false);
        break;
      case 6:
        if (!ba.empty()) Pick(ba, in.Byte());
        break;
      case 7:
        a.Tick();
        b.Tick();
        break;
      case 8:
        a.Poll();
        b.Poll();
        break;
      default:
        Inject(in);
        Drain(b, true);
        break;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::FuzzInput in(data, size);
  Run run;
  try {
    for (int step = 0; step < kMaxSteps && !in.Empty(); ++step) run.Step(in);
    // A quiet network at the end: everything sent must come through.
    for (int round = 0; round < 200 && !run.tainted; ++round) {
      while (!run.ab.empty()) {
        Datagram d = std::move(run.ab.front());
        run.ab.pop_front();
        Take(run.b, d);
        run.Drain(run.b, true);
      }
      while (!run.ba.empty()) {
        Datagram d = std::move(run.ba.front());
        run.ba.pop_front();
        Take(run.a, d);
        run.Drain(run.a, false);
      }
      if (run.expected == run.sent && run.a.unacked == 0) break;
      run.a.Tick();
      run.b.Tick();
    }
    if (!run.tainted && run.expected != run.sent) std::abort();
  } catch (const qv::Failure&) {
    // A link gave up (dead peer, repeat limit, closed by the peer).
  }
  return 0;
}
