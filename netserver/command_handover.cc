#include "netserver/command_handover.h"

#include "commands/file_transfer.h"
#include "commands/service_context.h"
#include "commands/sys_command.h"
#include "netserver/abonent.h"
#include "netserver/server_pass.h"
#include "netserver/server_state.h"

namespace qv {

namespace {

void AbonentSendBack(const ServiceContext& context, const char* type,
                     const char* data, int32_t length) {
  SendAnswer(*static_cast<Abonent*>(context.owner), type, data, length);
}

}  // namespace

ServiceContext AbonentContext(Abonent& record) {
  ServiceContext context;
  context.role = CommandRole::kNetserver;
  context.startTime = NetServer().startTime;
  // The abonent's own name (its full name, or its login before it has one)
  // stands for the peer, not the source a frame claims.
  context.requester =
      record.fullName.empty() ? record.login.c_str() : record.fullName.c_str();
  context.rights = record.rights;
  context.server = 0;
  context.sendBack = AbonentSendBack;
  // The transfers the netserver serves never notify: nobody is told.
  context.notify = nullptr;
  context.owner = &record;
  const NetServerState& s = NetServer();
  context.fileRoot = s.fileRoot.empty() ? nullptr : s.fileRoot.c_str();
  context.allowSystem = s.allowSystem;
  return context;
}

void NetSysCommand(Abonent& record, const char* text) {
  ServeSysCommand(AbonentContext(record), text);
}

void NetDirCommand(Abonent& record, const char* text) {
  ServeDirCommand(AbonentContext(record), text);
}

void NetFileTransfer(Abonent& record, const QVMsg& view) {
  ServeFileBlock(AbonentContext(record), &view);
}

void NetTransferSecond() { TransferSecond(); }

}  // namespace qv
