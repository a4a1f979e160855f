// Synchronet's .ini files as its own reader takes them: "[section]" lines (anything after the "]"
// is a remark), "key = value" lines with the blanks around both trimmed, ";" lines as remarks,
// names compared without regard to case, and "!include pattern" lines replaced by the files they
// name (a "*" in the file name part, the files in name order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"

namespace hub::check {

struct IniEntry {
  std::string key;
  std::string value;
  std::string file = {};  ///< the file whose line it is (readIni; empty for parse)
};

struct IniSection {
  std::string name;  ///< "" for the lines before the first section
  std::vector<IniEntry> entries;
};

struct Ini {
  std::vector<IniSection> sections;  ///< in file order; a name may come more than once

  /// The lines of text; includes are left out (readIni reads them).
  static Ini parse(std::string_view text);
  /// The value of key in the first section named section that sets it.
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  /// The entry that get reads, or nullptr.
  const IniEntry* entry(std::string_view section, std::string_view key) const;
  /// The sections whose names begin with prefix (without regard to case), in file order.
  std::vector<const IniSection*> withPrefix(std::string_view prefix) const;
  /// The first section of that name, or nullptr.
  const IniSection* section(std::string_view name) const;
};

/// The file at path with its includes, relative to the file's folder, read in place.
base::Result<Ini> readIni(const std::string& path);

/// A number as Synchronet writes them: decimal, or hexadecimal after "0x".
std::optional<uint64_t> iniNumber(std::string_view text);
/// A truth value: true, yes, on or a non-zero number; false, no, off or 0.
std::optional<bool> iniBool(std::string_view text);
/// The items of a list such as "0.0.0.0,::" or "A | B": split at commas (sep ',') or at "|"
/// (sep '|'), each trimmed, empty items left out.
std::vector<std::string> iniList(std::string_view text, char sep);

}  // namespace hub::check
