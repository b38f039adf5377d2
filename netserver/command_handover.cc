// Kept apart from the control handling: the command headers and the message
// headers each name the version text.
#include "netserver/command_handover.h"

#include "commands/dir_command.h"
#include "commands/file_transfer.h"
#include "commands/reply_buffer.h"
#include "commands/sys_command.h"
#include "netserver/server_pass.h"

namespace qv {

void NetSysCommand(Abonent& record, const char* text) {
  const int32_t result = SysCommand(text, CommandRole::kNetserver);
  const int32_t length = result & ~kDirReplyBit;
  if (length <= 0) return;
  SendAnswer(record, (result & kDirReplyBit) ? "dir" : "synfo", ReplyBuffer(),
             length);
}

void NetDirCommand(Abonent& record, const char* text) {
  const int32_t length = DirCommand(text);
  if (length > 0) SendAnswer(record, "dir", ReplyBuffer(), length);
}

void NetFileTransfer(Abonent& record, QVMsg& view) {
  FileTransferMessage(record, &view);
}

void NetTransferSecond() { TransferSecond(); }

}  // namespace qv
