// The systemd unit that runs the hub: which user it runs as, which folder it serves, and which
// paths its sandbox lets it (and the programs it starts, such as jsexec) write.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hub::check {

struct Unit {
  std::string path;           ///< the unit file (drop-ins are read into it)
  std::string user;           ///< User= (empty: root)
  std::string folder;         ///< the -d of ExecStart (empty: none given)
  std::string protectSystem;  ///< ProtectSystem= as written ("", "yes", "full", "strict")
  std::string protectHome;    ///< ProtectHome= ("", "yes", "read-only", "tmpfs")
  std::vector<std::string> writable;  ///< ReadWritePaths=, BindPaths= and the StateDirectory= folders
  std::string umask;          ///< UMask= as written (empty: systemd's 0022)
};

/// The unit made of its file's text and its drop-ins' texts, later settings over earlier ones (an
/// empty ReadWritePaths= clears the list, as in systemd).
Unit parseUnit(const std::string& path, const std::vector<std::string>& texts);

/// The unit named name.service as systemd would find it in folders (the first that holds it), with
/// the drop-ins of name.service.d in every folder; none when no folder holds it.
std::optional<Unit> findUnit(const std::string& name, const std::vector<std::string>& folders);

/// The folders that systemd looks in, the administrator's first.
std::vector<std::string> systemUnitFolders();

/// Whether systemd runs this machine's services (it does not in most containers).
bool systemdRuns();

/// Whether the unit's sandbox lets the service write under path (an absolute, normalised path).
bool sandboxWrites(const Unit& unit, const std::string& path);

}  // namespace hub::check
