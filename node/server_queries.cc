/*
 * Turns the state of the server slots and remote senders into text replies and answers small
 * lookups on the same data. ServerStatLine and ServerWhoLine write one slot's line and return 0
 * when the slot has nothing to show; the reports loop over the slots and add numbering and heads.
 * The presence reports share the single buffer of WhoLine, so a line must be used up before
 * anything else fills it. Names are looked up in the whoList of each connected slot, in slot
 * order.
 */
#include "node/server_queries.h"

#include <cstdio>
#include <cstring>

#include "commands/reply_buffer.h"
#include "foundation/text.h"
#include "message/frame.h"
#include "node/node_state.h"
#include "node/remote_sender.h"
#include "node/server_slot.h"
#include "platform/time.h"
#include "transport/link.h"
#include "transport/sockets.h"

namespace qv {

namespace {

// Room of one status line: "%8s " (31-character name), the state word, the
// address and port, the login time, two counts and the checksum text.
constexpr int32_t kStatLineSize = 160;
// Room of one presence line: the name and a whole whoList.
constexpr int32_t kWhoLineSize = kServerNameSize + 2 + kWhoListSize + 1;

// One presence line, kept process-wide to stay off the stack (it holds a
// whole whoList); used under NodeLock only.
char* WhoLine() {
  static char line[kWhoLineSize];
  return line;
}

// The first byte after the colon of a presence line ("%8s: ...").
const char* AfterColon(const char* line) {
  const char* colon = std::strchr(line, ':');
  // Without a colon the result is the end of the line, so a word walk from there finds nothing.
  return colon != nullptr ? colon + 1 : line + std::strlen(line);
}

// The next blank-separated word at or after p: its start, or null at the
// end; *length is set to its length.
const char* NextWord(const char* p, int32_t* length) {
  while (*p == ' ') ++p;
  if (*p == '\0') return nullptr;
  const char* end = p;
  while (*end != '\0' && *end != ' ') ++end;
  *length = static_cast<int32_t>(end - p);
  return p;
}

// A port kept in network order, as a number: its first byte is the high one.
int HostPort(uint16_t networkPort) {
  unsigned char bytes[2];
  // Copying the bytes makes the result independent of the host's byte order: 0x1F 0x90 gives 31 *
  // 256 + 144 = 8080.
  std::memcpy(bytes, &networkPort, 2);
  return bytes[0] << 8 | bytes[1];
}

// Also stores the slot for the caller, who may use it only after a true result: a number without a
// slot stores null.
bool SlotOn(int n, ServerSlot** slot) {
  *slot = SlotByNumber(n);
  return *slot != nullptr && SlotConnected(*slot);
}

}  // namespace

int32_t ServerStatLine(int n, char* buffer, int32_t capacity, bool detail) {
  ReplyWriter out(buffer, capacity);
  ServerSlot* slot = SlotByNumber(n);
  if (slot == nullptr) return 0;
  const char* state;
  // The connection is tested first, so a connected slot whose switchState is 1 shows as CONNECT. A
  // slot that is neither connected nor in state 1 gets no line.
  if (SlotConnected(slot))
    state = "CONNECT";
  else if (slot->switchState == 1)
    state = "SYNCING";
  else
    return 0;
  char line[kStatLineSize];
  ReplyWriter text(line, sizeof line);
  text.Format("%8s %s", slot->serverName, state);
  text.Format(" %15s:%4d ", Sockets_AddrText(slot->link.address),
              HostPort(slot->link.port));
  if (detail) {
    char when[kTimeTextSize];
    FormatTime(when, slot->loginTime);
    text.Append(when);
    text.Format(" %u/%u %s", slot->link.bytesIn, slot->link.bytesOut,
                slot->checksumText);
  }
  out.Append(line, text.Length());
  return out.Length();
}

int32_t ServersReport(char* buffer, int32_t capacity) {
  ReplyWriter out(buffer, capacity);
  out.ListHead("servers");
  char line[kStatLineSize];
  // The number printed is the slot's own, so skipped slots leave gaps: with 1 and 3 shown, the
  // lines start with 1 and 3.
  for (int n = 1; n <= kServerSlotCount; ++n) {
    if (ServerStatLine(n, line, sizeof line, true) > 0)
      out.Format(": %d. %s\n", n, line);
  }
  out.ListEnd();
  return out.Length();
}

// A connected slot with an empty whoList still yields its padded name, a colon and a blank, at
// least 10 characters. Callers can therefore read 0 as "not connected".
int32_t ServerWhoLine(int n, char* buffer, int32_t capacity, bool full) {
  ReplyWriter out(buffer, capacity);
  ServerSlot* slot;
  if (!SlotOn(n, &slot)) return 0;
  out.Format("%8s: ", slot->serverName);
  if (full) {
    out.Append(slot->whoList);
    return out.Length();
  }
  int32_t length;
  for (const char* p = NextWord(slot->whoList, &length); p != nullptr;
       p = NextWord(p + length, &length)) {
    // The short form keeps only the leading word of an entry. The blank added after it separates
    // the names for NextWord and FindInList.
    out.Append(p, WordLength(p));
    out.Append(" ");
  }
  return out.Length();
}

int32_t WhoReport(char* buffer, int32_t capacity, bool full) {
  ReplyWriter out(buffer, capacity);
  out.ListHead(full ? "who 1" : "who 0");
  char* line = WhoLine();
  for (int n = 1; n <= kServerSlotCount; ++n) {
    if (ServerWhoLine(n, line, kWhoLineSize, full) == 0) continue;
    out.Format(": %d. ", n);
    out.Append(line);
    out.Append("\n");
  }
  out.ListEnd();
  return out.Length();
}

// Merges the names of all connected slots. The first connected slot's list is taken as it is, and
// later slots add only names not yet present: "anna bob" and then "bob carl" give anna, bob, carl.
// With no slot connected the reply is the head alone.
int32_t ListReport(char* buffer, int32_t capacity) {
  ReplyWriter out(buffer, capacity);
  out.Append("Ok list:");
  // Searches start here, so the words of the head are not taken for names.
  int32_t listStart = out.Length();
  char* line = WhoLine();
  int n = 1;
  for (; n <= kServerSlotCount; ++n) {
    if (ServerWhoLine(n, line, kWhoLineSize, false) > 0) break;
  }
  if (n > kServerSlotCount) return out.Length();
  out.Append(AfterColon(line));
  for (++n; n <= kServerSlotCount; ++n) {
    if (ServerWhoLine(n, line, kWhoLineSize, false) == 0) continue;
    int32_t length;
    for (const char* p = NextWord(AfterColon(line), &length); p != nullptr;
         p = NextWord(p + length, &length)) {
      // The list so far is NUL-terminated by the writer; the name ends at
      // its blank for FindInList.
      if (FindInList(out.Text() + listStart, p) != nullptr) continue;
      out.Append(" ");
      out.Append(p, length);
    }
  }
  return out.Length();
}

int32_t DiffReport(char* buffer, int32_t capacity) {
  static char list[kDiffScratchSize];
  // This has to finish before the loop below starts, because ListReport fills the same WhoLine
  // buffer.
  ListReport(list, sizeof list);
  ReplyWriter out(buffer, capacity);
  out.ListHead("diff");
  char* line = WhoLine();
  for (int n = 1; n <= kServerSlotCount; ++n) {
    if (ServerWhoLine(n, line, kWhoLineSize, false) == 0) continue;
    const char* present = AfterColon(line);
    bool any = false;
    int32_t length;
    // Walks the merged list and keeps what this slot lacks. If the merged list is anna, bob, carl
    // and slot A has anna and bob, the line is ": A: carl".
    for (const char* p = NextWord(AfterColon(list), &length); p != nullptr;
         p = NextWord(p + length, &length)) {
      if (FindInList(present, p) != nullptr) continue;
      // The server name is written at the first missing name only, so a slot that lacks nothing
      // leaves no line.
      if (!any) out.Format(": %s:", SlotByNumber(n)->serverName);
      any = true;
      out.Append(" ");
      out.Append(p, length);
    }
    if (any) out.Append("\n");
  }
  out.ListEnd();
  return out.Length();
}

// Finds entries that WordEq treats as the same name but that are not spelled the same in full. The
// full presence lines are joined into one text, in which a word ending in a colon names the server
// of the entries after it. If WordEq matches "bob!" on A with "bob" on B, the line is ": A:bob!
// B:bob".
int32_t CrossCheckReport(char* buffer, int32_t capacity) {
  static char joined[kCrossCheckJoinSize];
  ReplyWriter all(joined, sizeof joined);
  char* line = WhoLine();
  for (int n = 1; n <= kServerSlotCount; ++n) {
    if (ServerWhoLine(n, line, kWhoLineSize, true) == 0) continue;
    all.Append(line);
    all.Append(" ");
  }
  ReplyWriter out(buffer, capacity);
  out.ListHead("check");
  const char* label = "";
  int32_t labelLength = 0;
  int32_t xLength;
  for (const char* x = NextWord(joined, &xLength); x != nullptr;
       x = NextWord(x + xLength, &xLength)) {
    if (x[xLength - 1] == ':') {
      label = x;
      labelLength = xLength;
      continue;
    }
    // The second walk begins within the same slot as x, so it starts with that slot's label and
    // changes it at the next colon word.
    const char* yLabel = label;
    int32_t yLabelLength = labelLength;
    int32_t yLength;
    // Starting after x visits each pair once: four entries take 3 + 2 + 1 = 6 comparisons.
    for (const char* y = NextWord(x + xLength, &yLength); y != nullptr;
         y = NextWord(y + yLength, &yLength)) {
      if (y[yLength - 1] == ':') {
        yLabel = y;
        yLabelLength = yLength;
        continue;
      }
      if (WordEq(x, y) == 0) continue;
      // Entries with the same bytes agree completely and are not reported.
      if (xLength == yLength && std::memcmp(x, y, xLength) == 0) continue;
      out.Format(": %.*s%.*s %.*s%.*s\n", labelLength, label, xLength, x,
                 yLabelLength, yLabel, yLength, y);
    }
  }
  out.ListEnd();
  return out.Length();
}

// Each connected slot gets a block with its own head, unlike AstatList, which puts all slots under
// one head. With no slot connected nothing is written and the length is 0.
int32_t AstatReport(char* buffer, int32_t capacity) {
  ReplyWriter out(buffer, capacity);
  char statistics[kLinkStatisticsSize];
  for (int n = 1; n <= kServerSlotCount; ++n) {
    ServerSlot* slot;
    if (!SlotOn(n, &slot)) continue;
    out.Format("Ok astat: %s:\n", slot->serverName);
    slot->link.Statistics(statistics, sizeof statistics);
    out.Append(statistics);
    out.Append("\n");
  }
  return out.Length();
}

int32_t AstatList(char* buffer, int32_t capacity) {
  ReplyWriter out(buffer, capacity);
  out.ListHead("astat");
  char statistics[kLinkStatisticsSize];
  for (int n = 1; n <= kServerSlotCount; ++n) {
    ServerSlot* slot;
    if (!SlotOn(n, &slot)) continue;
    out.Format(": %d. %s %d ", n, slot->serverName,
               static_cast<int>(slot->outQueue.count));
    slot->link.Statistics(statistics, sizeof statistics);
    out.Append(statistics);
    out.Append("\n");
  }
  // Sends that found no room on any slot, once there was one: a line of
  // one word, which readers of the per-slot lines pass over.
  if (Node().sendsRefused > 0)
    out.Format(": sends_refused=%lld\n",
               static_cast<long long>(Node().sendsRefused));
  out.ListEnd();
  return out.Length();
}

int32_t RemotesReport(char* buffer, int32_t capacity) {
  ReplyWriter out(buffer, capacity);
  out.ListHead("remotes");
  for (const RemoteSender* r = Node().remoteSenders; r != nullptr;
       r = r->next) {
    // Forgotten senders stay in the list without a name until they are used again.
    if (r->name[0] == '\0') continue;
    LocalTimeParts t;
    ToLocalTime(r->lastTime, &t);
    out.Format(": %s %02d.%02d:%02d %d %d\n", r->name, t.day, t.hour, t.minute,
               static_cast<int>(r->messages), static_cast<int>(r->duplicates));
  }
  out.ListEnd();
  return out.Length();
}

// Packs the bytes sent into the high 32 bits and the bytes received into the low 32: 2 sent and 5
// received give 0x0000000200000005. A slot that is not connected gives 0, the same as one without
// traffic.
uint64_t ServerStatistic(int n) {
  if (n == 0) return Sockets_TakeCounters();
  ServerSlot* slot;
  if (!SlotOn(n, &slot)) return 0;
  uint64_t value =
      (static_cast<uint64_t>(slot->link.bytesOut) << 32) | slot->link.bytesIn;
  // Reading starts the counts anew, which also resets the two counts shown by ServerStatLine.
  slot->link.bytesOut = 0;
  slot->link.bytesIn = 0;
  return value;
}

// The lowest-numbered connected slot that knows the name wins. The result points into that slot's
// whoList, so it must be used before the list changes.
const char* FindInWhoLists(const char* name) {
  for (int n = 1; n <= kServerSlotCount; ++n) {
    ServerSlot* slot;
    if (!SlotOn(n, &slot)) continue;
    const char* entry = FindInList(slot->whoList, name);
    if (entry != nullptr) return entry;
  }
  return nullptr;
}

int32_t FullNameOf(char* buffer, int32_t capacity, const char* name) {
  ReplyWriter out(buffer, capacity);
  // A name ending in a colon is returned unchanged, without a lookup.
  if (EndsWith(name, ":")) {
    out.Append(name);
    return out.Length();
  }
  const char* entry = FindInWhoLists(name);
  if (entry == nullptr) return 0;
  int32_t length = 0;
  // The entry ends at a blank or at a byte below 14, which covers NUL, tab and line ends. The cast
  // matters where char is signed: bytes from 128 up would be negative and cut the name short.
  while (entry[length] != ' ' &&
         static_cast<unsigned char>(entry[length]) >= 14)
    ++length;
  out.Append(entry, length);
  return out.Length();
}

bool IsWorkstation(const char* name) {
  const char* entry = FindInWhoLists(name);
  // The index is the length of the name asked for, so for a four-letter name the mark is expected
  // at entry[4].
  return entry != nullptr && entry[WordLength(name)] == '!';
}

// The rights belong to the node, not to a slot; the loop only checks that some slot is connected.
int32_t ApplMask() {
  for (int n = 1; n <= kServerSlotCount; ++n) {
    ServerSlot* slot;
    if (SlotOn(n, &slot)) return Node().nodeRights;
  }
  return 0;
}

int32_t ApplMaskText(char* buffer, int32_t capacity) {
  ReplyWriter out(buffer, capacity);
  for (int n = 1; n <= kServerSlotCount; ++n) {
    ServerSlot* slot;
    // A connected slot with an empty mask is passed over, so a later slot can still supply the
    // text.
    if (!SlotOn(n, &slot) || slot->maskText[0] == '\0') continue;
    out.Append(slot->maskText);
    return out.Length();
  }
  return 0;
}

const char* ServerNameOf(int n) {
  ServerSlot* slot = SlotByNumber(n);
  return slot != nullptr ? slot->serverName : "";
}

// The text lives in one static buffer, so the next call overwrites it. When the message's server
// number yields no name, the source stands alone without a colon.
const char* FullSourceOf(const QVMsg* message) {
  static char text[kFullSourceSize];
  ReplyWriter out(text, sizeof text);
  const char* server = ServerNameOf(message->server);
  if (server[0] != '\0') {
    out.Append(server);
    out.Append(":");
  }
  out.Append(message->source != nullptr ? message->source : "");
  return text;
}

}  // namespace qv
