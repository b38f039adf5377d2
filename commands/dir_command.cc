#include "commands/dir_command.h"

#include <cstring>

#include "commands/reply_buffer.h"

namespace qv {

int32_t DirCommand(const char* text) {
  ReplyWriter reply;
  reply.Unknown(text ? text : "");
  return reply.Length();
}

bool ResolvePath(char* dst, const char* name) {
  if (std::strlen(name) >= static_cast<std::size_t>(kPathSize)) {
    dst[0] = '\0';
    return false;
  }
  std::strcpy(dst, name);
  return true;
}

int32_t ListDirectory(const char*, const char*, bool, bool) { return 0; }

int DirectoryExists(const char*) { return -1; }

int32_t FileCrc(char*, const char*) { return 0; }

}  // namespace qv
