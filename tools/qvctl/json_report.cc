/*
 * Turns the plain texts of reports and answers into JSON by splitting them into lines and words
 * and appending to a string. ReportJson picks the reading by the command's name; AnswerJson picks
 * it by the first line of the answer and keeps the raw text beside the parsed fields. Both take
 * the body of a list from ListLines and hand its lines to helpers that read words by position.
 * Lines with too few words are skipped or give fewer fields, and a number that does not parse is
 * kept as a string, so an unexpected text still yields an object. No state is kept between calls.
 */
#include "tools/qvctl/json_report.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "tools/qvctl/text_format.h"

namespace qvctl {

namespace {

// Splits at any run of white space, so columns padded with several blanks give no empty words and
// the positions used by the callers hold.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// A line feed at the end adds no empty last line, but empty lines in between are kept: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A text shorter than `head` compares as different, so no length test is needed first.
bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// A whole number as a JSON number, or the text as a JSON string when it is
// not one (so nothing of the answer is lost).
std::string Number(const std::string& text) {
  // Up to 18 digits always fit in a long long, whose largest value has 19. Signs, blanks and an
  // empty text fail the test and go out as strings. The round trip through strtoll also drops
  // leading zeros, which JSON does not allow: "007" becomes 7.
  bool digits = !text.empty() && text.size() < 19;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  return digits ? std::to_string(std::strtoll(text.c_str(), nullptr, 10))
                : JsonString(text);
}

// Starting at `from` lets callers pass a whole line's words and leave out its leading fields. When
// nothing is left the result is "[]".
std::string StringArray(const std::vector<std::string>& items,
                        std::size_t from = 0) {
  std::string out = "[";
  for (std::size_t i = from; i < items.size(); ++i) {
    if (i > from) out += ',';
    out += JsonString(items[i]);
  }
  return out + "]";
}

// "address:port" split at its last ':'.
void AddressPort(const std::string& text, std::string* address,
                 std::string* port) {
  // The last colon is used so that colons inside the address stay with it. Without a colon, the
  // whole text is the address and the port is empty, which Number then writes as an empty string.
  std::size_t colon = text.rfind(':');
  *address = text.substr(0, colon);
  *port = colon == std::string::npos ? "" : text.substr(colon + 1);
}

// The lines of a list answer between its head line and ":.", without
// their ": " (or ":") at the front.
std::vector<std::string> ListLines(const std::vector<std::string>& lines) {
  // Starts at 1 to pass over the head line. If the end mark is absent, all remaining lines are
  // taken. A line that is just ":" becomes an empty one and is kept; the callers that read words
  // decide about it.
  std::vector<std::string> out;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i] == ":.") break;
    std::string line = lines[i];
    if (StartsWith(line, ": ")) {
      line.erase(0, 2);
    } else if (StartsWith(line, ":")) {
      line.erase(0, 1);
    }
    out.push_back(line);
  }
  return out;
}

// One status line "N. NAME STATE ADDR:PORT [DATE TIME IN/OUT [CHECKSUM]]".
std::string ServerJson(const std::string& line) {
  std::vector<std::string> w = Words(line);
  std::string number = w.empty() ? "" : w[0];
  if (!number.empty() && number.back() == '.') number.pop_back();
  std::string out = "{\"number\":" + Number(number);
  if (w.size() > 1) out += ",\"name\":" + JsonString(w[1]);
  if (w.size() > 2) out += ",\"state\":" + JsonString(w[2]);
  if (w.size() > 3) {
    std::string address, port;
    AddressPort(w[3], &address, &port);
    out += ",\"address\":" + JsonString(address) + ",\"port\":" + Number(port);
  }
  if (w.size() > 5) {
    out += ",\"login_time\":" + JsonString(IsoFromLocalText(w[4], w[5]));
  }
  if (w.size() > 6) {
    // "120/3400" gives 120 in and 3400 out. Without a slash, the whole word counts as bytes in and
    // bytes out becomes an empty string.
    std::size_t slash = w[6].find('/');
    out += ",\"bytes_in\":" + Number(w[6].substr(0, slash));
    out += ",\"bytes_out\":" +
           Number(slash == std::string::npos ? "" : w[6].substr(slash + 1));
  }
  out += ",\"checksum\":" + JsonString(w.size() > 7 ? w[7] : "");
  return out + "}";
}

