// What the scripted node program (scripted_node.c) wrote, read back: its
// messages, whose data may hold line feeds, and its other lines.
#ifndef QV_TESTS_SUPPORT_NODE_OUTPUT_H
#define QV_TESTS_SUPPORT_NODE_OUTPUT_H

#include <string>
#include <utility>
#include <vector>

namespace qv::test {

// One "M" record.
struct NodeMessage {
  std::string type, source, destination, author, data;
};

// One "F" line: a transfer notice.
struct TransferNotice {
  std::string id, server, source, text;
};

class NodeOutput {
 public:
  explicit NodeOutput(const std::string& output);

  const std::vector<NodeMessage>& messages() const& { return messages_; }
  std::vector<NodeMessage> messages() && { return std::move(messages_); }
  // The lines other than messages, in order, without their line feeds.
  const std::vector<std::string>& lines() const& { return lines_; }
  std::vector<std::string> lines() && { return std::move(lines_); }
  // Those of them that start with `prefix`.
  std::vector<std::string> Lines(const std::string& prefix) const;
  // The notices of the transfer `id` ("" for every transfer), in order.
  std::vector<TransferNotice> Notices(const std::string& id = "") const;

 private:
  std::vector<NodeMessage> messages_;
  std::vector<std::string> lines_;
};

}  // namespace qv::test

#endif  // QV_TESTS_SUPPORT_NODE_OUTPUT_H
