// door import: the external programs of the door BBS's ctrl/xtrn.ini offered as doors. A program
// becomes the door of its internal code in lower case, with the program's name and its section's
// name; programs that cannot work through the hub, or that ask for access the hub's accounts may
// not have, are left out, each with its reason. Also the rule for section names, which door add
// and door section share with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/hub/check/ini.h"
#include "src/hub/store/records.h"

namespace hub::cli {

/// The longest section name, in characters (Synchronet's own section names are as long at most).
inline constexpr size_t kMaxSectionName = 40;

/// The section name as stored: name without white space at both ends; an error when the rest is
/// longer than kMaxSectionName characters, is not UTF-8 or holds a character that is not
/// printable (control characters, format characters such as direction overrides). "" stays "".
base::Result<std::string> sectionName(std::string_view name);

/// A program of xtrn.ini that the import leaves out, and why.
struct leftOutProgram {
  std::string xtrn;     ///< its internal code as xtrn.ini writes it
  std::string section;  ///< its section's name (the section's code where it has none)
  std::string name;
  std::string why;  ///< one or more reasons, joined by "; "
};

/// What an import adds to the hub's doors and what it leaves out.
struct importPlan {
  std::vector<store::Door> added;        ///< in xtrn.ini's order, enabled
  std::vector<std::string> addedNotes;   ///< beside each added door: the access it asks for, or ""
  std::vector<leftOutProgram> leftOut;   ///< in xtrn.ini's order
  size_t offered = 0;                    ///< programs whose XTRN code a hub door has already
  bool accessLeftOut = false;            ///< some program was left out for the access it asks for
};

/// Plans the import of xtrn's programs beside the hub's doors. sections names the sections to
/// import (by code or name, without regard to case; none: every section): a named section is
/// taken whole, access requirements and all; of the others, a section or program with an access
/// requirement is left out. An error when a named section is not in xtrn.
base::Result<importPlan> planImport(const check::Ini& xtrn, const std::vector<store::Door>& doors,
                                    const std::vector<std::string>& sections);

}  // namespace hub::cli
