#include "platform/udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/wake_signal.h"

namespace qv {

namespace {

thread_local int lastError = 0;

// Keeps errno of a failed call as this layer's one error record.
int Fail(int result) {
  lastError = errno;
  return result;
}

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = port;
  return a;
}

}  // namespace

UdpSocket UdpOpen() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(kNoUdpSocket);
  // The callers treat 0 as "no socket"; never hand it out.
  if (fd == 0) {
    int other = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
    ::close(fd);
    if (other < 0) return Fail(kNoUdpSocket);
    fd = other;
  }
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    Fail(0);
    ::close(fd);
    return kNoUdpSocket;
  }
  return fd;
}

bool UdpBind(UdpSocket socket, uint32_t address, uint16_t port) {
  sockaddr_in a = MakeAddress(address, port);
  if (::bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return Fail(false);
  return true;
}

uint16_t UdpLocalPort(UdpSocket socket) {
  sockaddr_in a{};
  socklen_t size = sizeof a;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&a), &size) != 0)
    return Fail(0);
  return a.sin_port;
}

namespace {

// One buffer: the ordinary request, then the privileged one when less was
// granted; the granted size is read back.
bool SetBuffer(UdpSocket socket, int plain, int forced, int bytes, int* got) {
  int granted = 0;
  socklen_t size = sizeof granted;
  ::setsockopt(socket, SOL_SOCKET, plain, &bytes, sizeof bytes);
  if (::getsockopt(socket, SOL_SOCKET, plain, &granted, &size) != 0)
    return Fail(false);
  if (granted < bytes) {
    ::setsockopt(socket, SOL_SOCKET, forced, &bytes, sizeof bytes);
    size = sizeof granted;
    if (::getsockopt(socket, SOL_SOCKET, plain, &granted, &size) != 0)
      return Fail(false);
  }
  if (got != nullptr) *got = granted;
  return true;
}

}  // namespace

bool UdpSetBuffers(UdpSocket socket, int bytes, int* receive, int* send) {
  if (socket <= 0 || bytes <= 0) return false;
  bool ok = SetBuffer(socket, SO_RCVBUF, SO_RCVBUFFORCE, bytes, receive);
  return SetBuffer(socket, SO_SNDBUF, SO_SNDBUFFORCE, bytes, send) && ok;
}

bool UdpGetBuffers(UdpSocket socket, int* receive, int* send) {
  if (socket <= 0) return false;
  int r = 0, w = 0;
  socklen_t size = sizeof r;
  if (::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &r, &size) != 0)
    return Fail(false);
  size = sizeof w;
  if (::getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &w, &size) != 0)
    return Fail(false);
  if (receive != nullptr) *receive = r;
  if (send != nullptr) *send = w;
  return true;
}

int UdpSendTo(UdpSocket socket, const void* bytes, int length, uint32_t address,
              uint16_t port) {
  if (length < 0 || (bytes == nullptr && length > 0)) {
    lastError = EINVAL;
    return -1;
  }
  sockaddr_in a = MakeAddress(address, port);
  ssize_t sent;
  do {
    sent = ::sendto(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL,
                    reinterpret_cast<sockaddr*>(&a), sizeof a);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return Fail(-1);
  return static_cast<int>(sent);
}

int UdpReceiveFrom(UdpSocket socket, void* buffer, int capacity,
                   uint32_t* address, uint16_t* port) {
  if (capacity < 0 || (buffer == nullptr && capacity > 0)) {
    lastError = EINVAL;
    return kUdpFailed;
  }
  sockaddr_in a{};
  socklen_t size = sizeof a;
  ssize_t got;
  // MSG_TRUNC makes the call report the datagram's real length, so that a
  // datagram too long for the buffer is refused instead of handed on cut.
  do {
    got = ::recvfrom(socket, buffer, static_cast<size_t>(capacity), MSG_TRUNC,
                     reinterpret_cast<sockaddr*>(&a), &size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return Fail(kUdpNothingWaiting);
    return Fail(kUdpFailed);
  }
  if (got > capacity) {
    lastError = EMSGSIZE;
    return kUdpFailed;
  }
  if (address != nullptr) *address = a.sin_addr.s_addr;
  if (port != nullptr) *port = a.sin_port;
  return static_cast<int>(got);
}

void UdpClose(UdpSocket socket) {
  if (socket > 0) ::close(socket);
}

int UdpLastError() { return lastError; }

const char* UdpErrorText(int error) {
  const char* text = std::strerror(error);
  return text != nullptr ? text : "unknown error";
}

namespace {

// The one wait behind both forms: the sockets and, when `extra` is not
// negative, one more descriptor in the last place.  With `strict`, a
// descriptor that is not open fails the wait.
int PollReadable(const UdpSocket* sockets, int count, int extra, int timeoutMs,
                 bool* readable, bool* extraReady, bool strict) {
  if (count < 0 || (sockets == nullptr && count > 0)) {
    lastError = EINVAL;
    return -1;
  }
  // poll() instead of select(): no limit on the descriptor's number.
  const int total = count + (extra >= 0 ? 1 : 0);
  std::vector<pollfd> fds(static_cast<size_t>(total));
  for (int i = 0; i < count; ++i) {
    fds[i].fd = sockets[i] > 0 ? sockets[i] : -1;  // poll skips negatives
    fds[i].events = POLLIN;
    fds[i].revents = 0;
    if (readable != nullptr) readable[i] = false;
  }
  if (extra >= 0) {
    fds[count].fd = extra;
    fds[count].events = POLLIN;
    fds[count].revents = 0;
  }
  if (extraReady != nullptr) *extraReady = false;
  int result = ::poll(fds.data(), static_cast<nfds_t>(total),
                      timeoutMs < 0 ? -1 : timeoutMs);
  if (result < 0) {
    // An interrupted wait is a short wait: nothing is readable.
    if (errno == EINTR) return 0;
    return Fail(-1);
  }
  int ready = 0;
  for (int i = 0; i < total; ++i) {
    if (strict && (fds[i].revents & POLLNVAL) != 0) {
      lastError = EBADF;
      return -1;
    }
    bool r = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    if (i < count) {
      if (readable != nullptr) readable[i] = r;
    } else if (extraReady != nullptr) {
      *extraReady = r;
    }
    if (r) ++ready;
  }
  return ready;
}

}  // namespace

int UdpWaitReadable(const UdpSocket* sockets, int count, int timeoutMs,
                    bool* readable) {
  return PollReadable(sockets, count, -1, timeoutMs, readable, nullptr, false);
}

int UdpWaitReadable(const UdpSocket* sockets, int count, const WakeSignal* wake,
                    int timeoutMs, bool* readable, bool* woken) {
  int extra = wake != nullptr ? wake->Descriptor() : -1;
  return PollReadable(sockets, count, extra, timeoutMs, readable, woken, true);
}

bool UdpWaitReadable(UdpSocket socket, int timeoutMs) {
  return UdpWaitReadable(&socket, 1, timeoutMs, nullptr) > 0;
}

}  // namespace qv
