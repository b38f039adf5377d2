// The netserver's values: its port and socket, its message counter and
// start time, its name, the registry chain and the two sets of live
// sessions, and the small state of the receive loop and the login check.
// One record for the process, used by the server program's loop alone
// (single-threaded); tests start each case from ResetNetServerForTests().
#ifndef QV_NETSERVER_SERVER_STATE_H
#define QV_NETSERVER_SERVER_STATE_H

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/logger.h"
#include "foundation/wire.h"
#include "netserver/abonent.h"
#include "netserver/connected_set.h"
#include "netserver/pointer_set.h"
#include "netserver/server_metrics.h"
#include "transport/dtls_port.h"
#include "transport/sockets.h"

namespace qv {

// The port used when neither the command line nor the settings give one.

// ServerName holds at most 14 characters (the settings' limit) and a NUL.
constexpr int kNetServerNameSize = 15;
// Initial capacities of the two sets.
constexpr int kConnectedCapacity = 128;
constexpr int kBroadcastCapacity = 32;
// The bound of an abonent's outgoing queue unless the settings give one:
// an abonent whose queue would pass it is a slow consumer.
constexpr int kDefaultQueueFrames = 20000;
constexpr int64_t kDefaultQueueBytes = 16 * 1024 * 1024;
// Datagrams taken from the socket in one pass before the links are
// serviced, unless the settings give another number.
constexpr int kDefaultReceiveBatch = 256;

struct NetServerState {
  uint16_t port = kDefaultServerPort;  // UDP port, host order
  Socket socket = -1;  // bound server socket; -1 before ServerOpen
  // The secure port (netserver/secure_port.h): its number (host order, 0
  // when off), its socket (-1 when off) and the associations on it.
  uint16_t securePortNumber = 0;
  Socket secureSocket = -1;
  std::unique_ptr<DtlsPort> securePort;
  uint32_t messageCounter = 0;  // seq of the server's own frames: ++ first
  int64_t startTime = 0;        // when the port was opened ("boottime")
  int64_t now = 0;  // current time in seconds, set by the server loop
                    // before each pass; login, refusal and close times
                    // and the once-a-second work read it
  char serverName[kNetServerNameSize] = {};  // from the settings; source of
                                             // answers is serverName + ':'
  std::string registryFile;  // path of the registry (set by main)
  Registry registry;         // every record ever read, in file order
  ConnectedSet connected{kConnectedCapacity};  // records with a live
                                               // session, indexed
  PointerSet broadcast{kBroadcastCapacity};    // connected, kind & 3 != 0
  uint16_t registryChecksum = 0;   // CRC-16 of the last reading; 0 after a
                                   // failed one
  int entryCount = 0;              // entry elements met in the last reading
  bool registryLoaded = false;     // result of the last LoadRegistry
  int64_t lastRefusal = 0;         // time of the last reported login refusal
  int64_t lastSecond = 0;          // the second seen by the previous pass
  bool reloadPending = false;      // "readconf" asked for a reload
  Abonent* reloadAsker = nullptr;  // the record that asked
  void (*reloadProcedure)() = nullptr;  // the loader main installs for
                                        // "readconf" (LoadRegistry)
  uint64_t forgedSources = 0;   // frames dropped for a forged source, in all
  bool rightsByContent = true;  // the rights rule also looks into file
                                // blocks and "dir" commands; false gives
                                // the rule by type alone
  // Bounds of every abonent's outgoing queue; 0 is no bound.
  int queueFrameLimit = kDefaultQueueFrames;
  int64_t queueByteLimit = kDefaultQueueBytes;
  int receiveBatch = kDefaultReceiveBatch;  // 0: drain the socket
  // "attach" from a session already attached: false answers the sender
  // alone, true sends the list to every named session again.
  bool attachAgainToAll = false;
  int64_t slowConsumers = 0;  // sessions ended for passing the bound
  ServerMetrics metrics;      // the counters of the metrics page
  std::string fileRoot;     // "fileroot": names of the requests the server
                            // answers resolve inside it; empty = none
  bool allowSystem = true;  // "system off": "system" (and the clock
                            // setting) refused
};

// The process's netserver values.
NetServerState& NetServer();

// Tests only: deletes every record and puts every value back to its start.
// Does not close the socket (tests close what they open).
void ResetNetServerForTests();

// Sets ServerName, cut to 14 characters.
void SetServerName(const char* name);

// The server's own source name for answers: ServerName followed by ':'.
// Valid until the next SetServerName.
const char* ServerSourceName();

// Opens the server port: `port` when not 0, else the port stays as it is
// (1117 unless set); sets the start time, seeds the random generator and
// draws the message counter.  Logs "Bind on port: %u" and returns true, or
// logs "Can't bind on port: %u: " and the system's reason at " [error]"
// and returns false.
bool ServerOpen(uint16_t port);

// Sends one datagram as Sockets_Send does and counts it (and its bytes)
// in the metrics when it went.  Shaped as a link's send function, so that
// the links of the server's sessions send through it; `context` is unused.
int ServerSend(void* context, Socket socket, uint32_t address, uint16_t port,
               const void* bytes, int length);

// Ends a record's session: logs "Closing: " + login, sends "detach" with its
// full name to every other connected record, removes it from both sets,
// clears its outQueue, finishes its link, and sets loginTime = now,
// retryCounter = 19, attached = 0, fullName empty.  The record stays in the
// registry.  Safe on a record that has no session.
void CloseSession(Abonent& record);

// Ends every open session with CloseSession: each node is sent its link's
// finish at once and sees its session closed.  The orderly stop of the
// server program calls it before the sockets close.  Returns how many
// sessions were ended.
int CloseEverySession();

}  // namespace qv

#endif  // QV_NETSERVER_SERVER_STATE_H
