// One pass of the netserver's work: receiving datagrams, handing them to
// their abonent's link or to the login check, routing the delivered frames,
// servicing every link, the once-a-second work and a pending reload; and the
// two ways the server sends frames of its own.  Single-threaded.
#ifndef QV_NETSERVER_SERVER_PASS_H
#define QV_NETSERVER_SERVER_PASS_H

#include <cstdint>

#include "transport/dtls_session.h"
#include "transport/sockets.h"

struct QVMsg;

namespace qv {

struct Abonent;
struct TContainer;

// A receiver with more queued frames than this is passed over for urgent
// frames.
constexpr int kUrgentBacklogLimit = 60;
// Answers longer than this go as a split message of pieces of this size.

// One pass; the caller has set the process's now.  Failures of one record
// end that record's session; nothing escapes for a record's fault.
void ServerPass();

// The wait of the server loop: `longestMs`, or less when a link has repair
// work due sooner (as the last pass found).
int NetServerWaitMs(int longestMs);

// Handles one received datagram: hands it to the link of the session it
// belongs to, or takes it as a login.  `secure` is the association it came
// out of (null: the plain port); a session takes datagrams only from the
// way it came in.
void DispatchDatagram(const Datagram& datagram, DtlsSession* secure = nullptr);

// Handles every frame the record's link has ready.  Failures propagate to
// the caller (DispatchDatagram), which closes the session.
void DeliverFrames(Abonent& record);

// Queues a held block for its receivers (the first gets the block, each
// further one a whole copy, mark included) or frees it when it reaches
// nobody.  `view` is the parsed view of the frame in the block.
void Route(Abonent& sender, TContainer* block, QVMsg* view, int32_t readBit);

// Feeds and services every connected record's link; Tick on a new second,
// else Poll.  Between seconds the records the connected set holds as idle
// (nothing queued, fewer than kLinkAckCount acknowledgements owed) are
// passed over, which changes nothing: their FlushOutgoing and Poll would do
// nothing.  A failing record is logged and closed.
void ServiceRecords(bool newSecond);

// Queues a control text for the record: destination its login, source and
// type "_Net", piece 0, the next server seq.
void SendControl(Abonent& record, const char* text, int length);

// Queues an answer of `type` ("synfo" or "dir"): destination the record's
// login, source ServerName + ':'; more than 1280 bytes go as pieces, and
// an answer of more than 30 pieces, which no node could rebuild, is not
// queued.
void SendAnswer(Abonent& record, const char* type, const char* text,
                int length);

}  // namespace qv

#endif  // QV_NETSERVER_SERVER_PASS_H
