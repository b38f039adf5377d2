/*
 * Converts between frame bytes and FileBlock at fixed offsets 0, 2 and 4, so struct padding never
 * reaches the wire.
 */
#include "commands/file_block.h"

#include <cstring>

#include "foundation/wire.h"

namespace qv {

// A false return can leave the block partly filled: 5 bytes set code and progress, but transferId
// stays 0 and body null.
bool ReadFileBlock(const char* data, int32_t length, FileBlock* block) {
  *block = FileBlock();
  if (data == nullptr) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  int32_t left = length;
  if (left < 2) return false;
  block->code = static_cast<int16_t>(ReadLe16(p));
  p += 2;
  left -= 2;
  if (left < 2) return false;
  block->progress = static_cast<int16_t>(ReadLe16(p));
  p += 2;
  left -= 2;
  if (left < 4) return false;
  block->transferId = ReadLe32(p);
  p += 4;
  left -= 4;
  block->body = reinterpret_cast<const char*>(p);
  block->bodyLength = left;
  return true;
}

int32_t WriteFileBlock(char* out, int32_t size, int16_t code, int16_t progress,
                       uint32_t transferId, const char* body,
                       int32_t bodyLength) {
  if (out == nullptr || bodyLength < 0 || (bodyLength > 0 && body == nullptr))
    return -1;
  // Subtracting from size, once it is known to be at least 8, cannot overflow as adding to a huge
  // bodyLength could.
  if (size < kFileBlockHeadSize || bodyLength > size - kFileBlockHeadSize)
    return -1;
  WriteLe16(out, static_cast<uint16_t>(code));
  WriteLe16(out + 2, static_cast<uint16_t>(progress));
  WriteLe32(out + 4, transferId);
  // memmove tolerates a body overlapping its destination; a null body of length 0 skips it.
  if (bodyLength > 0) std::memmove(out + kFileBlockHeadSize, body, bodyLength);
  return kFileBlockHeadSize + bodyLength;
}

}  // namespace qv
