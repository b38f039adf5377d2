/*
 * Checks a parsed command line, then carries out the command through the node library, with
 * results on standard output and failures on standard error. CheckArguments comes first and guards
 * the argument indexes and numbers that the Run functions later use without testing them again;
 * for a send, ReadSendData follows and leaves the data in sendData. Once the session is connected,
 * RunCommand picks the handler, and the value it returns becomes the program's exit code. Commands
 * that wait for an answer give NodeSession::NextMessage a filter and a deadline, while the sends
 * wait in QVFlush. sendData and the static report buffers are shared without a lock, so the calls
 * must stay on one thread.
 */
#include "tools/qvctl/commands.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <random>
#include <thread>

#include "qvnode.h"
#include "tools/qvctl/json_report.h"

namespace qvctl {

namespace {

// More data than any single message can carry (a receiver takes at most
// 32,768 bytes in one datagram): read no further from standard input.
constexpr std::size_t kMaxSendData = 32768;
// Most round trips one ping may ask for.
constexpr long kMaxPings = 100000;
// Most messages a listen may be asked to wait for.
constexpr long kMaxListenCount = 1000000000;

// The deadline that lies `seconds` from now. The time-outs are fractions of a second held in a
// double, and a floating-point duration does not convert implicitly to one with an integer count,
// hence the cast.
Clock::time_point After(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(seconds));
}

void Fail(const std::string& text) {
  std::fprintf(stderr, "qvctl: %s\n", text.c_str());
}

// Joins the arguments from index `from` on with single blanks, so the shell's word limits are
// lost: the arguments T, "echo", "a b" with from = 1 give "echo a b". Gives an empty text when
// `from` is past the end.
std::string JoinArgs(const Invocation& inv, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < inv.args.size(); ++i) {
    if (i > from) text += ' ';
    text += inv.args[i];
  }
  return text;
}

// Positional arguments: between `low` and `high` of them.
bool ArgCount(const Invocation& inv, std::size_t low, std::size_t high,
              std::string* error) {
  if (inv.args.size() >= low && inv.args.size() <= high) return true;
  *error = inv.args.size() < low ? "missing arguments" : "too many arguments";
  *error += "\n" + HelpText(inv.command);
  // RunCommand's caller prints the error with a line feed of its own, so the one that ends the
  // help text is dropped.
  if (!error->empty() && error->back() == '\n') error->pop_back();
  return false;
}

