// qvctl: the operator's command-line node.  It logs in to the netservers
// given on its command line, runs one command, and logs out.  Built on the
// exported C interface alone, as every program of an installation is.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tools/qvctl/cli.h"
#include "tools/qvctl/commands.h"
#include "tools/qvctl/node_session.h"

namespace {

void OnSignal(int) { qvctl::NodeSession::Interrupt(); }

int Usage(const std::string& error) {
  std::fprintf(stderr, "qvctl: %s\nTry 'qvctl --help'.\n", error.c_str());
  return qvctl::kExitUsage;
}

// The password: the first line of --password-file, else $QV_PASSWORD.  It
// is never taken from a plain argument and never printed.
bool ReadPassword(const qvctl::Invocation& inv, std::string* password,
                  std::string* error) {
  if (!inv.passwordFile.empty()) {
    std::ifstream in(inv.passwordFile, std::ios::binary);
    if (!in || !std::getline(in, *password)) {
      *error = "cannot read the password file " + inv.passwordFile;
      return false;
    }
    if (!password->empty() && password->back() == '\r') password->pop_back();
    return true;
  }
  const char* env = std::getenv("QV_PASSWORD");
  if (!env) {
    *error = "no password: set QV_PASSWORD or give --password-file FILE";
    return false;
  }
  *password = env;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qvctl;
  Invocation inv;
  std::string error;
  if (!ParseCommandLine(argc, argv, &inv, &error)) return Usage(error);
  if (inv.version) {
    std::fputs(VersionText(inv.json).c_str(), stdout);
    return kExitDone;
  }
  if (inv.help) {
    if (!inv.command.empty() && !IsCommand(inv.command)) {
      return Usage("unknown command " + inv.command);
    }
    std::fputs(HelpText(inv.command).c_str(), stdout);
    return kExitDone;
  }
  if (inv.command.empty()) return Usage("no command given");
  if (!IsCommand(inv.command)) return Usage("unknown command " + inv.command);
  if (!CheckArguments(inv, &error)) return Usage(error);

  if (inv.login.empty()) {
    const char* env = std::getenv("QV_LOGIN");
    if (env) inv.login = env;
  }
  if (inv.login.empty()) {
    return Usage("no login: give -u NAME or set QV_LOGIN");
  }
  std::string password;
  if (!ReadPassword(inv, &password, &error)) return Usage(error);
  if (inv.servers.empty()) inv.servers.push_back(kDefaultServer);
  if (inv.command == "send" && !ReadSendData(inv, &error)) {
    return Usage(error);
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // A reader that goes away (listen | head) ends the command through the
  // failed write, so that the session is still closed properly.
  std::signal(SIGPIPE, SIG_IGN);
  NodeSession& session = NodeSession::Get();
  if (!session.Setup(inv.login, inv.servers, password, inv.verbose, &error)) {
    return Usage(error);
  }
  password.assign(password.size(), '\0');
  auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(inv.timeoutSeconds));
  int code = session.Connect(deadline, inv.timeoutSeconds, &error);
  if (code != kExitDone) {
    std::fprintf(stderr, "qvctl: %s\n", error.c_str());
  } else {
    code = RunCommand(inv, session);
  }
  session.Close();
  return code;
}