std::string ServersArray(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (const std::string& line : lines) {
    // A length above 1 means that something already follows the opening bracket, so a comma is
    // due.
    if (out.size() > 1) out += ',';
    out += ServerJson(line);
  }
  return out + "]";
}

// "key=value" words after `from` as a JSON object of numbers.
std::string Counters(const std::vector<std::string>& w, std::size_t from,
                     std::size_t to) {
  std::string out = "{";
  // Reads the words from `from` up to but not including `to`, and no further than the line goes.
  // Words without '=' are passed over without leaving a stray comma.
  for (std::size_t i = from; i < to && i < w.size(); ++i) {
    std::size_t eq = w[i].find('=');
    if (eq == std::string::npos) continue;
    if (out.size() > 1) out += ',';
    out += JsonString(w[i].substr(0, eq)) + ":" + Number(w[i].substr(eq + 1));
  }
  return out + "}";
}

// ": LOGIN QUEUED s: all=.. rp=.. ac=.. psh=.. ,r: all=.. rp=.. ac=.. hol=.."
std::string AstatNodes(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (const std::string& line : lines) {
    std::vector<std::string> w = Words(line);
    if (w.size() < 2) continue;
    // Finds the word that parts the sent counters from the received ones. For "n1 3 s: all=5 rp=1
    // ,r: all=7", r is 5: words 3 and 4 are sent, word 6 is received. When the mark is missing, r
    // is the word count and "received" becomes an empty object.
    std::size_t r = 2;
    while (r < w.size() && w[r] != ",r:") ++r;
    if (out.size() > 1) out += ',';
    out += "{\"login\":" + JsonString(w[0]) + ",\"queued\":" + Number(w[1]) +
           ",\"sent\":" + Counters(w, 3, r) +
           ",\"received\":" + Counters(w, r + 1, w.size()) + "}";
  }
  return out + "]";
}

// ": LOGIN CONNECT|CLOSED ADDR:PORT DATE TIME RIGHTS(hex)"
std::string AbonsNodes(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (const std::string& line : lines) {
    std::vector<std::string> w = Words(line);
    if (w.size() < 6) continue;
    std::string address, port;
    AddressPort(w[2], &address, &port);
    if (out.size() > 1) out += ',';
    // The rights stay a string because they are hexadecimal: Number would write "10" as decimal
    // ten and cut leading zeros.
    out += "{\"login\":" + JsonString(w[0]) + ",\"state\":" + JsonString(w[1]) +
           ",\"address\":" + JsonString(address) + ",\"port\":" + Number(port) +
           ",\"login_time\":" + JsonString(IsoFromLocalText(w[3], w[4])) +
           ",\"rights\":" + JsonString(w[5]) + "}";
  }
  return out + "]";
}

// "Ok Ls FOLDER\n" then "NAME SIZE DATE TIME MARK" per entry (names may
// hold blanks: the last four words are the fixed ones).
std::string LsFields(const std::vector<std::string>& lines) {
  std::string folder = lines.empty() ? "" : lines[0].substr(6);
  std::string out = "\"folder\":" + JsonString(folder) + ",\"entries\":[";
  bool first = true;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> w = Words(lines[i]);
    if (w.size() < 5) continue;
    std::size_t n = w.size();
    // Finds where the name ends by searching from the right for the size and date together, so
    // blanks within the name survive as they are. In "my file.txt 120 dd.mm.yyyy hh:mm:ss -" the
    // six words make w[n - 4] "120", the match is at 11, and the name is "my file.txt".
    std::size_t cut = lines[i].rfind(" " + w[n - 4] + " " + w[n - 3]);
    if (!first) out += ',';
    first = false;
    out += "{\"name\":" + JsonString(lines[i].substr(0, cut)) +
           ",\"size\":" + Number(w[n - 4]) +
           ",\"time\":" + JsonString(IsoFromLocalText(w[n - 3], w[n - 2])) +
           ",\"directory\":" + (w[n - 1] == "/" ? "true" : "false") + "}";
  }
  return out + "]";
}

}  // namespace

std::string IsoFromLocalText(const std::string& date, const std::string& time) {
  // Tests the lengths and the separators, not the digits. This is enough for the substr calls
  // below to stay within the text; the values themselves are passed on unchecked.
  bool shaped = date.size() == 10 && date[2] == '.' && date[5] == '.' &&
                time.size() == 8 && time[2] == ':' && time[5] == ':';
  if (!shaped) return date + " " + time;
  // Puts the pieces at 6, 3 and 0 in the order year, month, day. No zone is added, since the text
  // is local time and does not say which zone.
  return date.substr(6, 4) + "-" + date.substr(3, 2) + "-" + date.substr(0, 2) +
         "T" + time;
}

