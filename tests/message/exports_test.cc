// The message accessors as a program sees them: looked up by name in the
// shared library and called on a parsed view.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/frame.h"

namespace qv {
namespace {

TEST(MessageExportsTest, AccessorsAreExportedByTheSharedLibrary) {
  void* library = dlopen(QV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) GTEST_SKIP() << "library not built: " << dlerror();

  char head[kHeadBufferSize];
  int n = QVMsgBuild(head, 0, "op2", "_Net", "ctl", "boss", 12, 3);
  std::string frame = std::string(head, n) + "abc";
  std::vector<char> buffer(frame.begin(), frame.end());
  buffer.push_back(0);
  QVMsg view{};
  view.server = 2;
  ASSERT_NE(QVMsgParse(&view, buffer.data(), frame.size(), true), nullptr);

  using Text = const char* (*)(const QVMsg*);
  using Int = int (*)(const QVMsg*);
  using Unsigned = unsigned (*)(const QVMsg*);
  struct TextCase {
    const char* name;
    const char* expected;
  } texts[] = {{"QVMsgGetType", "ctl"},
               {"QVMsgGetData", "abc"},
               {"QVMsgGetSource", "_Net"},
               {"QVMsgGetDesti", "op2"},
               {"QVMsgGetAuthor", "boss"}};
  for (const TextCase& k : texts) {
    auto get = reinterpret_cast<Text>(dlsym(library, k.name));
    ASSERT_NE(get, nullptr) << k.name << " is not exported";
    EXPECT_STREQ(get(&view), k.expected) << k.name;
    EXPECT_STREQ(get(nullptr), "") << k.name;
  }
  struct IntCase {
    const char* name;
    int expected;
  } ints[] = {{"QVMsgGetLength", 3},
              {"QVMsgGetServerNumber", 2},
              {"QVMsgIsFromServer", 1}};
  for (const IntCase& k : ints) {
    auto get = reinterpret_cast<Int>(dlsym(library, k.name));
    ASSERT_NE(get, nullptr) << k.name << " is not exported";
    EXPECT_EQ(get(&view), k.expected) << k.name;
    EXPECT_EQ(get(nullptr), 0) << k.name;
  }
  auto seq = reinterpret_cast<Unsigned>(dlsym(library, "QVMsgGetSeq"));
  ASSERT_NE(seq, nullptr) << "QVMsgGetSeq is not exported";
  EXPECT_EQ(seq(&view), 12u);
  // The library stays loaded: it is made to live as long as the process
  // (its server slots are never freed), as it does in every program.
}

}  // namespace
}  // namespace qv
