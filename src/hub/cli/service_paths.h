// What the hub's service must be able to write, for the sandbox of the unit that `service install`
// writes on Linux: everything else is read-only to the hub and to the door BBS programs it starts.
#pragma once

#include <string>
#include <vector>

#include "src/hub/store/records.h"

namespace hub::cli {

/// Synchronet's data folder: main.ini's [dir] data= in the control folder ctrl, relative to ctrl
/// (normally "../data/"), or ctrl/../data when main.ini names none or cannot be read. Cleaned, no
/// trailing slash.
std::string synchronetDataFolder(const std::string& ctrl);

/// The folders the hub's service writes: the hub folder; for Synchronet its data folder (jsexec
/// adds the players' accounts to its user base); for kestrine its kestrine_dir; the status page's
/// folder when there is one.
std::vector<std::string> serviceWritable(const std::string& folder, const store::Settings& settings);

/// True when the hub's listen address names a port below 1024.
bool listensBelow1024(const store::Settings& settings);

}  // namespace hub::cli
