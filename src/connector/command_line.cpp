#include "src/connector/command_line.h"

#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "src/base/quote.h"
#include "src/connector/config.h"
#include "src/connector/relay.h"

namespace connector {
namespace {

// The settings path made absolute against the working directory, and cleaned.
base::Result<std::string> absolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return base::Error(fmt::format("{}: {}", path, ec.message()));
  std::string text = abs.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

base::Error noServices() {
  return base::Error("Windows services are not available in this build; run quorvel-connector in a console instead");
}

}  // namespace

std::string usageText() {
  return fmt::format(
      "quorvel-connector {}\n"
      "\n"
      "  quorvel-connector [path\\to\\quorvel-connector.ini]   run in this window\n"
      "  quorvel-connector service install [ini]            Windows: install the service\n"
      "  quorvel-connector service remove|start|stop        Windows: manage the service\n"
      "\n"
      "With no ini path, quorvel-connector.ini next to the program is used.\n",
      kVersion);
}

base::Result<std::string> serviceCmd(const std::vector<std::string>& args) {
  if (args.empty()) return base::Error("usage: quorvel-connector service install [ini] | remove | start | stop");
  const std::string& sub = args[0];
  if (sub == "install") {
    base::Result<std::string> path = absolutePath(args.size() > 1 ? args[1] : defaultINI());
    if (!path.ok()) return path.error();
    // A broken or missing settings file stops the installation.
    base::Result<config> cfg = loadConfig(*path);
    if (!cfg.ok()) return cfg.error();
    return noServices();
  }
  if (sub == "remove" || sub == "start" || sub == "stop") return noServices();
  return base::Error(fmt::format("unknown service command {}", base::quote(sub)));
}

int commandLine(const std::vector<std::string>& args, FILE* out, FILE* err) {
  std::string path = args.empty() ? defaultINI() : args[0];
  if (!args.empty()) {
    const std::string& first = args[0];
    if (first == "-h" || first == "help" || first == "--help") {
      fmt::print(out, "{}", usageText());
      return 0;
    }
    if (first == "-v" || first == "version" || first == "--version") {
      fmt::print(out, "quorvel-connector {}\n", kVersion);
      return 0;
    }
    if (first == "service") {
      base::Result<std::string> done = serviceCmd(std::vector<std::string>(args.begin() + 1, args.end()));
      if (!done.ok()) {
        fmt::print(err, "quorvel-connector: {}\n", done.error().message());
        return 1;
      }
      fmt::print(out, "{}", *done);
      return 0;
    }
  }
  // Windows services come with their own build; here the relay always runs in the console.
  run(path);
}

}  // namespace connector
