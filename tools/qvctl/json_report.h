// qvctl's reports and answers as JSON: the texts the library and the
// servers give (status, who, list, diff, check; the answers to "sys" and
// "dir") read into one JSON object each, on one line without a line feed.
// Pure functions of their arguments; any thread.
#ifndef QVCTL_JSON_REPORT_H
#define QVCTL_JSON_REPORT_H

#include <string>

namespace qvctl {

// A report of the library: `command` is status, who, list, diff or check,
// `text` what the library wrote.  Every object has "report" (the command)
// and the fields of that report:
//   status  "servers": [{number, name, state, address, port, login_time,
//                        bytes_in, bytes_out, checksum}]
//   who     "full": bool, "servers": [{number, name, nodes: [names]}]
//   list    "logins": [names]
//   diff    "servers": [{name, missing: [logins]}]
//   check   "pairs": [[full name, full name]] (each "server:name")
std::string ReportJson(const std::string& command, bool full,
                       const std::string& text);

// The answer `text` of `target` to a "sys" or "dir" command (`type`) of
// the words `command`: {"target", "type", "command", "ok", "answer"} and,
// for a list answer ("Ok NAME :", lines ": ...", ":."), "title" and
// "lines"; for the known answers their fields read:
//   astat    "nodes": [{login, queued, sent: {all, rp, ac, psh},
//                       received: {all, rp, ac, hol}}]
//   abons    "nodes": [{login, state, address, port, login_time, rights}]
//   servers  "servers" as in the status report
//   Ls       "folder", "entries": [{name, size, time, directory}]
std::string AnswerJson(const std::string& target, const std::string& type,
                       const std::string& command, const std::string& text);

// "dd.mm.yyyy hh:mm:ss" (the servers' time text, local time) as ISO 8601
// "yyyy-mm-ddThh:mm:ss"; the text as it is when it is not one.
std::string IsoFromLocalText(const std::string& date, const std::string& time);

}  // namespace qvctl

#endif  // QVCTL_JSON_REPORT_H
