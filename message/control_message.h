// The network control messages: the node's LoginDatagram and the server's
// DropNotice (both outside the link), full names and host codes, and the
// texts of the "_Net" control vocabulary that runs a session.  Used by the
// node's session and delivery and the netserver's login and control
// handling.  Stateless: each operation works on the caller's buffers.
#ifndef QV_MESSAGE_CONTROL_MESSAGE_H
#define QV_MESSAGE_CONTROL_MESSAGE_H

#include <cstddef>
#include <cstdint>

#include "foundation/wire.h"
#include "message/frame.h"

namespace qv {

// ---- Names and texts of the control vocabulary ---------------------------

// Destination, source and type of a control message; destination of a
// frame for the server itself; source of every frame a server sends.
constexpr char kNetName[] = "_Net";
// Types of commands and their answers handled by servers and nodes.
constexpr char kSysType[] = "sys";
constexpr char kSynfoType[] = "synfo";
constexpr char kDirType[] = "dir";
constexpr char kFileReadType[] = "Flr";
constexpr char kFileWriteType[] = "Flw";

// Server to node.
constexpr char kVersionFormat[] = "version %s";
constexpr char kNameFormat[] = "name %s %d %4X %s";
constexpr char kTimeFormat[] = "time %u";
constexpr char kAttachedText[] = "attached";  // then " %s" per full name
constexpr char kDetachWord[] = "detach";
constexpr char kMasksFormat[] = "masks %d %4X %s";
// Node to server.
constexpr char kHostIdFormat[] = "hostid %d";
// "attach" travels with its NUL: kAttachLength bytes.
constexpr char kAttachText[] = "attach";
constexpr int kAttachLength = 7;

// Room for one control text built with the formats above: the longest is
// "name"/"masks" with a server name, a mask text and numbers.
constexpr std::size_t kControlTextSize = 512;

// Bounded formatters of the control texts.  Each writes the text and a NUL
// into out (room for `size` bytes) and returns its length without the NUL,
// or -1 (out then holds an empty text) when it does not fit.
int VersionText(char* out, std::size_t size, const char* version);
// rights as signed decimal (all rights read "-1"), checksum as "%4X".
int NameText(char* out, std::size_t size, const char* serverName,
             int32_t rights, uint32_t checksum, const char* maskText);
int MasksText(char* out, std::size_t size, int32_t rights, uint32_t checksum,
              const char* maskText);
// The low 32 bits of `now`, unsigned decimal.
int TimeText(char* out, std::size_t size, int64_t now);
int HostIdText(char* out, std::size_t size, uint32_t hostId);

// What a node recognises in a control text, tested as prefixes in this
// order: "youre ", "attached", "detach", "masks ", "name ", "version ",
// "time ".  Anything else is kNone (ignored).
enum class NodeControl {
  kNone,
  kYoure,
  kAttached,
  kDetach,
  kMasks,
  kName,
  kVersion,
  kTime
};
// `text` is NUL-terminated (a terminated view's data).
NodeControl ClassifyNodeControl(const char* text);

// What a server recognises: the first word of the data, compared as a word
// (letters, digits, '_' and '.'): "hostid", "attach", "echo", "version",
// "info"; any other word is kNone.
enum class ServerControl { kNone, kHostId, kAttach, kEcho, kVersion, kInfo };
ServerControl ClassifyServerControl(const char* text);

// ---- Full names -----------------------------------------------------------

// A host code is this many characters of base64.
constexpr std::size_t kHostCodeLength = 3;
// Room for a full name: the node keeps its name in at most 39 characters;
// a login of at most 27 characters, the mark and the host code fit.
constexpr std::size_t kFullNameSize = 40;

// The host code of a host id: the first three characters of the base64 form
// of its three lowest bytes, lowest first.  Writes them and a NUL to `code`.
void HostCode(uint32_t hostId, char code[kHostCodeLength + 1]);

// login, then '!' when kind & 1 (workstation) or '#' (plain abonent,
// configuration server), then the host code.  Returns the length, or 0 (out
// empty) when the login is empty or the name does not fit in `size`.
int MakeFullName(char* out, std::size_t size, const char* login, int kind,
                 uint32_t hostId);

// ---- LoginDatagram (node to server) --------------------------------------

constexpr int kLoginDatagramSize = 66;
constexpr int kLoginWordCount = 7;
constexpr int kLoginBlockOffset = 8;  // the seven words, scrambled
constexpr int kLoginBlockSize = 28;
constexpr int kLoginNameOffset = 36;  // the login XORed with the block
constexpr int kLoginNameSize = 28;
// A login that fits the name field with its NUL.
constexpr int kLoginMaxLength = kLoginNameSize - 1;

// A source of pseudo-random values 0..32767.
using RandomSource = int (*)();

// Builds the 66 bytes of a LoginDatagram into `out` with the link key that
// MakeKey derived from the login and the slot's password (`key`: kKeyWords
// words).  Draws two values of `random` per word.  Stores the first plain
// word, the session word of the coming link, in *sessionWord.  Returns
// false, with out unchanged, when the login is empty or longer than
// kLoginMaxLength.  The two reserved bytes and the bytes after the name's
// NUL are zero before XOR.
bool BuildLoginDatagram(uint8_t out[kLoginDatagramSize], const uint32_t* key,
                        const char* login, RandomSource random,
                        uint32_t* sessionWord);

// What a server reads from a LoginDatagram before it knows the password.
struct LoginRequest {
  uint32_t check;                  // word 0
  uint32_t sum;                    // word 1: sum of the plain words
  uint8_t block[kLoginBlockSize];  // the seven words as received
  char name[kLoginNameSize];       // the decoded login, NUL-terminated
};

// Reads a received datagram.  Returns false (drop it without a word) when
// it is not exactly 66 bytes, its check word is not the sum of the words at
// 8 and 12, its name decodes to an empty text, or its name field holds no
// NUL (the 28 bytes are never read beyond).
bool ReadLoginDatagram(const void* datagram, int length, LoginRequest* request);

// With the key MakeKey made from a registered login and password: true when
// the unscrambled words add up to the request's sum, and then *sessionWord
// is the first unscrambled word.
bool LoginSumMatches(const LoginRequest& request, const uint32_t* key,
                     uint32_t* sessionWord);

// ---- DropNotice (server to node) ------------------------------------------

// Bytes of the text area that are complemented.

// Bytes of a notice beside its text: the zero word, the NUL and 15 more.
constexpr int kDropExtraSize = 20;
constexpr char kDropFormat[] = "drop %s %s";
constexpr char kDropPrefix[] = "drop ";

// Inverts every bit of `count` bytes in place.
void ComplementBytes(void* bytes, std::size_t count);

// Builds a DropNotice of the text "drop <serverName> <reason>" (n
// characters) into out: the zero word, the text, its NUL and 15 zero bytes,
// the first 80 bytes of the text area complemented.  Returns the datagram
// length, n + 20, or 0 when it does not fit in `size`.
int BuildDropNotice(uint8_t* out, std::size_t size, const char* serverName,
                    const char* reason);

// Restores the text of a received notice of `length` bytes: complements (a
// copy of) at most the 80 bytes after the first word, never reading beyond
// `length`, and copies the text up to its NUL or the end of the datagram
// into `text` (room for `textSize` bytes, NUL-terminated, cut to fit).
// Returns true when the first word is 0 and the text begins with "drop ";
// false otherwise (text then holds whatever was restored, or is empty).
bool RestoreDropNotice(const void* datagram, int length, char* text,
                       std::size_t textSize);

}  // namespace qv

#endif  // QV_MESSAGE_CONTROL_MESSAGE_H
