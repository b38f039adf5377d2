#include "config/settings.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/file_root.h"
#include "foundation/bounded_copy.h"
#include "foundation/file_time.h"
#include "foundation/logger.h"
#include "message/tcontainer.h"
#include "netserver/server_state.h"
#include "node/node_lifecycle.h"
#include "node/node_state.h"
#include "node/secure_channel.h"
#include "platform/files.h"
#include "qvnode.h"
#include "transport/link.h"
#include "transport/sockets.h"

namespace qv {

namespace {

SettingsState settings;
SettingsServerCalls serverCalls = {QVAssignServer, QVSwitchServer};

// "localhost" is the one host name a "server" line may use: it is written
// as the loopback address; other names are not looked up.
constexpr char kLocalHostName[] = "localhost";
constexpr char kLoopbackAddress[] = "127.0.0.1";

// The line being applied, for the warnings: its number in the file (0 for
// a line not read from the file).
int lineNumber = 0;

// Room of one warning: the file's name, the line's number and a key and
// value of at most one line each.
constexpr int kWarningSize = 2 * kSettingsLineSize + 256;

// Writes "read_config: FILE line N: " and the text at " [warn]", or to the
// standard error stream when there is no logger.  A value that is not what
// its key takes is still applied as the table says; the warning tells the
// operator what was made of it.
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Warn(const char* format, ...) {
  char text[kWarningSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Logger* logger = ProcessLogger();
  if (logger != nullptr)
    Logger::Log(logger, kLogWarn, "read_config: %s line %d: %s",
                settings.settingsFile.c_str(), lineNumber, text);
  else
    std::fprintf(stderr, "read_config: %s line %d: %s\n",
                 settings.settingsFile.c_str(), lineNumber, text);
}

// Copies `text` into a store of `size` bytes, cut to fit.  True when it was
// cut.
bool CopyCut(char* store, int size, const char* text) {
  std::snprintf(store, static_cast<std::size_t>(size), "%s", text);
  return std::strlen(text) >= static_cast<std::size_t>(size);
}

// True when the text is a decimal number as a whole: an optional sign, then
// digits and nothing else.
bool IsWholeNumber(const char* text) {
  if (*text == '-' || *text == '+') ++text;
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  while (std::isdigit(static_cast<unsigned char>(*text))) ++text;
  return *text == 0;
}

// A number key's value; anything but a whole number is warned about and
// read as ReadSettingsNumber reads it.
int NumberValue(const char* key, const char* value) {
  const int number = ReadSettingsNumber(value);
  if (!IsWholeNumber(value))
    Warn("%s: \"%s\" is not a number, read as %d", key, value, number);
  return number;
}

// A role key's value: only "on" switches the role on; a value other than
// "on" and "off" (e.g. "On") is warned about and leaves it off.
bool RoleValue(const char* key, const char* value) {
  if (std::strcmp(value, "on") == 0) return true;
  if (std::strcmp(value, "off") != 0)
    Warn("%s: \"%s\" is neither on nor off, read as off", key, value);
  return false;
}

void ApplyNetServer(const char* key, const char* value, const char*) {
  settings.netServerOn = RoleValue(key, value);
}

void ApplyCfgServer(const char* key, const char* value, const char*) {
  settings.cfgServerOn = RoleValue(key, value);
}

void ApplyName(const char* key, const char* value, const char*) {
  SetServerName(value);  // cut to 14 characters there
  if (std::strlen(value) >= static_cast<std::size_t>(kNetServerNameSize))
    Warn("%s: \"%s\" is cut to %d characters: %s", key, value,
         kNetServerNameSize - 1, NetServer().serverName);
}

void ApplyPort(const char* key, const char* value, const char*) {
  settings.port = NumberValue(key, value);
}

void ApplyDtlsPort(const char* key, const char* value, const char*) {
  settings.dtlsPort = NumberValue(key, value);
}

void ApplyWorkDir(const char*, const char* value, const char*) {
  SetWorkDirectoryText(value);  // keeps its own copy
}

void ApplyNumber(const char* key, const char* value, const char*) {
  settings.number = NumberValue(key, value);
  if (settings.number > 0)
    std::snprintf(settings.cfgLogin, sizeof settings.cfgLogin, "cfg%d",
                  settings.number);
  else
    settings.cfgLogin[0] = 0;
}

void ApplyPassword(const char* key, const char* value, const char*) {
  // The password itself is never written to the log.
  if (CopyCut(settings.password, kSettingsPasswordSize, value))
    Warn("%s: cut to %d characters", key, kSettingsPasswordSize - 1);
}

void ApplyDebug(const char* key, const char* value, const char*) {
  DebugMode = NumberValue(key, value);
}

// A key that confines: "on" or "off"; any other value is warned about and
// read as the stricter of the two, `strict`.
bool ConfiningValue(const char* key, const char* value, bool strict) {
  if (std::strcmp(value, "on") == 0) return true;
  if (std::strcmp(value, "off") == 0) return false;
  Warn("%s: \"%s\" is neither on nor off, read as %s", key, value,
       strict ? "on" : "off");
  return strict;
}

void ApplyRightsByContent(const char* key, const char* value, const char*) {
  NetServer().rightsByContent = ConfiningValue(key, value, true);
}

// "system": the netserver's own choice, and that of the cfgserver's node
// when it runs in this process.
void ApplySystem(const char* key, const char* value, const char*) {
  const bool on = ConfiningValue(key, value, false);
  NetServer().allowSystem = on;
  AllowSystem(on);
}

// "fileroot": the netserver's root, and that of the cfgserver's node when
// it runs in this process.  A folder that is not there confines to
// nothing: the name is kept as given, so that every request is refused
// rather than served unconfined.
void ApplyFileRoot(const char* key, const char* value, const char*) {
  std::string root;
  if (value[0] == 0) {
    NetServer().fileRoot.clear();
    SetFileRoot(nullptr);
    return;
  }
  if (MakeFileRoot(value, &root)) {
    NetServer().fileRoot = root;
    SetFileRoot(root.c_str());
    return;
  }
  Warn("%s: \"%s\" is no folder: every file request is refused", key, value);
  NetServer().fileRoot = value;
  NodeLockGuard locked;
  CopyText(Node().fileRoot, sizeof Node().fileRoot, value);
}

void ApplyMetrics(const char*, const char* value, const char*) {
  settings.metrics = value;  // checked when the page is opened
}

// "off" gives the link exactly by its rules, without the repair scheme; a
// mistyped value keeps the scheme on.
void ApplyLinkRepair(const char* key, const char* value, const char*) {
  if (std::strcmp(value, "off") == 0) {
    SetLinkRepairDefault(false);
    return;
  }
  if (std::strcmp(value, "on") != 0)
    Warn("%s: \"%s\" is neither on nor off, read as on", key, value);
  SetLinkRepairDefault(true);
}

// The receive and send buffers asked for each socket, in bytes; 0 leaves
// the system's default.
void ApplySocketBuffer(const char* key, const char* value, const char*) {
  const int bytes = NumberValue(key, value);
  if (bytes < 0) Warn("%s: %d is below 0, read as 0", key, bytes);
  Sockets_SetBufferRequest(bytes);
}

void ApplyIgnored(const char*, const char*, const char*) {}

// The default value of a key of the table below.
const char* DefaultValueOf(const char* key);

// Bounds: a negative number reads as 0, which is no bound.  A value that is
// not a whole number is warned about and leaves the key's default bound: a
// mistyped bound must not lift the bound (as 0 would) nor make it tiny (as
// its leading digits would).
int Bound(const char* key, const char* value) {
  if (!IsWholeNumber(value)) {
    const char* fallback = DefaultValueOf(key);
    Warn("%s: \"%s\" is not a number, the default %s is kept", key, value,
         fallback);
    value = fallback;
  }
  int n = ReadSettingsNumber(value);
  return n < 0 ? 0 : n;
}

void ApplyQueueFrames(const char* key, const char* value, const char*) {
  NetServer().queueFrameLimit = Bound(key, value);
}

void ApplyQueueBytes(const char* key, const char* value, const char*) {
  NetServer().queueByteLimit = Bound(key, value);
}

void ApplyReceiveBatch(const char* key, const char* value, const char*) {
  NetServer().receiveBatch = Bound(key, value);
}

void ApplyAttachAgain(const char* key, const char* value, const char*) {
  NetServer().attachAgainToAll = std::strcmp(value, "all") == 0;
  if (!NetServer().attachAgainToAll && std::strcmp(value, "self") != 0)
    Warn("%s: \"%s\" is neither self nor all, read as self", key, value);
}

void ApplyNodeQueueFrames(const char* key, const char* value, const char*) {
  Node().queueFrameLimit = Bound(key, value);
}

void ApplyNodeQueueBytes(const char* key, const char* value, const char*) {
  Node().queueByteLimit = Bound(key, value);
}

void ApplyPoolKeep(const char* key, const char* value, const char*) {
  TContainer::SetPoolKeepBytes(Bound(key, value));
}

// "server<N> <address> [timeserver]": assigns and switches on slot N.
void ApplyServer(const char* key, const char* value, const char* qualifier) {
  int slot = ReadSettingsNumber(key + std::strlen("server"));
  if (value[0] == 0) return;
  // "dtls:ADDRESS" is the same address reached through the secure channel;
  // the rules below apply to what follows the prefix.
  std::string prefix;
  if (AfterSecurePrefix(value) != nullptr) {
    prefix.assign(value, AfterSecurePrefix(value));
    value = AfterSecurePrefix(value);
  }
  std::string address = value;
  if (std::isalpha(static_cast<unsigned char>(address[0]))) {
    if (address.compare(0, std::strlen(kLocalHostName), kLocalHostName) != 0) {
      Logger::Log(kLogError, "not found %s in /etc/hosts", value);
      return;
    }
    address.replace(0, std::strlen(kLocalHostName), kLoopbackAddress);
  } else if (!std::isdigit(static_cast<unsigned char>(address[0]))) {
    Logger::Log(kLogError, "not found %s in /etc/hosts", value);
    return;
  }
  address.insert(0, prefix);
  if (!serverCalls.assignServer(slot, address.c_str(), settings.password)) {
    Logger::Log(kLogError, "%s", address.c_str());
    return;
  }
  if (settings.timeServerSlot == 0 &&
      std::strcmp(qualifier, "timeserver") == 0) {
    settings.timeServerSlot = slot;
    Node().timeServerSlot = slot;
  }
  serverCalls.switchServer(slot, 1);
}

// One row per key: its name, how it is matched, what it sets, and the value
// ResetSettings gives it (null: it has no setting of its own to reset).
struct SettingsKey {
  const char* name;
  bool numbered;  // the name is followed at once by a slot number
  void (*apply)(const char* key, const char* value, const char* qualifier);
  const char* defaultValue;
};

const SettingsKey kSettingsKeys[] = {
    {"net_server", false, ApplyNetServer, "off"},
    {"name", false, ApplyName, ""},
    {"port", false, ApplyPort, "0"},
    {"dtls_port", false, ApplyDtlsPort, "0"},
    {"cfg_server", false, ApplyCfgServer, "off"},
    {"workdir", false, ApplyWorkDir, nullptr},
    {"number", false, ApplyNumber, "0"},
    {"password", false, ApplyPassword, QV_DEFAULT_PASSWORD},
    {"server", true, ApplyServer, nullptr},
    {"options", false, ApplyIgnored, nullptr},
    {"debug", false, ApplyDebug, "0"},
    {"rights_by_content", false, ApplyRightsByContent, "on"},
    {"queue_frames", false, ApplyQueueFrames, "20000"},
    {"queue_bytes", false, ApplyQueueBytes, "16777216"},
    {"receive_batch", false, ApplyReceiveBatch, "256"},
    {"attach_again", false, ApplyAttachAgain, "self"},
    {"pool_keep_bytes", false, ApplyPoolKeep, "8388608"},
    {"node_queue_frames", false, ApplyNodeQueueFrames, "20000"},
    {"node_queue_bytes", false, ApplyNodeQueueBytes, "16777216"},
    {"metrics", false, ApplyMetrics, ""},
    {"fileroot", false, ApplyFileRoot, ""},
    {"system", false, ApplySystem, "on"},
    {"link_repair", false, ApplyLinkRepair, nullptr},
    {"socket_buffer", false, ApplySocketBuffer, "4194304"},
};

const SettingsKey* FindKey(const char* key);

const char* DefaultValueOf(const char* key) {
  const SettingsKey* row = FindKey(key);
  return row != nullptr && row->defaultValue != nullptr ? row->defaultValue
                                                        : "0";
}

const SettingsKey* FindKey(const char* key) {
  for (const SettingsKey& row : kSettingsKeys) {
    if (row.numbered) {
      std::size_t n = std::strlen(row.name);
      if (std::strncmp(key, row.name, n) == 0 &&
          std::isdigit(static_cast<unsigned char>(key[n])))
        return &row;
    } else if (std::strcmp(key, row.name) == 0) {
      return &row;
    }
  }
  return nullptr;
}

bool IsWordGap(char c) { return c == ' ' || c == '\t'; }

}  // namespace

SettingsState& Settings() { return settings; }

SettingsServerCalls& ServerCalls() { return serverCalls; }

int ReadSettingsNumber(const char* text) {
  if (!text) return 0;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  long long value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    value = value * 10 + (*text - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) {
      value = static_cast<long long>(INT_MAX) + 1;
    }
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

void ResetSettings() {
  settings.timeServerSlot = 0;
  for (const SettingsKey& row : kSettingsKeys)
    if (row.defaultValue) row.apply(row.name, row.defaultValue, "");
}

void ApplySettingsLine(const char* line, int number) {
  if (!line) return;
  lineNumber = number;
  char text[kSettingsLineSize];
  CopyCut(text, kSettingsLineSize, line);
  // Everything from the first '#' is a comment; a carriage return or line
  // feed ends the line.
  text[std::strcspn(text, "#\r\n")] = 0;

  const char* words[kSettingsMaxWords] = {};
  int count = 0;
  char* p = text;
  while (count < kSettingsMaxWords) {
    while (IsWordGap(*p)) ++p;
    if (*p == 0) break;
    words[count++] = p;
    while (*p && !IsWordGap(*p)) ++p;
    if (*p) *p++ = 0;
  }
  if (count == 0) return;  // blank or only a comment
  for (int i = count; i < 3; ++i) words[i] = "";

  const SettingsKey* row = FindKey(words[0]);
  if (!row) {
    f_printf(stderr, "read_config: ?unknown: %s\n", words[0]);
    return;
  }
  row->apply(words[0], words[1], words[2]);
}

namespace {

// Reads one line of the file into `line` (its line feed, and a carriage
// return before it, left out).  A line of more than kSettingsLineSize - 1
// characters is read to its end and marked `tooLong`.  False at the end of
// the file.
bool ReadLine(std::FILE* file, std::string& line, bool& tooLong) {
  line.clear();
  tooLong = false;
  int c = std::getc(file);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = std::getc(file)) {
    if (line.size() < static_cast<std::size_t>(kSettingsLineSize))
      line += static_cast<char>(c);
    else
      tooLong = true;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > static_cast<std::size_t>(kSettingsLineSize - 1))
    tooLong = true;
  return true;
}

}  // namespace

void read_config() {
  std::FILE* file = OpenFile(settings.settingsFile.c_str(), "r");
  if (!file) {
    f_printf(stderr, "?Can't open: %s\n", settings.settingsFile.c_str());
    return;
  }
  std::string line;
  bool tooLong = false;
  for (int number = 1; ReadLine(file, line, tooLong); ++number) {
    if (tooLong) {
      // Read in pieces, its tail would be taken as a line of its own: a
      // comment ending in "port 27999" would set the port.
      lineNumber = number;
      Warn("longer than %d characters, refused whole", kSettingsLineSize - 1);
      continue;
    }
    ApplySettingsLine(line.c_str(), number);
  }
  lineNumber = 0;
  std::fclose(file);
}

}  // namespace qv