// A command that matches none of the branches gives an object with "report" alone.
std::string ReportJson(const std::string& command, bool full,
                       const std::string& text) {
  std::vector<std::string> lines = SplitLines(text);
  std::string out = "{\"report\":" + JsonString(command);
  if (command == "status") {
    out += ",\"servers\":" + ServersArray(ListLines(lines));
  } else if (command == "who") {
    out += std::string(",\"full\":") + (full ? "true" : "false") +
           ",\"servers\":[";
    bool first = true;
    // "1.   plant1: a b" splits into "1.", "plant1:", "a" and "b"; the dot and the colon are cut
    // off and the nodes start at word 2. A server without nodes is still listed, with an empty
    // array.
    for (const std::string& line : ListLines(lines)) {
      // "N.   NAME: node node ..."
      std::vector<std::string> w = Words(line);
      if (w.size() < 2) continue;
      std::string number = w[0], name = w[1];
      if (!number.empty() && number.back() == '.') number.pop_back();
      if (!name.empty() && name.back() == ':') name.pop_back();
      if (!first) out += ',';
      first = false;
      out += "{\"number\":" + Number(number) + ",\"name\":" + JsonString(name) +
             ",\"nodes\":" + StringArray(w, 2) + "}";
    }
    out += "]";
  } else if (command == "list") {
    // Splits the whole text rather than its lines, so it does not matter whether the logins stand
    // on one line or several.
    std::vector<std::string> w = Words(text);
    out += ",\"logins\":" + StringArray(w, 2);  // after "Ok list:"
  } else if (command == "diff") {
    out += ",\"servers\":[";
    bool first = true;
    // Word 0 is the server and the rest are the logins it lacks. A server that lacks none stays in
    // the result with an empty "missing" array.
    for (const std::string& line : ListLines(lines)) {
      std::vector<std::string> w = Words(line);
      if (w.empty()) continue;
      std::string name = w[0];
      if (!name.empty() && name.back() == ':') name.pop_back();
      if (!first) out += ',';
      first = false;
      out += "{\"name\":" + JsonString(name) +
             ",\"missing\":" + StringArray(w, 1) + "}";
    }
    out += "]";
  } else if (command == "check") {
    out += ",\"pairs\":[";
    bool first = true;
    for (const std::string& line : ListLines(lines)) {
      std::vector<std::string> w = Words(line);
      if (w.size() < 2) continue;
      if (!first) out += ',';
      first = false;
      out += StringArray({w[0], w[1]});
    }
    out += "]";
  }
  return out + "}";
}

// The five common fields are written whatever the answer looks like, so a reader can fall back on
// "answer" when the text has no known form. An empty answer counts as ok, as it does for the exit
// code in RunCommandMessage.
std::string AnswerJson(const std::string& target, const std::string& type,
                       const std::string& command, const std::string& text) {
  std::string out = "{\"target\":" + JsonString(target) +
                    ",\"type\":" + JsonString(type) +
                    ",\"command\":" + JsonString(command) +
                    ",\"ok\":" + (StartsWith(text, "?") ? "false" : "true") +
                    ",\"answer\":" + JsonString(text);
  std::vector<std::string> lines = SplitLines(text);
  std::vector<std::string> head =
      lines.empty() ? std::vector<std::string>{} : Words(lines[0]);
  // The head must be exactly three words, "Ok", the title and a colon standing alone. With the
  // colon attached to the title there are two words, and the answer is not read as a list.
  bool list = head.size() == 3 && head[0] == "Ok" && head[2] == ":";
  if (list) {
    std::vector<std::string> body = ListLines(lines);
    out +=
        ",\"title\":" + JsonString(head[1]) + ",\"lines\":" + StringArray(body);
    // The parsed fields come in addition to "lines", so a list with another title still gives its
    // lines.
    if (head[1] == "astat") out += ",\"nodes\":" + AstatNodes(body);
    if (head[1] == "abons") out += ",\"nodes\":" + AbonsNodes(body);
    if (head[1] == "servers") out += ",\"servers\":" + ServersArray(body);
  } else if (head.size() >= 2 && head[0] == "Ok" && head[1] == "Ls") {
    out += "," + LsFields(lines);
  }
  return out + "}";
}

}  // namespace qvctl
