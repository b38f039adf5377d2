// The block that every "Flr" and "Flw" frame of the file transfer carries:
// an 8-byte head (code, progress, transfer id; little-endian) and a body.
// Used by the transfer's starts and by its frame handling.  Stateless.
#ifndef QV_COMMANDS_FILE_BLOCK_H
#define QV_COMMANDS_FILE_BLOCK_H

#include <cstdint>

namespace qv {

// The head: code (2 bytes), progress (2), transfer id (4).
constexpr int kFileBlockHeadSize = 8;
// File bytes of one data block: head and body stay within one 1280-byte
// message, which therefore never travels split.
constexpr int kFileBlockDataSize = 1272;
// A whole block as it is built in a buffer of this size.
constexpr int kFileBlockSize = kFileBlockHeadSize + kFileBlockDataSize;

// The codes of a block.
constexpr int16_t kBlockAck = 0;
constexpr int16_t kBlockData = 1;
constexpr int16_t kBlockError = 2;
constexpr int16_t kBlockEnd = 3;
constexpr int16_t kBlockReadRequest = 4;
constexpr int16_t kBlockWriteRequest = 5;

// One block as read from a frame.  body points into the frame's data (it
// is not NUL-terminated at bodyLength) and lives as long as the frame.
struct FileBlock {
  int16_t code = 0;
  int16_t progress = 0;
  uint32_t transferId = 0;
  const char* body = nullptr;
  int32_t bodyLength = 0;
};

// Reads a block from `length` bytes at data, field by field.  False when the
// data cannot hold the 8-byte head (null data or fewer than 8 bytes); the
// body is whatever follows the head.
bool ReadFileBlock(const char* data, int32_t length, FileBlock* block);

// Writes the head and `bodyLength` body bytes into out (room for `size`
// bytes).  Returns the block's length, or -1 when it does not fit or
// bodyLength is negative (nothing useful is written then).
int32_t WriteFileBlock(char* out, int32_t size, int16_t code, int16_t progress,
                       uint32_t transferId, const char* body,
                       int32_t bodyLength);

}  // namespace qv

#endif  // QV_COMMANDS_FILE_BLOCK_H
