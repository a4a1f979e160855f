// Who listens on a TCP port of this machine, as far as the system lets this process see.
#pragma once

#include <optional>
#include <string>

namespace os {

/// A program listening on a TCP port of this machine.
struct PortHolder {
  long Pid = 0;
  std::string Program;  ///< its program file's name, without folder or ".exe" ("quorvel-connector")
};

/// The program that listens on the TCP port, when the system lets this process see it (another
/// account's process is hidden unless this one runs as root or Administrator).
std::optional<PortHolder> ListeningProgram(int port);

}  // namespace os
