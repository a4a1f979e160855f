#include "src/connector/host_key_check.h"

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

}  // namespace

hostKeyCheckFn hostKeyCheck(const std::string& path) {
  return [path](const std::string& hubAddress, const hostKey& key) -> base::Error {
    const std::string keyText = key.typeName + " " + key.base64;
    bool notFound = false;
    base::Result<std::string> content = os::readFile(path, &notFound);
    if (!content.ok() && !notFound) return content.error();
    if (content.ok()) {
      std::string_view rest = *content;
      while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        std::vector<std::string_view> f = fields(line);
        if (f.size() != 3 || f[0] != hubAddress) continue;
        // The first line for this address decides.
        if (std::string(f[1]) + " " + std::string(f[2]) == keyText) return base::Error();
        return base::Error(fmt::format(
            "hub key for {} has CHANGED - refusing. If the hub was reinstalled, delete the line in {}", hubAddress,
            path));
      }
    }
    // A hand-edited file may lack its last line feed; the new line must not be glued onto that line.
    std::string prefix = content.ok() && !content->empty() && content->back() != '\n' ? "\n" : "";
    // Created for its owner only.
    base::Error err = os::appendFile(path, fmt::format("{}{} {}\n", prefix, hubAddress, keyText), 0600);
    if (err) return err;
    base::log("Trusting hub key for {} ({}), saved in {}", hubAddress, key.fingerprint, path);
    return base::Error();
  };
}

}  // namespace connector