// Uses fwrite with the size because the data may hold zero bytes, at which a "%s" would stop. A
// line feed is added only when the data do not end with one, so empty data print as one empty
// line.
void PrintData(const std::string& data) {
  std::fwrite(data.data(), 1, data.size(), stdout);
  if (data.empty() || data.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The data of a send, read before the node logs in (so that a slow
// standard input does not hold a session open).
std::string sendData;

// Sends the one message that ReadSendData left in sendData. A refused send and a missing
// acknowledgement get different exit codes, so a script can tell "not sent" from "no answer in
// time".
int RunSend(const Invocation& inv) {
  const std::string& dest = inv.args[0];
  const std::string& type = inv.args[1];
  const std::string& data = sendData;
  // The cast cannot overflow: ReadSendData refuses more than kMaxSendData bytes.
  int length = static_cast<int>(data.size());
  int sent =
      inv.Has("urgent")
          ? QVSendUdp(dest.c_str(), type.c_str(), data.data(), length)
          : QVSendMsg(dest.c_str(), type.c_str(),
                      inv.Has("author") ? inv.Last("author").c_str() : nullptr,
                      data.data(), length);
  if (!sent) {
    Fail("not sent: no connected server lists " + dest +
         " (or the message is too long for one datagram)");
    return kExitFailed;
  }
  // The session is closed soon after this returns, so the wait for the acknowledgement has to
  // happen here. QVFlush is given milliseconds: a time-out of 2.5 s becomes 2500.
  if (!QVFlush(static_cast<int>(inv.timeoutSeconds * 1000))) {
    Fail("the servers did not acknowledge the message within the time-out");
    return kExitNoAnswer;
  }
  return kExitDone;
}

// Lines queued before the sender waits for the servers to take them, so
// that a fast standard input does not pile up in the library's queues.
constexpr int kLinesPerFlush = 64;

// send --lines: one message per line of standard input, read after the
// log-in and sent as it comes.
int RunSendLines(const Invocation& inv) {
  const std::string& dest = inv.args[0];
  const std::string& type = inv.args[1];
  // The time-out holds for each flush, not for the whole input, which may run for as long as
  // standard input stays open.
  const int flushMs = static_cast<int>(inv.timeoutSeconds * 1000);
  std::string line;
  long number = 0;
  int queued = 0;
  while (!NodeSession::Interrupted() && std::getline(std::cin, line)) {
    // Counted before blank lines are skipped, so the number in an error text is the line's place
    // in the input and not the count of messages sent.
    ++number;
    // Input with CR LF line ends would otherwise carry the '\r' as data. A line holding nothing
    // but '\r' becomes empty here and is skipped like any blank line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // Tested before the size is cast to int below. The first line that is too long or refused ends
    // the command; later lines are not read.
    if (line.size() > kMaxSendData) {
      Fail("line " + std::to_string(number) +
           " is longer than one message can carry");
      return kExitFailed;
    }
    int length = static_cast<int>(line.size());
    int sent = inv.Has("urgent")
                   ? QVSendUdp(dest.c_str(), type.c_str(), line.data(), length)
                   : QVSendMsg(dest.c_str(), type.c_str(),
                               inv.Has("author") ? inv.Last("author").c_str()
                                                 : nullptr,
                               line.data(), length);
    if (!sent) {
      Fail("line " + std::to_string(number) +
           " not sent: no connected server lists " + dest);
      return kExitFailed;
    }
    // With 130 messages this flushes after the 64th and the 128th, and the flush behind the loop
    // covers the last two.
    if (++queued >= kLinesPerFlush) {
      queued = 0;
      if (!QVFlush(flushMs)) {
        Fail(
            "the servers did not acknowledge the messages within the "
            "time-out");
        return kExitNoAnswer;
      }
    }
  }
  // Also reached after an interrupt, so messages queued since the last full batch still get their
  // wait.
  if (!QVFlush(flushMs)) {
    Fail("the servers did not acknowledge the messages within the time-out");
    return kExitNoAnswer;
  }
  return kExitDone;
}

// Prints matching messages until the count is reached, the session stops giving messages or the
// output fails. Each of these ends is a normal one and returns kExitDone.
int RunListen(const Invocation& inv, NodeSession& session) {
  // Zero stands for no limit. It cannot be confused with a given --count, since CheckArguments has
  // already refused values below 1; that is also why the result of ReadCount is not looked at
  // here.
  long count = 0;
  if (inv.Has("count"))
    ReadCount(inv.Last("count"), 1, kMaxListenCount, &count);
  bool json = inv.json;
  bool withTime = inv.Has("time");
  std::vector<std::string> types;
  if (inv.options.count("type")) types = inv.options.at("type");
  // Several --type options widen the choice: a message passes when its type equals one of them
  // exactly. The lambda refers to `types`, which must therefore outlive the loop below.
  auto accept = [&types](const ShownMessage& m) {
    if (types.empty()) return true;
    for (const std::string& t : types) {
      if (t == m.type) return true;
    }
    return false;
  };
  long shown = 0;
  ShownMessage m;
  // The latest possible time point serves as "no deadline", so a quiet line does not end the
  // listen.
  while ((count == 0 || shown < count) &&
         session.NextMessage(accept, Clock::time_point::max(), &m)) {
    std::string line =
        json ? MessageJson(m, withTime) : MessageLine(m, withTime);
    std::fprintf(stdout, "%s\n", line.c_str());
    // Flushing each line lets a reader behind a pipe see it at once and shows a closed pipe at
    // once. main ignores SIGPIPE, so the failure arrives here as an error and the session can
    // still be closed.
    if (std::fflush(stdout) != 0) break;  // nobody reads any more
    ++shown;
  }
  return kExitDone;
}

// sys and dir: one command, one answer from the target.
int RunCommandMessage(const Invocation& inv, NodeSession& session) {
  std::string target;
  // The full name is needed for more than the sending: the filter below compares it with the
  // source of each incoming message, and a short name would not match there.
  if (!ResolveTarget(inv.args[0], &target)) {
    Fail(inv.args[0] + " is not present on any connected server");
    return kExitFailed;
  }
  std::string text = JoinArgs(inv, 1);
  const char* type = inv.command == "sys" ? "sys" : "dir";
  if (!QVSendMsg(target.c_str(), type, nullptr, text.data(),
                 static_cast<int>(text.size()))) {
    Fail("not sent: no connected server lists " + target);
    return kExitFailed;
  }
  // The type of the answer need not be that of the command: "synfo" and "dir" are both accepted
  // for either. The source alone ties the answer to this target.
  auto answer = [&target](const ShownMessage& m) {
    return m.source == target && (m.type == "synfo" || m.type == "dir");
  };
  ShownMessage m;
  if (!session.NextMessage(answer, After(inv.timeoutSeconds), &m)) {
    // NextMessage returns false for an interrupt as well as for a passed deadline, so the flag
    // decides which text and which exit code apply.
    Fail(NodeSession::Interrupted()
             ? "interrupted"
             : "no answer from " + target + " within the time-out");
    return NodeSession::Interrupted() ? kExitFailed : kExitNoAnswer;
  }
  if (inv.json) {
    PrintData(AnswerJson(target, type, text, m.data));
  } else {
    PrintData(m.data);
  }
  // A leading '?' marks an answer that reports failure. It is printed like any other, and only the
  // exit code differs; AnswerJson applies the same test for its "ok" field.
  return !m.data.empty() && m.data[0] == '?' ? kExitFailed : kExitDone;
}

// Sends numbered echo commands one after the other, never two at once, and measures each round
// trip. Returns kExitNoAnswer when nothing came back, kExitFailed when some rounds were lost and
// kExitDone when none were.
int RunPing(const Invocation& inv, NodeSession& session) {
  const std::string& server = inv.args[0];
  long count = 4;
  if (inv.Has("count")) ReadCount(inv.Last("count"), 1, kMaxPings, &count);
  double interval = 1;
  if (inv.Has("interval")) ReadSeconds(inv.Last("interval"), 3600, &interval);
  // A token of this run, so that answers to another program's echo (or to
  // an earlier, late round) are not taken for ours.
  std::random_device random;
  // The remainder keeps the token short, 0 to 999999. With the round number added it reads, for
  // instance, qvctl-48291-3.
  std::string run = std::to_string(random() % 1000000);
  std::vector<double> times;
  long sent = 0;
  for (long i = 1; i <= count && !NodeSession::Interrupted(); ++i) {
    if (i > 1) {
      // The interval starts when the previous round has ended, not when it was sent: with an
      // interval of 1 s and an answer after 20 ms, the sends are about 1.02 s apart. Sleeping in
      // steps of 10 ms keeps the wait open to an interrupt.
      Clock::time_point next = After(interval);
      while (Clock::now() < next && !NodeSession::Interrupted()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (NodeSession::Interrupted()) break;
    }
    std::string token = "qvctl-" + run + "-" + std::to_string(i);
    std::string text = "echo " + token;
    // Taken before the send, so the measured time includes handing the message to the library. The
    // round is counted as sent even when the library refuses it, which makes a refused round count
    // as lost in the summary.
    Clock::time_point start = Clock::now();
    ++sent;
    if (!QVSendMsg(server.c_str(), "_Net", nullptr, text.data(),
                   static_cast<int>(text.size()))) {
      if (inv.json) {
        std::printf("{\"seq\":%ld,\"answered\":false,\"sent\":false}\n", i);
      } else {
        std::printf("not sent to %s: seq=%ld\n", server.c_str(), i);
      }
      continue;
    }
    // The server's answer is the token without the word "echo". Comparing the whole token keeps a
    // late answer to round 2 from being timed as the answer to round 3.
    auto answer = [&](const ShownMessage& m) {
      return m.source == server && m.type == "synfo" && m.data == token;
    };
    ShownMessage m;
    if (session.NextMessage(answer, After(inv.timeoutSeconds), &m)) {
      double ms =
          std::chrono::duration<double, std::milli>(Clock::now() - start)
              .count();
      times.push_back(ms);
      if (inv.json) {
        std::printf("{\"seq\":%ld,\"answered\":true,\"time_ms\":%.3f}\n", i,
                    ms);
      } else if (!inv.quiet) {
        std::printf("echo from %s seq=%ld time=%.1f ms\n", server.c_str(), i,
                    ms);
      }
    } else if (!NodeSession::Interrupted()) {
      if (inv.json) {
        std::printf("{\"seq\":%ld,\"answered\":false,\"sent\":true}\n", i);
      } else if (!inv.quiet) {
        std::printf("no answer from %s seq=%ld within %g s\n", server.c_str(),
                    i, inv.timeoutSeconds);
      }
    }
    std::fflush(stdout);
  }
  // Whole-number division cuts the percentage down: 1 lost of 3 gives 33. `sent` is still 0 when
  // an interrupt came before the first round, hence the test before each division.
  long lost = sent - static_cast<long>(times.size());
  // The JSON summary is one more object after those of the rounds; it has "target" where they have
  // "seq". The min, median and max fields are left out when there is no time to take them from.
  if (inv.json) {
    RoundTrips r = Summarise(times);
    std::printf(
        "{\"target\":%s,\"sent\":%ld,\"answered\":%zu,\"lost_percent\":%ld",
        JsonString(server).c_str(), sent, times.size(),
        sent ? lost * 100 / sent : 0);
    if (!times.empty()) {
      std::printf(",\"min_ms\":%.3f,\"median_ms\":%.3f,\"max_ms\":%.3f", r.min,
                  r.median, r.max);
    }
    std::printf("}\n");
    std::fflush(stdout);
    if (times.empty()) return kExitNoAnswer;
    return lost ? kExitFailed : kExitDone;
  }
  std::printf("--- %s echo ---\n%ld sent, %zu answered, %ld%% lost\n",
              server.c_str(), sent, times.size(), sent ? lost * 100 / sent : 0);
  if (!times.empty()) {
    RoundTrips r = Summarise(times);
    std::printf("round trip min/median/max = %.1f/%.1f/%.1f ms\n", r.min,
                r.median, r.max);
  }
  std::fflush(stdout);
  if (times.empty()) return kExitNoAnswer;
  return lost ? kExitFailed : kExitDone;
}

}  // namespace

// An empty target is refused first because back() needs at least one character. `resolved` is
// written only on success.
bool ResolveTarget(const std::string& target, std::string* resolved) {
  if (target.empty()) return false;
  if (target.back() == ':') {
    *resolved = target;
    return true;
  }
  // Static, so the report-sized buffer stays off the stack; the name is copied out before the next
  // call can overwrite it.
  static char name[QV_REPORT_SIZE];
  if (QVGetFullName(name, target.c_str()) <= 0) return false;
  *resolved = name;
  return true;
}

// The numbers parsed here are thrown away and the Run functions parse them again, so the limits in
// both places must stay the same. `error` is written only when the result is false.
bool CheckArguments(const Invocation& inv, std::string* error) {
  const std::string& c = inv.command;
  long count = 0;
  double seconds = 0;
  if (c == "status" || c == "who" || c == "list" || c == "diff" ||
      c == "check") {
    return ArgCount(inv, 0, 0, error);
  }
  if (c == "send") {
    // DEST and TYPE are required; the third argument is the TEXT, and without it the data come
    // from standard input.
    if (!ArgCount(inv, 2, 3, error)) return false;
    if (inv.Has("urgent") && inv.Has("author")) {
      *error = "--urgent sends no author";
      return false;
    }
    if (inv.Has("lines") && inv.args.size() > 2) {
      *error = "--lines reads the data from standard input: give no TEXT";
      return false;
    }
    return true;
  }
  if (c == "listen") {
    if (!ArgCount(inv, 0, 0, error)) return false;
    if (inv.Has("count") &&
        !ReadCount(inv.Last("count"), 1, kMaxListenCount, &count)) {
      *error = "bad --count: " + inv.Last("count");
      return false;
    }
    return true;
  }
  if (c == "sys" || c == "dir") {
    // The largest size_t means no upper limit: all words after the target are joined into one
    // command text. At least one such word is required.
    return ArgCount(inv, 2, static_cast<std::size_t>(-1), error);
  }
  if (c == "get" || c == "put") return ArgCount(inv, 3, 3, error);
  if (c == "ping") {
    if (!ArgCount(inv, 1, 1, error)) return false;
    // The size test refuses a lone ":", which ends with the colon but names no server.
    if (inv.args[0].size() < 2 || inv.args[0].back() != ':') {
      *error = "ping takes a netserver's name followed by ':' (plant1:)";
      return false;
    }
    if (inv.Has("count") &&
        !ReadCount(inv.Last("count"), 1, kMaxPings, &count)) {
      *error = "bad --count: " + inv.Last("count");
      return false;
    }
    if (inv.Has("interval") &&
        !ReadSeconds(inv.Last("interval"), 3600, &seconds)) {
      *error = "bad --interval: " + inv.Last("interval");
      return false;
    }
    return true;
  }
  *error = "unknown command " + c;
  return false;
}

// An unknown command leaves n at 0 and gives an empty text, the same as a library call that
// returns nothing; RunCommand takes empty as failure.
std::string ReportText(const Invocation& inv) {
  static char report[QV_REPORT_SIZE];
  const std::string& c = inv.command;
  int n = 0;
  if (c == "status") n = QVServers(report);
  if (c == "who") n = QVWho(report, inv.Has("full") ? 1 : 0);
  if (c == "list") n = QVList(report);
  if (c == "diff") n = QVDiff(report);
  if (c == "check") n = QVCrossCheck(report);
  // The library ends each login of a presence line with a blank.
  return n > 0 ? TrimLineEnds(std::string(report, n)) : "";
}

bool ReadSendData(const Invocation& inv, std::string* error) {
  sendData.clear();
  if (inv.Has("lines")) return true;  // read line by line once logged in
  if (inv.args.size() > 2) {
    sendData = inv.args[2];
  } else {
    std::istreambuf_iterator<char> it(std::cin), end;
    // Reads at most one byte beyond the limit: 32,769 bytes are enough to know that the data are
    // too long, and an endless input still ends. The stream buffer iterator skips no white space,
    // so blanks and line feeds are sent as they came.
    for (; it != end && sendData.size() <= kMaxSendData; ++it) {
      sendData += *it;
    }
  }
  if (sendData.empty()) {
    *error = "nothing to send: the message data are empty";
    return false;
  }
  if (sendData.size() > kMaxSendData) {
    *error = "the message data are longer than one message can carry";
    return false;
  }
  return true;
}

// The caller must have run CheckArguments, and ReadSendData for a send, since the handlers index
// inv.args directly. The sends take no session because they use the library's own calls and wait
// for no message.
int RunCommand(const Invocation& inv, NodeSession& session) {
  const std::string& c = inv.command;
  if (c == "status" || c == "who" || c == "list" || c == "diff" ||
      c == "check") {
    std::string text = ReportText(inv);
    if (text.empty()) {
      Fail("the library gave no report");
      return kExitFailed;
    }
    PrintData(inv.json ? ReportJson(c, inv.Has("full"), text) : text);
    return kExitDone;
  }
  if (c == "send") return inv.Has("lines") ? RunSendLines(inv) : RunSend(inv);
  if (c == "listen") return RunListen(inv, session);
  if (c == "sys" || c == "dir") return RunCommandMessage(inv, session);
  if (c == "get" || c == "put") return RunTransfer(inv, session);
  if (c == "ping") return RunPing(inv, session);
  Fail("unknown command " + c);
  return kExitUsage;
}

}  // namespace qvctl
