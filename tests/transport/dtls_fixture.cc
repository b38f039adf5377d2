/*
 * Carries datagrams between DTLS client sessions and one server port in memory, with the test
 * deciding when they move. What either side sends is copied into a queue for its direction; Pump
 * takes the queues in turn and feeds each datagram to the receiver's Input, whose answers land in
 * the queues again. Settle repeats that with Poll calls until the handshakes are over. The
 * sessions and the port hold plain pointers to the Client, Server and Network objects, so these
 * must stay in place while they are in use.
 */
#include "tests/transport/dtls_fixture.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace qv {
namespace dtlstest {

int Network::SendToServer(void* context, Socket, uint32_t, uint16_t,
                          const void* bytes, int length) {
  // The context is the client, since the server must be told who sent the datagram; the
  // destination passed in is ignored.
  Client* client = static_cast<Client*>(context);
  Network* net = client->net;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  net->toServer.push_back(
      {client->address, client->port, std::vector<uint8_t>(b, b + length)});
  // Recorded before Pump applies the loss rule, so lost datagrams are in here too. The full length
  // is returned even for those, as with real UDP, where the sender does not learn of a loss.
  net->everything.emplace_back(b, b + length);
  return length;
}

int Network::SendToClient(void* context, Socket, uint32_t address,
                          uint16_t port, const void* bytes, int length) {
  Network* net = static_cast<Network*>(context);
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  net->toClients.push_back(
      {address, port, std::vector<uint8_t>(b, b + length)});
  net->everything.emplace_back(b, b + length);
  return length;
}

Server::Server(Network* net) {
  DtlsPortEvents events;
  events.findKey = FindKey;
  events.refused = Refused;
  events.deliver = Deliver;
  events.ended = Ended;
  events.context = this;
  // The socket number is a dummy: the sender set below ignores it.
  port_ = std::make_unique<DtlsPort>(7, events);
  port_->SetSender(Network::SendToClient, net);
}

bool Server::FindKey(void* context, const char* identity, uint8_t* key) {
  Server* self = static_cast<Server*>(context);
  // Read at each lookup, so a test may add accounts after the server is built. With a name listed
  // twice the first entry counts.
  for (const auto& account : self->accounts)
    if (account.first == identity)
      return DeriveDtlsKey(identity, account.second.c_str(), key);
  return false;
}

void Server::Refused(void* context, const DtlsSession& session) {
  Server* self = static_cast<Server*>(context);
  self->refusals.push_back(
      std::string(session.UnknownIdentity() ? "unknown " : "wrong ") +
      session.Identity());
}

void Server::Deliver(void* context, DtlsSession*, const uint8_t* bytes,
                     int length) {
  static_cast<Server*>(context)->delivered.emplace_back(bytes, bytes + length);
}

void Server::Ended(void* context, DtlsSession* session) {
  static_cast<Server*>(context)->endedSessions.push_back(session);
}

void StartClient(Network& net, Client& client, const char* identity,
                 const char* password, int64_t now) {
  uint8_t key[kDtlsKeySize];
  // The same derivation as in FindKey, so the two keys agree when identity and password do.
  DeriveDtlsKey(identity, password, key);
  DtlsPeer peer;
  peer.socket = 9;
  peer.address = kServerAddress;
  peer.port = kServerPort;
  peer.send = Network::SendToServer;
  peer.context = &client;
  // Set before the session starts, because SendToServer goes through client->net as soon as
  // something is sent.
  client.net = &net;
  client.session = DtlsSession::StartClient(identity, key, peer, now);
}

void Pump(Network& net, Server& server, std::vector<Client*> clients,
          int64_t now, int rounds) {
  std::vector<uint8_t> plain(kMaxDatagram + kDatagramSpare);
  for (int round = 0; round < rounds; ++round) {
    if (net.toServer.empty() && net.toClients.empty()) return;
    std::deque<Wire> up;
    // The queue is emptied by a swap because Input may send. Server answers are still delivered in
    // this round; what clients send in reply waits for the next.
    up.swap(net.toServer);
    for (Wire& w : up) {
      // One count runs over both directions and over all calls of Pump, so a loss rule can name,
      // say, datagram 0 as the first one taken.
      if (net.lose(net.taken++)) continue;
      server.port().Input(w.bytes.data(), static_cast<int>(w.bytes.size()),
                          w.address, w.port, now);
    }
    std::deque<Wire> down;
    down.swap(net.toClients);
    for (Wire& w : down) {
      if (net.lose(net.taken++)) continue;
      for (Client* c : clients) {
        // A datagram that fits no client with a session is dropped, but it has already been
        // counted in `taken`.
        if (c->address != w.address || c->port != w.port || !c->session)
          continue;
        int n =
            c->session->Input(w.bytes.data(), static_cast<int>(w.bytes.size()),
                              plain.data(), kMaxDatagram, now);
        // A positive result is the length of a link datagram; 0 means there was nothing to hand
        // on.
        if (n > 0) c->delivered.emplace_back(plain.data(), plain.data() + n);
        if (n < 0) ++c->ended;
      }
    }
  }
}

bool Settle(Network& net, Server& server, std::vector<Client*> clients,
            int64_t now, int milliseconds) {
  auto until = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(milliseconds);
  for (;;) {
    Pump(net, server, clients, now);
    // With one client open and another ended, done is true and open false, so the result is false
    // at once, without waiting for the time limit.
    bool done = true, open = true;
    for (Client* c : clients) {
      if (!c->session->IsOpen()) open = false;
      if (!c->session->IsOpen() && !c->session->Ended()) done = false;
    }
    if (done) return open;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Repeats that Poll sends are only queued here; the Pump at the top of the loop delivers them.
    for (Client* c : clients) c->session->Poll(now);
    server.port().Poll(now);
  }
}

}  // namespace dtlstest
}  // namespace qv
