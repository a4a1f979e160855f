// The hub's command-line option reader. Input: the words of a command line, separated by zero
// bytes. Properties: a run that goes on leaves the command words as the tail of the line and a
// folder set; a run the reader ends has exit status 0 (help) or 2 with its message written.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "src/hub/cli/commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  while (!text.empty()) {
    size_t zero = text.find('\0');
    args.emplace_back(text.substr(0, zero));
    text = zero == std::string_view::npos ? std::string_view() : text.substr(zero + 1);
  }
  hub::cli::Env env;
  env.quorvelDir = "/srv/hub";
  hub::cli::Options opts;
  std::ostringstream err;
  std::optional<int> status = hub::cli::readOptions(args, env, opts, err);
  if (status) {
    fuzz::check(*status == 0 || *status == 2, "the reader ends with 0 or 2");
    fuzz::check(!err.str().empty(), "the reader says why it ended");
    return 0;
  }
  fuzz::check(err.str().empty(), "a run that goes on writes nothing");
  fuzz::check(opts.command.size() <= args.size(), "the command words come from the line");
  fuzz::check(std::equal(opts.command.begin(), opts.command.end(), args.end() - static_cast<std::ptrdiff_t>(opts.command.size())),
              "the command words are the line's tail");
  if (!opts.command.empty()) {
    const std::string& w = opts.command.front();
    bool option = w.size() >= 2 && w[0] == '-' && !(w == "-h" || w == "--help" || w == "-v" || w == "--version");
    // After "--" any word may follow; otherwise the reader stops only at a word that is no option.
    bool afterDashes = opts.command.size() < args.size() && args[args.size() - opts.command.size() - 1] == "--";
    fuzz::check(!option || afterDashes, "reading stops at a word that is no option");
  }
  return 0;
}
