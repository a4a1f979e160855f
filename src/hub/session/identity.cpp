#include "src/hub/session/identity.h"

#include <fmt/format.h>

#include "src/base/quote.h"
#include "src/hub/store/records.h"

namespace hub::session {
namespace {

constexpr size_t kMaxNameLength = 30;  // characters
constexpr size_t kMaxAliasLength = 25;  // characters
// The base of the aliases of the hub's own making, for a player whose own alias the door BBS
// refuses: plain letters that no name filter is likely to turn down.
constexpr std::string_view kOwnAliasBase = "Player";

bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }
bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The characters an alias may hold. Door BBSes put the alias into the command lines of their
// doors (Synchronet's %a, in double quotes because every alias holds a space) and run a command
// line through the shell as soon as it holds one of < > | ; ", so everything a shell or the
// Windows command interpreter could read as more than a letter is left out: $ ` ( ) & ' ! % * and
// the rest.
bool aliasCharacter(char c) {
  return isASCIILetter(c) || isASCIIDigit(c) || c == ' ' || std::string_view(".,-_=+").find(c) != std::string_view::npos;
}

}  // namespace

std::string cleanName(std::string_view text) {
  std::string_view trimmed = base::trimSpace(text);
  std::string kept;
  for (char c : trimmed) {
    if (c >= 0x20 && c <= 0x7E) kept.push_back(c);
  }
  return std::string(base::trimSpace(kept));
}

bool usableName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameLength && name.find_first_of("[]") == std::string_view::npos;
}

std::string backendAlias(std::string_view name, std::string_view tag,
                         const std::function<bool(const std::string&)>& taken) {
  const std::string suffix = fmt::format(" ({})", tag);
  const size_t budget = suffix.size() < kMaxAliasLength ? kMaxAliasLength - suffix.size() : 0;

  // Keep the characters that are plain in every door command line, with no run of spaces, from
  // the first letter or digit on. Every kept character is one byte, so lengths are characters.
  std::string rest;
  for (char c : name) {
    if (!aliasCharacter(c)) continue;
    if (rest.empty() && !isASCIILetter(c) && !isASCIIDigit(c)) continue;
    if (c == ' ' && rest.back() == ' ') continue;
    rest.push_back(c);
  }
  rest = std::string(base::trimSpace(rest));
  // Synchronet takes no new user whose alias does not begin with a letter: a name that begins
  // with a digit keeps its digits behind a "P" (for player), so "2Pac" becomes "P2Pac".
  if (!rest.empty() && isASCIIDigit(rest[0])) rest.insert(0, 1, 'P');

  std::string base = rest.empty() ? "Player" : rest;
  if (base.size() > budget) base = std::string(base::trimSpace(std::string_view(base).substr(0, budget)));

  std::string candidate = base + suffix;
  for (size_t n = 2; taken(candidate); ++n) {
    std::string digits = std::to_string(n);
    if (base.size() + digits.size() <= budget) {
      candidate = base + digits + suffix;
    } else {
      size_t keep = budget > digits.size() ? budget - digits.size() : 0;
      candidate = base.substr(0, keep) + digits + suffix;
    }
  }
  return candidate;
}

std::string replacementAlias(std::string_view name, std::string_view tag, const std::string& current, bool refused,
                             const std::function<bool(const std::string&)>& taken) {
  // The numbering goes on after current: every candidate of a sequence up to current counts as
  // taken, so that a player whose aliases were turned down on an earlier visit does not try them
  // again. A sequence that does not hold current within its first few thousand is not current's.
  constexpr size_t kSearch = 5000;  // candidates
  std::vector<std::string_view> bases;
  if (!refused) bases.push_back(name);
  bases.push_back(kOwnAliasBase);
  for (std::string_view base : bases) {
    size_t seen = 0;
    bool found = false;
    (void)backendAlias(base, tag, [&](const std::string& candidate) {
      if (base::ascii::equalFold(candidate, current)) {
        found = true;
        return false;
      }
      return ++seen < kSearch;
    });
    if (!found) continue;
    bool passed = false;
    return backendAlias(base, tag, [&](const std::string& candidate) {
      if (!passed) {
        passed = base::ascii::equalFold(candidate, current);
        return true;
      }
      return taken(candidate);
    });
  }
  return backendAlias(bases.front(), tag, [&](const std::string& candidate) {
    return base::ascii::equalFold(candidate, current) || taken(candidate);
  });
}

}  // namespace hub::session
