#include "netserver/abonent.h"

namespace qv {

Abonent* Registry::Find(const char* login) const {
  if (login == nullptr) return nullptr;
  auto found = byLogin_.find(login);
  return found == byLogin_.end() ? nullptr : found->second;
}

void Registry::Append(Abonent* record) {
  // The first record of a login keeps it; "--del" is never indexed.
  if (record->login != kDeletedLogin) byLogin_.emplace(record->login, record);
  record->next = nullptr;
  if (head == nullptr)
    head = record;
  else
    tail->next = record;
  tail = record;
}

void Registry::Retire(Abonent* record) {
  auto found = byLogin_.find(record->login);
  if (found != byLogin_.end() && found->second == record) byLogin_.erase(found);
  record->login = kDeletedLogin;
}

void Registry::DeleteAll() {
  byLogin_.clear();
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
