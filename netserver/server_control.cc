#include "netserver/server_control.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/reply_buffer.h"
#include "foundation/text.h"
#include "message/control_message.h"
#include "message/frame.h"
#include "message/tcontainer.h"
#include "netserver/abonent.h"
#include "netserver/command_handover.h"
#include "netserver/frame_rules.h"
#include "netserver/server_pass.h"
#include "netserver/server_state.h"
#include "transport/link.h"
#include "transport/sockets.h"

namespace qv {

namespace {

// Room for the command word of a refusal; a longer word is cut (it matches
// no command anyway).
constexpr std::size_t kCommandWordSize = 64;
// Room for one line of "astat" or "abons": ": %8s ..." with a login, a
// dotted address, a port, a time and a number, or a login, a count and the
// link statistics.
constexpr std::size_t kStatusLineExtra = 96 + kLinkStatisticsSize;

// A status answer that never grows past kStatusAnswerLimit: a line that
// would not fit (with the list's end after it) is left out, and so is every
// line after it.  One answer at a time (the server program's loop).
class StatusText {
 public:
  explicit StatusText(const char* name)
      : text_(Buffer(), kStatusAnswerLimit + 1) {
    text_.ListHead(name);
  }
  // Returns false once the answer is full.
  bool Add(const std::string& line) {
    return text_.ListLine(line.data(), static_cast<int32_t>(line.size()));
  }
  void Send(Abonent& record) {
    text_.ListEnd();
    SendAnswer(record, kSynfoType, text_.Text(), text_.Length());
  }

 private:
  static char* Buffer() {
    static char buffer[kStatusAnswerLimit + 1];
    return buffer;
  }
  ReplyWriter text_;
};

// The port of a link (network order) in host order.
unsigned HostPort(uint16_t networkPort) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&networkPort);
  return static_cast<unsigned>(b[0]) << 8 | b[1];
}

void Answer(Abonent& record, const char* type, const std::string& text) {
  SendAnswer(record, type, text.data(), static_cast<int>(text.size()));
}

void Astat(Abonent& record) {
  StatusText answer("astat");
  for (Abonent* r = NetServer().registry.head; r != nullptr; r = r->next) {
    if (!r->link.IsOpen()) continue;
    char statistics[kLinkStatisticsSize];
    std::string line(r->login.size() + kStatusLineExtra, '\0');
    int n = std::snprintf(&line[0], line.size(), ": %s %d ", r->login.c_str(),
                          QueueCount(r->outQueue));
    line.resize(n > 0 ? n : 0);
    r->link.Statistics(statistics, sizeof statistics);
    line += statistics;
    // Only a session that sent frames in another node's name shows the
    // count, so the line of every other one stays as it always was.
    if (r->forgedSources != 0)
      line += " forged=" + std::to_string(r->forgedSources);
    line += '\n';
    if (!answer.Add(line)) break;
  }
  // Sessions ended as slow consumers, once there was one: a line of one
  // word, which readers of the per-login lines pass over.
  const int64_t slow = NetServer().slowConsumers;
  if (slow > 0) answer.Add(": slow_consumers=" + std::to_string(slow) + "\n");
  answer.Send(record);
}

void Abons(Abonent& record, bool all) {
  StatusText answer("abons");
  for (Abonent* r = NetServer().registry.head; r != nullptr; r = r->next) {
    const bool open = r->link.IsOpen();
    if (!all && !open && !LinkClosed(*r)) continue;
    std::string line(r->login.size() + kStatusLineExtra, '\0');
    char when[32];
    FormatTime(when, r->loginTime);
    int n = std::snprintf(&line[0], line.size(),
                          open ? ": %8s CONNECT" : ": %8s CLOSED ",
                          r->login.c_str());
    int used = n > 0 ? n : 0;
    n = std::snprintf(&line[used], line.size() - used, " %15s:%u ",
                      Sockets_AddrText(r->link.address),
                      HostPort(r->link.port));
    used += n > 0 ? n : 0;
    if (r->Kind() != kKindPlain)
      n = std::snprintf(&line[used], line.size() - used, "%s %x\n", when,
                        static_cast<unsigned>(r->rights));
    else
      n = std::snprintf(&line[used], line.size() - used, "%s 0\n", when);
    used += n > 0 ? n : 0;
    line.resize(used);
    if (!answer.Add(line)) break;
  }
  answer.Send(record);
}

