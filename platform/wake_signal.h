// A wake signal: any thread raises it, one waiting thread sees it in the
// same wait as its sockets (UdpWaitReadable with a signal) and drains it.
// The node's poll thread and the server program's loop wait on one.  A port
// provides a descriptor that a raise makes readable and a drain makes quiet
// again.  Thread rule: Raise may be called from any thread at any time;
// Drain and the wait belong to the one waiting thread.
#ifndef QV_PLATFORM_WAKE_SIGNAL_H
#define QV_PLATFORM_WAKE_SIGNAL_H

namespace qv {

// The descriptor of a signal that could not be made.
constexpr int kNoWakeDescriptor = -1;

class WakeSignal {
 public:
  // Makes the signal, not raised.  When the system refuses one, Usable()
  // is false and the other operations do nothing (a wait with it then only
  // times out or sees its sockets).
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  bool Usable() const { return descriptor_ != kNoWakeDescriptor; }

  // Makes the signal raised until the next Drain.  Several raises before a
  // drain count as one.  Never blocks, never fails visibly.
  void Raise();

  // Makes the signal quiet again.  Returns true when it had been raised.
  // Never blocks.
  bool Drain();

  // The descriptor the wait watches, or kNoWakeDescriptor.
  int Descriptor() const { return descriptor_; }

 private:
  int descriptor_;
};

}  // namespace qv

#endif  // QV_PLATFORM_WAKE_SIGNAL_H
