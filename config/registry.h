// The reader of the XML abonent registry: fills and updates the netserver's
// Abonent records in place, retires logins that left the file, and computes
// the registry checksum.  Runs on the server program's thread, at start and
// when "readconf" asks for it.
#ifndef QV_CONFIG_REGISTRY_H
#define QV_CONFIG_REGISTRY_H

namespace tinyxml2 {
class XMLElement;
}

namespace qv {

// Reads the registry file (NetServer().registryFile); sets registryLoaded
// and logs "from %s was read %d entries".  The procedure main installs for
// "readconf".
void LoadRegistry();

// True when the file was parsed and has the root "NodeConfig".  On a parse
// failure logs "xml error: %s: %s ,line: %d\n" and changes nothing.
bool ReadRegistryFile(const char* path);

// Reads the child elements of `element`: entries, and groups unless their
// "if" is false (the "if" of the top element is not heeded).
void ReadGroup(const tinyxml2::XMLElement* element, bool top);

// Reads one entry element into a new record and merges it into the chain.
void ReadEntry(const tinyxml2::XMLElement* element, bool workstation);

// Value of an "if" attribute: a decimal number not 0, or "true"/"True".
bool FlagValue(const char* text);

}  // namespace qv

#endif  // QV_CONFIG_REGISTRY_H
