/*
 * Turns .ini text into a list of sections with their entries and answers lookups on it. Text goes
 * line by line through eachLine to addLine, which appends to the Ini; Ini::parse stops there,
 * while readIni goes through readInto, which also follows includes and notes on each entry the
 * file it came from. The section added last is the current one, so the order of lines matters.
 * Values stay text until a caller hands them to iniNumber, iniBool or iniList.
 */
#include "src/hub/check/ini.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "src/base/letter_case.h"
#include "src/os/os.h"

namespace hub::check {
namespace {

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Calls line for every line of text.
template <typename F>
void eachLine(std::string_view text, F line) {
  size_t at = 0;
  // A last line without a line break still counts, and a break at the very end adds no empty line.
  // The "\r" of a Windows line ending stays on the line and falls to trim.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    line(text.substr(at, end - at));
    at = end + 1;
  }
}

// Adds one line to ini; returns the include pattern when the line is one.
std::optional<std::string> addLine(Ini& ini, std::string_view raw) {
  std::string_view line = trim(raw);
  if (line.empty() || line[0] == ';') return std::nullopt;
  // The blank is one of the nine characters compared, so "!include" with nothing after it is no
  // include and is dropped below for want of a "=".
  if (line.substr(0, 9) == "!include ") return std::string(trim(line.substr(9)));
  if (line[0] == '[') {
    size_t close = line.find(']');
    if (close != std::string_view::npos) {
      ini.sections.push_back(IniSection{std::string(trim(line.substr(1, close - 1))), {}});
      return std::nullopt;
    }
  }
  // Only the first "=" divides: "a = b=c" gives the key "a" and the value "b=c".
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  // Entries that come before a section header go into a section named "", where get("", key) finds
  // them.
  if (ini.sections.empty()) ini.sections.push_back(IniSection{"", {}});
  ini.sections.back().entries.push_back(
      IniEntry{std::string(trim(line.substr(0, eq))), std::string(trim(line.substr(eq + 1)))});
  return std::nullopt;
}

// The files that a pattern names: one file, or with a "*" in the file name, every file of the folder
// that matches, in name order.
std::vector<std::string> matchingFiles(const std::string& folder, const std::string& pattern) {
  namespace fs = std::filesystem;
  fs::path full = fs::path(pattern).is_absolute() ? fs::path(pattern) : fs::path(folder) / pattern;
  std::string name = full.filename().string();
  size_t star = name.find('*');
  if (star == std::string::npos) return {full.string()};
  std::string head = name.substr(0, star), tail = name.substr(star + 1);
  std::vector<std::string> out;
  std::error_code ec;
  // With ec given, a folder that cannot be opened yields no files instead of an exception.
  for (const auto& entry : fs::directory_iterator(full.parent_path(), ec)) {
    std::string n = entry.path().filename().string();
    // The length test keeps head and tail from sharing characters ("a*a" must not match "a") and
    // the subtraction below from wrapping under zero.
    if (n.size() >= head.size() + tail.size() && n.compare(0, head.size(), head) == 0 &&
        n.compare(n.size() - tail.size(), tail.size(), tail) == 0) {
      out.push_back(entry.path().string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The one Ini is passed down through the includes, so a section that an included file opens is
// still the current one for the lines after the include.
base::Error readInto(Ini& ini, const std::string& path, int depth) {
  base::Result<std::string> text = os::readFile(path);
  if (!text.ok()) return text.error();
  std::string folder = std::filesystem::path(path).parent_path().string();
  std::vector<std::string> patterns;
  base::Error err;
  eachLine(*text, [&](std::string_view line) {
    if (err) return;
    std::optional<std::string> include = addLine(ini, line);
    // Only an entry without a file is the one just added; those of an included file already carry
    // their own path.
    if (!ini.sections.empty() && !ini.sections.back().entries.empty() && ini.sections.back().entries.back().file.empty()) {
      ini.sections.back().entries.back().file = path;
    }
    // Files at depth 0 to 4 have their includes followed; one at depth 5 is read but its includes
    // are not, which ends a file that includes itself.
    if (!include || depth > 4) return;
    // An included file's lines stand where the include does; a missing one is skipped, as
    // Synchronet skips it.
    for (const std::string& file : matchingFiles(folder, *include)) {
      if (os::exists(file)) err = readInto(ini, file, depth + 1);
    }
  });
  return err;
}

}  // namespace

Ini Ini::parse(std::string_view text) {
  Ini ini;
  eachLine(text, [&](std::string_view line) { (void)addLine(ini, line); });
  return ini;
}

std::optional<std::string> Ini::get(std::string_view name, std::string_view key) const {
  const IniEntry* e = entry(name, key);
  if (e == nullptr) return std::nullopt;
  return e->value;
}

// A section without the key does not end the search, as a later one of the same name may set it.
// The pointer leads into sections and holds only while they are unchanged.
const IniEntry* Ini::entry(std::string_view name, std::string_view key) const {
  for (const IniSection& s : sections) {
    if (!base::ascii::equalFold(s.name, name)) continue;
    for (const IniEntry& e : s.entries) {
      if (base::ascii::equalFold(e.key, key)) return &e;
    }
  }
  return nullptr;
}

std::vector<const IniSection*> Ini::withPrefix(std::string_view prefix) const {
  std::vector<const IniSection*> out;
  for (const IniSection& s : sections) {
    if (s.name.size() >= prefix.size() && base::ascii::equalFold(s.name.substr(0, prefix.size()), prefix)) {
      out.push_back(&s);
    }
  }
  return out;
}

const IniSection* Ini::section(std::string_view name) const {
  for (const IniSection& s : sections) {
    if (base::ascii::equalFold(s.name, name)) return &s;
  }
  return nullptr;
}

base::Result<Ini> readIni(const std::string& path) {
  Ini ini;
  if (base::Error err = readInto(ini, path, 0)) return err;
  return ini;
}

std::optional<uint64_t> iniNumber(std::string_view text) {
  text = trim(text);
  int base = 10;
  // A bare "0x" is too short for this and is then refused as a decimal number at its "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    // Tested before multiplying, since unsigned overflow would wrap silently: 18446744073709551615
    // still passes, and one more gives no number.
    if (n > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return std::nullopt;
    n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return n;
}

std::optional<bool> iniBool(std::string_view text) {
  std::string t = base::ascii::toLower(std::string(trim(text)));
  if (t == "true" || t == "yes" || t == "on") return true;
  if (t == "false" || t == "no" || t == "off") return false;
  if (std::optional<uint64_t> n = iniNumber(t)) return *n != 0;
  return std::nullopt;
}

std::vector<std::string> iniList(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  // With "<=", an empty text or one ending in sep makes one more pass, whose empty item is
  // dropped.
  while (at <= text.size()) {
    size_t end = text.find(sep, at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = trim(text.substr(at, end - at));
    if (!item.empty()) out.emplace_back(item);
    at = end + 1;
  }
  return out;
}

}  // namespace hub::check
