/*
 * Holds the one LocalServices table, zero-initialized so its pointers start null.
 */
#include "node/local_services.h"

namespace qv {

LocalServices& NodeLocalServices() {
  static LocalServices services = {};
  return services;
}

}  // namespace qv
