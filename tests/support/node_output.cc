/*
 * Reads a captured output in one forward pass and sorts it into message records and plain lines.
 * The constructor tries a record at each line start and falls back to storing the line when a
 * header field is missing. Lines picks stored lines by prefix, and Notices builds on it to split
 * the "F " lines into words.
 */
#include "tests/support/node_output.h"

#include <cstdlib>
#include <sstream>

namespace qv::test {

namespace {

// Takes the text up to the next '|' at `at`; false when there is none
// before the end of the line.
bool Field(const std::string& text, std::size_t& at, std::string* field) {
  const std::size_t bar = text.find('|', at);
  const std::size_t end = text.find('\n', at);
  // A bar beyond the line feed belongs to a later line, so a short header is refused instead of
  // swallowing what follows.
  if (bar == std::string::npos || (end != std::string::npos && end < bar))
    return false;
  *field = text.substr(at, bar - at);
  at = bar + 1;
  return true;
}

}  // namespace

NodeOutput::NodeOutput(const std::string& output) {
  std::size_t at = 0;
  while (at < output.size()) {
    if (output.compare(at, 2, "M ") == 0) {
      // "M type|source|destination|author|length|" and length bytes.
      NodeMessage m;
      std::string length;
      std::size_t next = at + 2;
      if (Field(output, next, &m.type) && Field(output, next, &m.source) &&
          Field(output, next, &m.destination) &&
          Field(output, next, &m.author) && Field(output, next, &length)) {
        const std::size_t size = std::strtoul(length.c_str(), nullptr, 10);
        m.data = output.substr(next, size);
        messages_.push_back(m);
        // The data is taken by length, so line feeds inside it split nothing. One further byte is
        // skipped: with next at 20 and size 3, reading goes on at 24.
        at = next + size + 1;
        continue;
      }
    }
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    lines_.push_back(output.substr(at, end - at));
    at = end + 1;
  }
}

std::vector<std::string> NodeOutput::Lines(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& line : lines_)
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

std::vector<TransferNotice> NodeOutput::Notices(const std::string& id) const {
  std::vector<TransferNotice> found;
  for (const std::string& line : Lines("F ")) {
    std::istringstream words(line.substr(2));
    TransferNotice n;
    words >> n.id >> n.server >> n.source;
    std::getline(words, n.text);
    // The word reads stop before the blank that follows the source, so getline hands it over as
    // part of the text.
    if (!n.text.empty() && n.text[0] == ' ') n.text.erase(0, 1);
    if (id.empty() || n.id == id) found.push_back(n);
  }
  return found;
}

}  // namespace qv::test
