// A fake network between DTLS clients and one server port, for the
// association and port tests: every datagram is kept in a queue per
// direction, and the pump hands them over, dropping the ones a loss rule
// picks.  Single-threaded, no sockets.
#ifndef QV_TESTS_TRANSPORT_DTLS_FIXTURE_H
#define QV_TESTS_TRANSPORT_DTLS_FIXTURE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/dtls_port.h"
#include "transport/dtls_session.h"

namespace qv {
namespace dtlstest {

constexpr uint32_t kServerAddress = 0x0100007F;  // 127.0.0.1
constexpr uint16_t kServerPort = 0x5E04;

struct Wire {
  uint32_t address;  // the client's address (sender or receiver)
  uint16_t port;
  std::vector<uint8_t> bytes;
};

struct Network;

// One client as the fake network knows it.
struct Client {
  Network* net = nullptr;
  uint32_t address = 0x0200007F;
  uint16_t port = 0;
  std::unique_ptr<DtlsSession> session;
  std::deque<std::vector<uint8_t>> delivered;  // link datagrams that came out
  int ended = 0;                               // Input returned -1
};

struct Network {
  std::deque<Wire> toServer;
  std::deque<Wire> toClients;
  std::vector<std::vector<uint8_t>> everything;  // every datagram, both ways
  // Decides for the n-th datagram taken whether it is lost.
  std::function<bool(int)> lose = [](int) { return false; };
  int taken = 0;

  // `context` is the sending Client.
  static int SendToServer(void* context, Socket, uint32_t address,
                          uint16_t port, const void* bytes, int length);
  static int SendToClient(void* context, Socket, uint32_t address,
                          uint16_t port, const void* bytes, int length);
};

// A server port and its owner's record of what happened.
class Server {
 public:
  explicit Server(Network* net);
  DtlsPort& port() { return *port_; }
  // Accounts the port knows: identity -> password.
  std::vector<std::pair<std::string, std::string>> accounts;
  std::vector<std::string> refusals;  // "unknown NAME" or "wrong NAME"
  std::vector<std::vector<uint8_t>> delivered;
  std::vector<DtlsSession*> endedSessions;

 private:
  static bool FindKey(void* context, const char* identity, uint8_t* key);
  static void Refused(void* context, const DtlsSession& session);
  static void Deliver(void* context, DtlsSession* session, const uint8_t* bytes,
                      int length);
  static void Ended(void* context, DtlsSession* session);
  std::unique_ptr<DtlsPort> port_;
};

// Starts a client on the network as `identity` with `password`.
void StartClient(Network& net, Client& client, const char* identity,
                 const char* password, int64_t now);

// Moves every queued datagram to its receiver (and what that sends, until
// the queues are empty or `rounds` are done); `now` in seconds.
void Pump(Network& net, Server& server, std::vector<Client*> clients,
          int64_t now, int rounds = 50);

// Runs pumps and polls until every client is open or ended, at most
// `milliseconds` of real time (the handshake repeats run on the library's
// clock).  True when all are open.
bool Settle(Network& net, Server& server, std::vector<Client*> clients,
            int64_t now, int milliseconds);

}  // namespace dtlstest
}  // namespace qv

#endif  // QV_TESTS_TRANSPORT_DTLS_FIXTURE_H
