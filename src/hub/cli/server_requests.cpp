// Requests of the commands to the running server (bbs disconnect, unblock): a file in the hub
// folder that the server's watcher takes within a look of about a second.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "src/hub/cli/cli.h"
#include "src/os/os.h"

namespace hub::cli {

base::Error askServer(const std::string& path) {
  constexpr auto kWait = std::chrono::seconds(5);
  if (base::Error err = os::writeFile(path, "", 0600)) return err;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (os::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::error_code ec;
      std::filesystem::remove(std::filesystem::u8path(path), ec);
      return base::Error(fmt::format("the server did not take the request within {}s", kWait.count()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return base::Error();
}

}  // namespace hub::cli
