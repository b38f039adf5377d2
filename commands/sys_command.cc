#include "commands/sys_command.h"

#include "commands/reply_buffer.h"

namespace qv {

const char* const kVersionText = "0.47 Oct 14 2013 15:09:26";

int32_t SysCommand(const char* text, CommandRole role) {
  (void)role;
  ReplyWriter reply;
  reply.Unknown(text ? text : "");
  return reply.Length();
}

int32_t NodeSysCommand(const char* text) {
  return SysCommand(text, CommandRole::kNode);
}

void InstallNodeServices() {}

}  // namespace qv
