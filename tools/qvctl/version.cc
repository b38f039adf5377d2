// qvctl --version: its own version, and the version, soname and place of the
// shared library it has loaded, read from the library file itself (so a
// qvctl run against another installed library tells that one's), and the
// protocol's version text.
#include <dlfcn.h>
#include <elf.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "qvnode.h"
#include "tools/qvctl/commands.h"
#include "tools/qvctl/text_format.h"

namespace qvctl {

namespace {

// The version text a node and a netserver exchange when a session begins.
constexpr char kProtocolVersion[] = "0.47 Oct 14 2013 15:09:26";
// The library's file name up to its version.
constexpr char kLibraryStem[] = "libqvnode.so.";

// The DT_SONAME of a 64-bit ELF file, or "" when it has none or the file
// cannot be read as one.
std::string SonameOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  auto fits = [&file](std::size_t at, std::size_t size) {
    return at <= file.size() && size <= file.size() - at;
  };
  Elf64_Ehdr header;
  if (!fits(0, sizeof header)) return "";
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr)) {
    return "";
  }
  auto section = [&](std::size_t i, Elf64_Shdr* out) {
    std::size_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
    if (i >= header.e_shnum || !fits(at, sizeof *out)) return false;
    std::memcpy(out, file.data() + at, sizeof *out);
    return true;
  };
  Elf64_Shdr dynamic, strings;
  for (std::size_t i = 0; section(i, &dynamic); ++i) {
    if (dynamic.sh_type != SHT_DYNAMIC) continue;
    if (!section(dynamic.sh_link, &strings) ||
        !fits(dynamic.sh_offset, dynamic.sh_size)) {
      return "";
    }
    for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size;
         at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      std::memcpy(&entry, file.data() + dynamic.sh_offset + at, sizeof entry);
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag != DT_SONAME) continue;
      std::size_t name = strings.sh_offset + entry.d_un.d_val;
      if (!fits(name, 1)) return "";
      return std::string(file.c_str() + name,
                         strnlen(file.c_str() + name, file.size() - name));
    }
  }
  return "";
}

}  // namespace

LibraryVersion LoadedLibrary() {
  LibraryVersion v;
  v.protocol = kProtocolVersion;
  Dl_info info;
  void* symbol = reinterpret_cast<void*>(&QVStart);
  if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return v;
  char real[PATH_MAX];
  v.path = realpath(info.dli_fname, real) ? real : info.dli_fname;
  v.soname = SonameOf(v.path);
  std::size_t stem = v.path.rfind(kLibraryStem);
  if (stem != std::string::npos) {
    v.version = v.path.substr(stem + sizeof kLibraryStem - 1);
  }
  return v;
}

std::string VersionText(bool json) {
  LibraryVersion v = LoadedLibrary();
  std::string unknown = "unknown";
  if (json) {
    return "{\"qvctl\":" + JsonString(QVCTL_VERSION) +
           ",\"library\":{\"version\":" + JsonString(v.version) +
           ",\"soname\":" + JsonString(v.soname) +
           ",\"path\":" + JsonString(v.path) +
           "},\"protocol\":" + JsonString(v.protocol) + "}\n";
  }
  return std::string("qvctl ") + QVCTL_VERSION + "\nlibrary " +
         (v.version.empty() ? unknown : v.version) + " (soname " +
         (v.soname.empty() ? unknown : v.soname) + ", " +
         (v.path.empty() ? unknown : v.path) + ")\nprotocol version text " +
         v.protocol + "\n";
}

}  // namespace qvctl
