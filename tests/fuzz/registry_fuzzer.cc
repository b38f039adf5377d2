// The registry reader on any XML, read twice over a registry already
// loaded: new records, changed ones and logins that left the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/registry.h"
#include "netserver/server_state.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

const char kBase[] =
    "<?xml version=\"1.0\"?>\n<NodeConfig>\n"
    "<Arm login=\"op1\" pass=\"o1\" admin=\"true\" ctl=\"rw\" mask=\"m1\"/>\n"
    "<Abonent login=\"pump3\" pass=\"p3\" IP=\"10.0.0.1/24\"/>\n"
    "<Group if=\"1\"><Cfg login=\"cfg1\" pass=\"c1\" ctl=\"r\"/></Group>\n"
    "</NodeConfig>\n";

bool Write(const std::string& path, const void* bytes, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fwrite(bytes, 1, size, f);
  std::fclose(f);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  stderr = std::fopen("/dev/null", "w");  // the reader's XML complaints
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string base = qv::fuzz::ScratchFolder() + "/base.xml";
  const std::string path = qv::fuzz::ScratchFolder() + "/fuzz.xml";
  qv::ResetNetServerForTests();
  if (!Write(base, kBase, sizeof kBase - 1) || !Write(path, data, size))
    return 0;
  qv::ReadRegistryFile(base.c_str());
  qv::ReadRegistryFile(path.c_str());
  qv::ReadRegistryFile(path.c_str());
  qv::ReadRegistryFile(base.c_str());
  qv::ResetNetServerForTests();
  return 0;
}
