#include "programs/server_main.h"

#include <memory>

#include "config/registry.h"
#include "config/settings.h"
#include "foundation/file_time.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "netserver/secure_port.h"
#include "netserver/server_state.h"
#include "node/node_lifecycle.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/signals.h"
#include "platform/time.h"
#include "programs/cfg_server.h"
#include "programs/command_line.h"
#include "programs/metrics_service.h"
#include "programs/program_files.h"
#include "programs/server_loop.h"
#include "qvnode.h"
#include "transport/sockets.h"

namespace qv {

namespace {

// Largest UDP port number.
constexpr int kMaxPort = 65535;

// The logger this entry made; it lives until the next ServerMain replaces
// it (the program's lines are written up to its end).
std::unique_ptr<Logger> programLogger;

// Makes the process logger the options ask for, or none.
void MakeLogger(const ProgramOptions& options) {
  std::unique_ptr<Logger> logger;
  if (options.logLevel != kNoLogLevel) {
    if (!options.logFile.empty())
      logger = std::make_unique<Logger>(
          options.logLevel, options.logFile.c_str(), kLogFileMaxSize);
    else if (!options.daemon)
      logger = std::make_unique<Logger>(options.logLevel, nullptr,
                                        kLogStderrMaxSize);
  }
  SetProcessLogger(logger.get());
  programLogger = std::move(logger);
}

// Sets the cfgserver up as a node of the servers its settings named: its
// handler, login, doubling, start and directories.
void StartCfgRole() {
  const char* workDir = WorkDirectory();
  StartCfgServer(Settings().cfgLogin, workDir ? workDir : "");
}

}  // namespace

int ServerMain(int argc, char** argv) {
  ResetSettings();  // ServerName, port and the other settings to defaults
  ProgramFiles files = DeriveProgramFiles(argc > 0 && argv ? argv[0] : nullptr);

  ProgramOptions options;
  switch (ParseCommandLine(argc, argv, options)) {
    case CommandLineResult::kEnd:
      return kExitDone;
    case CommandLineResult::kError:
      return kExitUsage;
    case CommandLineResult::kRun:
      break;
  }
  SettingsState& settings = Settings();
  settings.settingsFile =
      options.settingsFile.empty() ? files.settingsFile : options.settingsFile;
  settings.port = options.port;
  DebugMode = options.debug;
  NetServer().registryFile = files.registryFile;
  SetWorkDirectoryText(files.workDir.c_str());  // empty: none

  // Before anything touches the node library: its service runs in this
  // loop, not in a thread of its own.
  SetHostedMode(true);
  // From here a stop signal ends the program in order, at the latest after
  // the first pass of the loop.
  InstallServerSignals();
  MakeLogger(options);
  SeedRandom(static_cast<unsigned>(TimeNow()));
  Logger::Log(kLogInfo, " === Started === ");
  NetServer().reloadProcedure = LoadRegistry;

  read_config();

  ServerRoles roles;
  if (NetServer().serverName[0] == 0 || !settings.netServerOn) {
    if (!settings.cfgServerOn) {
      Logger::Log(kLogError, "Netserver: no name given!");
      return kExitFailedStart;
    }
  } else {
    LoadRegistry();
    if (!NetServer().registryLoaded) return kExitFailedStart;
    Logger::Log(kLogInfo, "Netserver started as: %s", NetServer().serverName);
    // A number outside the port range would otherwise bind whatever its low
    // 16 bits name; it is refused as a port that cannot be bound.
    if (settings.port < 0 || settings.port > kMaxPort) {
      Logger::Log(kLogError, "Can't bind on port: %u: not a port number",
                  static_cast<unsigned>(settings.port));
      return kExitFailedStart;
    }
    if (!ServerOpen(static_cast<uint16_t>(settings.port)))
      return kExitFailedStart;
    // The secure port beside it, only when the settings name one.
    if (settings.dtlsPort < 0 || settings.dtlsPort > kMaxPort) {
      Logger::Log(ProcessLogger(), kLogError, "Can't bind on DTLS port: %u",
                  static_cast<unsigned>(settings.dtlsPort));
      return kExitFailedStart;
    }
    if (settings.dtlsPort != 0 &&
        !SecureOpen(static_cast<uint16_t>(settings.dtlsPort)))
      return kExitFailedStart;
    // Asked for, the page must be there: a start without it fails as one
    // whose port cannot be bound.
    if (!settings.metrics.empty() && !StartMetricsService(settings.metrics)) {
      CloseSockets();
      return kExitFailedStart;
    }
    roles.netServer = true;
  }
  if (settings.cfgServerOn) {
    StartCfgRole();
    roles.cfgServer = true;
  }

  if (!roles.netServer && !settings.metrics.empty())
    Logger::Log(kLogWarn, "metrics: no netserver in this process, none served");

  const int status = ServerLoop(roles);
  StopMetricsService();
  Logger::Log(kLogInfo, "Exit");
  return status;
}

}  // namespace qv
