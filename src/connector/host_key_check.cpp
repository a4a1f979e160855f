#include "src/connector/host_key_check.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "src/base/log.h"
#include "src/base/quote.h"
#include "src/connector/config.h"
#include "src/os/os.h"

namespace connector {
namespace {

// The line split into fields at runs of Unicode white space.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i < line.size()) {
    auto [r, n] = base::decodeRune(line.substr(i));
    bool space = base::isSpaceRune(r) && !(r == 0xFFFD && n == 1);
    if (space && start != std::string_view::npos) {
      out.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) out.push_back(line.substr(start));
  return out;
}

// Standard Base64 with its padding, decoded; nothing when the text is not that.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  size_t pad = text.size() - text.find_last_not_of('=') - 1;
  if (pad > 2) return std::nullopt;
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < text.size() - pad; ++i) {
    int v = value(text[i]);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>((bits >> 16) & 0xFF));
      out.push_back(static_cast<char>((bits >> 8) & 0xFF));
      out.push_back(static_cast<char>(bits & 0xFF));
      bits = 0;
      count = 0;
    }
  }
  if (pad == 2) out.push_back(static_cast<char>((bits >> 4) & 0xFF));
  if (pad == 1) {
    out.push_back(static_cast<char>((bits >> 10) & 0xFF));
    out.push_back(static_cast<char>((bits >> 2) & 0xFF));
  }
  return out;
}

// True when base64 holds a whole public key of the type as SSH puts it on the wire: strings, each
// after its 4-byte length, the first the type name, and no string cut off. A line that a full disk
// cut short fails this, where it would otherwise read as another key.
bool completeKey(std::string_view typeName, std::string_view base64) {
  std::optional<std::string> wire = decodeBase64(base64);
  if (!wire) return false;
  std::string_view rest = *wire;
  int strings = 0;
  while (!rest.empty()) {
    if (rest.size() < 4) return false;
    uint32_t len = (uint32_t(uint8_t(rest[0])) << 24) | (uint32_t(uint8_t(rest[1])) << 16) |
                   (uint32_t(uint8_t(rest[2])) << 8) | uint32_t(uint8_t(rest[3]));
    rest.remove_prefix(4);
    if (len > rest.size()) return false;
    if (strings == 0 && rest.substr(0, len) != typeName) return false;
    rest.remove_prefix(len);
    ++strings;
  }
  return strings >= 2;
}

}  // namespace

namespace {

// What the file's lines say of keyText for hubAddress; *kept gets the file without this hub's
// lines that hold no complete key (logged as skipped when log is set).
base::Result<keyTrust> scan(const std::string& path, const std::string& hubAddress, const std::string& keyText,
                            std::string* kept, bool log) {
  bool notFound = false;
  base::Result<std::string> content = os::readFile(path, &notFound);
  if (!content.ok() && !notFound) return content.error();
  if (!content.ok()) return keyTrust::unknown;
  std::string_view rest = *content;
  for (int number = 1; !rest.empty(); ++number) {
    size_t end = rest.find('\n');
    std::string_view whole = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(whole.size());
    std::vector<std::string_view> f = fields(line);
    if (f.size() != 3 || f[0] != hubAddress) {
      kept->append(whole);
      continue;
    }
    if (!completeKey(f[1], f[2])) {
      if (log) base::log("Skipping line {} of {}: not a complete host key", number, path);
      continue;
    }
    // The first line for this address with a whole key decides.
    return std::string(f[1]) + " " + std::string(f[2]) == keyText ? keyTrust::trusted : keyTrust::changed;
  }
  return keyTrust::unknown;
}

}  // namespace

base::Result<keyTrust> lookupHostKey(const std::string& path, const std::string& hubAddress, const hostKey& key) {
  std::string kept;
  return scan(path, hubAddress, key.typeName + " " + key.base64, &kept, false);
}

hostKeyCheckFn hostKeyCheck(const std::string& path) {
  return [path](const std::string& hubAddress, const hostKey& key) -> base::Error {
    const std::string keyText = key.typeName + " " + key.base64;
    std::string kept;  // the file without this hub's lines that hold no complete key
    base::Result<keyTrust> trust = scan(path, hubAddress, keyText, &kept, true);
    if (!trust.ok()) return trust.error();
    if (*trust == keyTrust::trusted) return base::Error();
    if (*trust == keyTrust::changed) {
      return base::Error(fmt::format(
          "hub key for {} has CHANGED - refusing. If the hub was reinstalled, delete the line in {}", hubAddress,
          path));
    }
    // A hand-edited file may lack its last line feed; the new line must not be glued onto that line.
    if (!kept.empty() && kept.back() != '\n') kept += '\n';
    kept += fmt::format("{} {}\n", hubAddress, keyText);
    // A whole new file renamed over the old one: a full disk leaves the old file, never a torn line.
    // Created for its owner only.
    if (base::Error err = os::replaceFile(path, kept, 0600)) return err;
    base::log("Trusting hub key for {} ({}), saved in {}", hubAddress, key.fingerprint, path);
    return base::Error();
  };
}

}  // namespace connector
