/*
 * Answers "sys", "dir" and file transfer frames that a server delivered to this node. A "sys" text
 * is first looked up in the report table and reaches SysCommand only when no row matches; the
 * other two kinds go straight to their serving functions. Each request gets a fresh
 * ServiceContext, whose callbacks lead replies back through the slot it came from and transfer
 * notices to the application's handler.
 */
#include "node/node_commands.h"

#include <cstring>

#include "commands/file_block.h"
#include "commands/file_transfer.h"
#include "commands/reply_buffer.h"
#include "commands/sys_command.h"
#include "foundation/bounded_copy.h"
#include "foundation/text.h"
#include "message/frame.h"
#include "message/rights.h"
#include "node/node_state.h"
#include "node/sending.h"
#include "node/server_queries.h"
#include "node/server_slot.h"
#include "qvnode.h"

namespace qv {

namespace {

// Room for a notice text: a file name and the fixed words around it, or
// the body of a peer's block.
constexpr int kNoticeSize = kFileBlockDataSize + 1;

// Relies on owner being the ServerSlot that SlotContext stored; any other pointer would make this
// cast invalid.
void SlotSendBack(const ServiceContext& context, const char* type,
                  const char* data, int32_t length) {
  SlotSend(static_cast<ServerSlot*>(context.owner), context.requester, type,
           data, length);
}

// The handler runs with NodeLock held (it may take it again on this
// thread).
void SlotNotify(const ServiceContext&, uint32_t id, const char* peer,
                int server, const char* text) {
  QVHandler handler = Node().handler;
  if (handler == nullptr) return;
  char data[kNoticeSize];
  CopyText(data, sizeof data, text);
  QVMsg notice{};
  notice.length = static_cast<int32_t>(std::strlen(data));
  notice.seq = 0;
  notice.piece = 0;
  notice.server = server;
  notice.author = kEmptyText;
  notice.destination = peer;
  notice.source = peer;
  notice.type = "file";
  notice.data = data;
  // The first argument is the transfer id, where delivered messages pass the server number; the
  // server is in notice.server. The notice and its text live on this stack frame, so a handler
  // must copy what it keeps.
  handler(static_cast<int>(id), QV_KIND_MESSAGE, &notice);
}

int32_t WhoFull(char* buffer, int32_t capacity) {
  return WhoReport(buffer, capacity, true);
}

// With kWhole the entire text must equal the name: "who" gives the report, while "who x" matches
// no row and goes on to SysCommand.
enum class Match { kWord, kWhole };

struct ReportRow {
  const char* name;
  Match match;
  int32_t (*report)(char* buffer, int32_t capacity);
};

// In the order the text is tested; the first match wins.
const ReportRow kReports[] = {
    {"astat", Match::kWord, AstatList},
    {"remotes", Match::kWhole, RemotesReport},
    {"servers", Match::kWhole, ServersReport},
    {"who", Match::kWhole, WhoFull},
    {"check", Match::kWhole, CrossCheckReport},
    {"list", Match::kWhole, ListReport},
    {"diff", Match::kWhole, DiffReport},
};

LocalServiceGate serviceGate = nullptr;

}  // namespace

void SetLocalServiceGateForTest(LocalServiceGate gate) { serviceGate = gate; }

// With no gate set, every request passes. A refused frame still counts as taken in LocalService,
// so it is dropped and not handed to the application.
bool LocalServiceGateOpen(const QVMsg* message) {
  return serviceGate == nullptr || serviceGate(message);
}

// The context borrows requester and slot, so it must not outlive the message whose source it was
// given.
ServiceContext SlotContext(ServerSlot* slot, const char* requester) {
  ServiceContext context;
  context.role = CommandRole::kNode;
  context.startTime = Node().startTime;
  context.requester = requester;
  context.rights = kAllRights;
  context.server = slot->serverNumber;
  context.sendBack = SlotSendBack;
  context.notify = SlotNotify;
  context.owner = slot;
  NodeState& node = Node();
  context.fileRoot = node.fileRoot[0] != 0 ? node.fileRoot : nullptr;
  context.allowSystem = node.allowSystem;
  return context;
}

int32_t NodeReportCommand(const char* text) {
  if (text == nullptr) return -1;
  for (const ReportRow& row : kReports) {
    const bool matches = row.match == Match::kWord
                             ? WordEq(text, row.name) != 0
                             : std::strcmp(text, row.name) == 0;
    if (!matches) continue;
    // The reports write straight into ReplyBuffer; the writer then takes
    // over their length.
    ReplyWriter reply;
    reply.Adopt(row.report(ReplyBuffer(), kReportSize + 1));
    return reply.Length();
  }
  // A negative result means "not a report" and sends NodeSysCommand on to SysCommand; a report of
  // length 0 does not.
  return -1;
}

void NodeSysCommand(ServerSlot* slot, const QVMsg* message) {
  const ServiceContext context = SlotContext(slot, message->source);
  int32_t result = NodeReportCommand(message->data);
  if (result < 0) result = SysCommand(message->data, context);
  SendCommandReply(context, result);
}

void NodeDirCommand(ServerSlot* slot, const QVMsg* message) {
  ServeDirCommand(SlotContext(slot, message->source), message->data);
}

void NodeFileTransfer(ServerSlot* slot, const QVMsg* message) {
  if (message == nullptr || message->source == nullptr) return;
  ServeFileBlock(SlotContext(slot, message->source), message);
}

}  // namespace qv
