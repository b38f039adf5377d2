// The rights bits of a login: given by the registry, sent to the node in its
// "name" and "masks" texts, checked by the netserver's routing and control
// handling and by the file transfer.  Constants only.
#ifndef QV_MESSAGE_RIGHTS_H
#define QV_MESSAGE_RIGHTS_H

#include <cstdint>

namespace qv {

// Rights bits; the message-class bits follow from 0x4 upward.
constexpr int32_t kRightAdmin = 0x1;
constexpr int32_t kRightCfgWrite = 0x2;
constexpr int32_t kAllRights = -1;

}  // namespace qv

#endif  // QV_MESSAGE_RIGHTS_H