void NetControl(Abonent& record, const char* data) {
  NetServerState& s = NetServer();
  const char* argument = data + NextWordOffset(data);
  switch (ClassifyServerControl(data)) {
    case ServerControl::kHostId: {
      if (*argument == '\0') return;
      record.hostId = static_cast<uint32_t>(std::strtol(argument, nullptr, 10));
      std::string name(record.login.size() + kFullNameSize, '\0');
      int n = MakeFullName(&name[0], name.size(), record.login.c_str(),
                           static_cast<int>(record.kind), record.hostId);
      name.resize(n > 0 ? n : 0);
      record.fullName = name;
      s.connected.Renamed(&record);
      std::string text = "youre " + record.fullName;
      SendControl(record, text.data(), static_cast<int>(text.size()));
      return;
    }
    case ServerControl::kAttach: {
      std::string list = kAttachedText;
      for (int i = 0; i < s.connected.Capacity(); ++i) {
        Abonent* r = s.connected.At(i);
        if (r != nullptr && !r->fullName.empty()) list += " " + r->fullName;
      }
      // A session that is attached already, under the same name, changes
      // nothing the others have not heard: only it gets the list again.
      if (record.attached != 0 && record.fullName == record.attachedName &&
          !s.attachAgainToAll) {
        SendControl(record, list.data(), static_cast<int>(list.size()));
        return;
      }
      for (int i = 0; i < s.connected.Capacity(); ++i) {
        Abonent* r = s.connected.At(i);
        if (r != nullptr && !r->fullName.empty())
          SendControl(*r, list.data(), static_cast<int>(list.size()));
      }
      record.attached = 1;
      record.attachedName = record.fullName;
      return;
    }
    case ServerControl::kEcho:
      SendAnswer(record, kSynfoType, argument,
                 static_cast<int>(std::strlen(argument)));
      return;
    case ServerControl::kVersion:
      if (*argument != '\0') record.version = argument;
      return;
    case ServerControl::kInfo:
      Logger::Log(kLogInfo, "%s", argument);
      return;
    case ServerControl::kNone:
      return;
  }
}

// The refusal of a command for want of a right: "?<word>: access_dinied".
void Refuse(Abonent& record, const char* type, const char* data) {
  char word[kCommandWordSize];
  std::size_t n = WordLength(data);
  if (n >= sizeof word) n = sizeof word - 1;
  std::memcpy(word, data, n);
  word[n] = '\0';
  Answer(record, type, std::string("?") + word + ": access_dinied");
}

void SysControl(Abonent& record, const char* data) {
  NetServerState& s = NetServer();
  if ((record.rights & kRightAdmin) == 0) {
    Refuse(record, kSynfoType, data);
    return;
  }
  if (WordEq(data, "astat")) {
    Astat(record);
  } else if (WordEq(data, "abons")) {
    Abons(record, WordEq(data + NextWordOffset(data), "all") != 0);
  } else if (WordEq(data, "readconf")) {
    s.reloadPending = true;
    s.reloadAsker = &record;
  } else {
    NetSysCommand(record, data);
  }
}

}  // namespace

int QueueCount(const TContainerList& queue) { return queue.count; }

bool LinkClosed(const Abonent& record) {
  return record.link.state == kLinkClosed;
}

void ControlMessage(Abonent& record, QVMsg& view) {
  const char* data = view.data;
  if (WordEq(view.type, kNetName)) {
    NetControl(record, data);
  } else if (WordEq(view.type, kSysType)) {
    SysControl(record, data);
  } else if (WordEq(view.type, kDirType)) {
    // The server's folders are as much its files as those it sends.
    if (MayUseServerDir(record, NetServer().rightsByContent))
      NetDirCommand(record, data);
    else
      Refuse(record, kDirType, data);
  } else if (WordEq(view.type, kFileReadType) ||
             WordEq(view.type, kFileWriteType)) {
    NetFileTransfer(record, view);
  }
}

}  // namespace qv
