#include "config/registry.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>

#include "foundation/address_list.h"
#include "foundation/logger.h"
#include "foundation/scramble.h"
#include "foundation/text.h"
#include "netserver/abonent.h"
#include "netserver/server_state.h"
#include "transport/sockets.h"

namespace qv {

namespace {

// Where each login of the reading in progress was first given: its line
// and its element's name.  A login given twice is warned about; the later
// entry's values are taken, as for a login of an earlier reading.
struct FirstEntry {
  int line;
  std::string element;
};
std::map<std::string, FirstEntry> entriesOfThisReading;

void NoteEntry(const Abonent& fresh, const tinyxml2::XMLElement* element) {
  auto [first, isNew] = entriesOfThisReading.emplace(
      fresh.login, FirstEntry{element->GetLineNum(), element->Name()});
  if (isNew) return;
  Logger::Log(
      kLogWarn,
      "login %s given twice: %s on line %d, then %s on line %d; the later "
      "entry is taken",
      fresh.login.c_str(), first->second.element.c_str(), first->second.line,
      element->Name(), element->GetLineNum());
}

bool IsTrueWord(const char* value) {
  return std::strcmp(value, "true") == 0 || std::strcmp(value, "True") == 0;
}

bool SameAddresses(const AddressList& a, const AddressList& b) {
  for (int i = 0; i < kAddressEntries; ++i)
    if (a.address[i] != b.address[i] || a.mask[i] != b.mask[i]) return false;
  return true;
}

// The checksum takes name and value as one text; fed in two parts it needs
// no buffer, so no attribute is too long for it.
void AddToChecksum(const char* name, const char* value) {
  uint16_t& sum = NetServer().registryChecksum;
  sum = Crc16(sum, name, std::strlen(name));
  sum = Crc16(sum, value, std::strlen(value));
}

void ApplyAttribute(Abonent& record, bool workstation,
                    const tinyxml2::XMLAttribute& attribute) {
  const char* name = attribute.Name();
  const char* value = attribute.Value();
  if (std::strcmp(name, "login") == 0) {
    record.login = value;
  } else if (std::strcmp(name, "pass") == 0) {
    record.password = value;
  } else if (std::strcmp(name, "IP") == 0) {
    try {
      ParseAddressList(&record.addressList, value);
    } catch (const std::exception& e) {
      Logger::Log(kLogWarn, "Line %d Address Error: %s", attribute.GetLineNum(),
                  e.what());
    }
  } else if (std::strcmp(name, "dtls") == 0) {
    record.dtlsOnly = std::strcmp(value, "only") == 0;
  } else if (!workstation) {
    // A plain abonent takes login, pass and IP alone.
  } else if (IsTrueWord(value)) {
    if (std::strcmp(name, "admin") == 0) record.rights |= kRightAdmin;
    if (std::strcmp(name, "cfgwrite") == 0) record.rights |= kRightCfgWrite;
  } else if (std::strcmp(name, "mask") == 0) {
    record.maskText = value;
  } else if (std::strcmp(name, "ctlprio") == 0) {
    record.maskText += ' ';
    record.maskText += value;
  } else if (std::strcmp(name, "cdc") == 0 || std::strcmp(name, "ctl") == 0 ||
             std::strcmp(name, "dkf") == 0) {
    record.rights |= RightsMask(name, value);
  }
}

}  // namespace

bool FlagValue(const char* text) {
  if (text == nullptr) return false;
  if (*text >= '0' && *text <= '9') {
    // Any digit other than 0 in the leading number makes it not 0; this
    // also holds for numbers too long for an int.
    for (; *text >= '0' && *text <= '9'; ++text)
      if (*text != '0') return true;
    return false;
  }
  return IsTrueWord(text);
}

void ReadEntry(const tinyxml2::XMLElement* element, bool workstation) {
  NetServerState& s = NetServer();
  ++s.entryCount;
  Abonent* fresh = new Abonent;
  fresh->kind = workstation ? kKindWorkstation : kKindPlain;
  fresh->rights = workstation ? 0 : kAllRights;
  for (const tinyxml2::XMLAttribute* a = element->FirstAttribute();
       a != nullptr; a = a->Next()) {
    AddToChecksum(a->Name(), a->Value());
    ApplyAttribute(*fresh, workstation, *a);
  }
  // "--del" marks retired records; as a login of the file it would add a
  // record on every reading that nobody could ever use.
  if (fresh->login.empty() || fresh->password.empty() ||
      fresh->login == kDeletedLogin) {
    delete fresh;
    return;
  }
  NoteEntry(*fresh, element);
  if (fresh->login == "admin") fresh->rights |= kRightAdmin;
  if (fresh->login.compare(0, 3, "cfg") == 0) {
    fresh->kind = kKindConfig;
    fresh->rights |= kRightCfgWrite;
  }
  Abonent* known = s.registry.Find(fresh->login.c_str());
  if (known == nullptr) {
    s.registry.Append(fresh);
    return;
  }
  if (known->Kind() != fresh->Kind() || known->password != fresh->password ||
      known->rights != fresh->rights || known->maskText != fresh->maskText ||
      !SameAddresses(known->addressList, fresh->addressList)) {
    // With a new password the node must log in again.
    if (known->password != fresh->password) CloseSession(*known);
    known->kind = (known->kind & ~kKindMask) | fresh->Kind();
    known->password = fresh->password;
    known->rights = fresh->rights;
    known->maskText = fresh->maskText;
    known->addressList = fresh->addressList;
  }
  if (fresh->dtlsOnly && !known->dtlsOnly && known->link.IsOpen() &&
      known->secure == nullptr) {
    // Made secure-only: its session in clear ends now, not at its next
    // login.
    CloseSession(*known);
  }
  known->dtlsOnly = fresh->dtlsOnly;
  known->kind &= ~kKindStale;
  delete fresh;
}

void ReadGroup(const tinyxml2::XMLElement* element, bool top) {
  if (!top) {
    const char* flag = element->Attribute("if");
    if (flag != nullptr && !FlagValue(flag)) return;
  }
  for (const tinyxml2::XMLElement* child = element->FirstChildElement();
       child != nullptr; child = child->NextSiblingElement()) {
    const char* name = child->Name();
    if (std::strcmp(name, "Abonent") == 0)
      ReadEntry(child, false);
    else if (std::strcmp(name, "Arm") == 0 || std::strcmp(name, "Cfg") == 0)
      ReadEntry(child, true);
    else
      ReadGroup(child, false);
  }
}

bool ReadRegistryFile(const char* path) {
  NetServerState& s = NetServer();
  s.registryChecksum = 0;
  tinyxml2::XMLDocument document;
  // Opened here, so that a file that is there but may not be read is told
  // by the system's reason, not as a file the parser did not find.
  std::FILE* file = std::fopen(path, "rb");
  const bool opened = file != nullptr;
  const int openError = opened ? 0 : errno;
  const tinyxml2::XMLError result =
      opened ? document.LoadFile(file) : tinyxml2::XML_ERROR_FILE_NOT_FOUND;
  if (opened) std::fclose(file);
  if (result != tinyxml2::XML_SUCCESS) {
    // Once, with the parser's name of the error (ErrorStr repeats the line
    // and the element in a form of its own): to the log when there is one,
    // else to standard error.
    std::string name = tinyxml2::XMLDocument::ErrorIDToName(result);
    if (!opened) name += std::string(" (") + std::strerror(openError) + ")";
    const int line = opened ? document.ErrorLineNum() : 0;
    if (ProcessLogger() != nullptr)
      Logger::Log(kLogError, "xml error: %s: %s ,line: %d", path, name.c_str(),
                  line);
    else
      f_printf(stderr, "xml error: %s: %s ,line: %d\n", path, name.c_str(),
               line);
    return false;
  }
  const tinyxml2::XMLElement* root = document.FirstChildElement("NodeConfig");
  if (root == nullptr) {
    Logger::Log(kLogError, "xml error: %s: no NodeConfig element", path);
    return false;
  }
  entriesOfThisReading.clear();
  for (Abonent* r = s.registry.head; r != nullptr; r = r->next)
    r->kind |= kKindStale;
  ReadGroup(root, true);
  entriesOfThisReading.clear();
  for (Abonent* r = s.registry.head; r != nullptr; r = r->next) {
    if ((r->kind & kKindStale) == 0) continue;
    r->kind &= ~kKindStale;
    // A retired record was closed when it left the file.
    if (r->login == kDeletedLogin) continue;
    CloseSession(*r);
    s.registry.Retire(r);
  }
  return true;
}

void LoadRegistry() {
  NetServerState& s = NetServer();
  s.entryCount = 0;
  s.registryLoaded = ReadRegistryFile(s.registryFile.c_str());
  Logger::Log(kLogInfo, "from %s was read %d entries", s.registryFile.c_str(),
              s.entryCount);
}

}  // namespace qv
