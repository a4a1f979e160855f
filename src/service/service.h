// Installing, removing, starting and stopping a program as a system service, and running as one.
// On Windows: the Service Control Manager and the service dispatcher (service_windows.cpp). On
// Linux: a systemd unit per program (service_posix.cpp); there a program never runs "as a
// service" in the Windows sense, since systemd runs it as an ordinary foreground process whose
// standard error goes to the journal. Nothing here prints or logs: the callers do.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"

namespace service {

/// What the caller says about its service.
struct Definition {
  std::string name;               ///< the service name ("Quorvel"); systemd's unit name is unitName(name)
  std::string displayName;        ///< the name Windows shows
  std::string description;        ///< one line
  std::vector<std::string> args;  ///< the arguments the service is started with, after the executable
  std::string user;               ///< Linux: the account the unit runs as (empty: root); Windows: unused (LocalSystem)
  /// Linux: the folders the service may write (the unit's ReadWritePaths); the rest of the file
  /// system is read-only to it, and the home folders too unless one of these lies below them.
  std::vector<std::string> writable{};
  /// Linux: other files and folders it reads (the rest of the system is readable, but the home
  /// folders only when something it needs lies below them).
  std::vector<std::string> readable{};
  /// Linux: the service starts programs that compile code as they run (Synchronet's jsexec), so its
  /// unit forbids neither writable-and-executable memory nor any system call, and keeps the
  /// default file mode mask (files those programs make must stay readable to the door BBS).
  bool runsScripts = false;
  /// Linux: the service listens on a port below 1024, which needs CAP_NET_BIND_SERVICE.
  bool lowPort = false;
};

/// Installs the service: automatic start, restart 10 s after a failure. On Linux, when systemd is
/// not running, installs nothing and sets *manual to a line saying so and the unit text, for the
/// operator to install by hand (*manual stays empty otherwise; manual may be null on Windows).
base::Error Install(const Definition& def, std::string* manual);

/// Stops the service if it runs and deletes it. Windows deletes it once it has stopped. On Linux
/// a unit that a package installed is the package's to remove: that is an error.
base::Error Remove(const std::string& name);

/// Starts the service; does not wait for it to run.
base::Error Start(const std::string& name);

/// Sends the service the stop control; does not wait for it to stop.
base::Error Stop(const std::string& name);

/// True when the Windows service manager started this process (never on Linux).
bool IsService();

/// Runs as the service name: run starts once, on a thread of its own, when the service starts.
/// At the stop or shut-down control, stop (when given) is called and run gets a few seconds to
/// return, while the service reports that it is stopping; without stop, run is not asked to
/// finish. Run returns once the service manager has been told that the service has stopped.
base::Error Run(const std::string& name, std::function<void()> run, std::function<void()> stop = nullptr);

/// systemd's unit name for a service name: "Quorvel" -> "quorvel", "QuorvelConnector" ->
/// "quorvel-connector" (a hyphen before each inner capital, all in lower case).
std::string unitName(std::string_view name);

/// The systemd unit that runs exe with def's arguments, as def.user when it names one, sandboxed as
/// the packaged units are: it may write only def.writable (and its own /tmp).
std::string unitText(const Definition& def, const std::string& exe);

}  // namespace service
