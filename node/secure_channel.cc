/*
 * Switches a slot's link between sending in clear and sending through a DTLS session.
 * OpenSecureChannel derives a key from the login and the slot's password, starts a client session
 * and installs it as the link's sender. The link holds only a raw pointer to the session the slot
 * owns, so both must change together.
 */
#include "node/secure_channel.h"

#include <cctype>
#include <cstring>

#include "foundation/logger.h"
#include "node/node_state.h"
#include "transport/dtls_session.h"

namespace qv {

const char* AfterSecurePrefix(const char* address) {
  if (address == nullptr) return nullptr;
  const std::size_t size = sizeof kSecurePrefix - 1;
  for (std::size_t i = 0; i < size; ++i)
    if (std::tolower(static_cast<unsigned char>(address[i])) !=
        kSecurePrefix[i])
      return nullptr;
  return address + size;
}

bool OpenSecureChannel(ServerSlot* slot) {
  if (slot->dtls != nullptr && !slot->dtls->Ended()) return true;
  NodeState& node = Node();
  uint8_t key[kDtlsKeySize];
  if (!DeriveDtlsKey(node.login, slot->password, key)) {
    Logger::Log(kLogError, "%s: no DTLS key %s", node.login, slot->addressText);
    return false;
  }
  DtlsPeer peer;
  peer.socket = slot->link.socket;
  peer.address = slot->link.address;
  peer.port = slot->link.port;
  slot->dtls = DtlsSession::StartClient(node.login, key, peer, node.now);
  std::memset(key, 0, sizeof key);
  if (slot->dtls == nullptr) {
    Logger::Log(kLogError, "%s: no DTLS association %s", node.login,
            slot->addressText);
    // The assignment above has already dropped any ended session, so the link must not keep its
    // pointer to it.
    slot->link.SetSender(nullptr, nullptr);
    return false;
  }
  slot->link.SetSender(DtlsLinkSend, slot->dtls.get());
  return true;
}

void EndSecureChannel(ServerSlot* slot) {
  if (slot->dtls == nullptr) return;
  slot->dtls->Close();
  slot->dtls.reset();
  slot->link.SetSender(nullptr, nullptr);
}

}  // namespace qv
