#include "netserver/abonent.h"

namespace qv {

Abonent* Registry::Find(const char* login) const {
  if (login == nullptr) return nullptr;
  for (Abonent* r = head; r != nullptr; r = r->next)
    if (r->login == login && r->login != kDeletedLogin) return r;
  return nullptr;
}

void Registry::Append(Abonent* record) {
  record->next = nullptr;
  if (head == nullptr)
    head = record;
  else
    tail->next = record;
  tail = record;
}

void Registry::DeleteAll() {
  Abonent* r = head;
  while (r != nullptr) {
    Abonent* next = r->next;
    // Links and queues own their blocks but free them only when told.
    r->outQueue.Clear();
    r->link.Close();
    delete r;
    r = next;
  }
  head = tail = nullptr;
}

}  // namespace qv
