// The exported message accessors.  Each reads one field of a view; a null
// message gives an empty text or 0 instead of a crash.
#include "message/frame.h"
#include "qvnode.h"

namespace {
const char* TextOf(const char* field) { return field ? field : ""; }
}  // namespace

extern "C" {

QV_EXPORT const char* QVMsgGetType(const QVMsg* msg) {
  return msg ? TextOf(msg->type) : "";
}

QV_EXPORT const char* QVMsgGetData(const QVMsg* msg) {
  return msg ? TextOf(msg->data) : "";
}

QV_EXPORT int QVMsgGetLength(const QVMsg* msg) { return msg ? msg->length : 0; }

QV_EXPORT unsigned int QVMsgGetSeq(const QVMsg* msg) {
  return msg ? msg->seq : 0;
}

QV_EXPORT const char* QVMsgGetSource(const QVMsg* msg) {
  return msg ? TextOf(msg->source) : "";
}

QV_EXPORT const char* QVMsgGetDesti(const QVMsg* msg) {
  return msg ? TextOf(msg->destination) : "";
}

QV_EXPORT const char* QVMsgGetAuthor(const QVMsg* msg) {
  return msg ? TextOf(msg->author) : "";
}

QV_EXPORT int QVMsgGetServerNumber(const QVMsg* msg) {
  return msg ? msg->server : 0;
}

QV_EXPORT int QVMsgIsFromServer(const QVMsg* msg) {
  return msg && qv::IsFromServer(*msg) ? 1 : 0;
}

}  // extern "C"
