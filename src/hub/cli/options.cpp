// The folder option. Words are read the way Go's flag package reads them, with one string flag
// "-d": "-d x", "-d=x", "--d x", "--d=x"; reading stops at the first word that is not an option,
// a lone "-", after "--" (dropped), and at the command words -h, --help, -v and --version.
#include "src/hub/cli/commands.h"
#include "src/os/os.h"

namespace hub::cli {
namespace {

bool isCommandWord(const std::string& word) {
  return word == "-h" || word == "--help" || word == "-v" || word == "--version";
}

// The reader's own failure: its line, then the help text; exit status 2.
int fail(std::ostream& err, const std::string& message) {
  err << message << '\n' << helpText();
  return 2;
}

}  // namespace

std::string defaultFolder(const Env& env) {
  if (env.quorvelDir && !env.quorvelDir->empty()) return *env.quorvelDir;
  return os::defaultHubFolder();
}

std::optional<int> readOptions(const std::vector<std::string>& args, const Env& env, Options& opts,
                               std::ostream& err) {
  opts.dir = defaultFolder(env);
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (isCommandWord(s)) break;
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail(err, "bad flag syntax: " + s);
    ++i;
    bool hasValue = false;
    std::string value;
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    if (name != "d") {
      if (name == "help" || name == "h") {  // the help text alone, as a request rather than an error
        err << helpText();
        return 0;
      }
      return fail(err, "flag provided but not defined: -" + name);
    }
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) return fail(err, "flag needs an argument: -" + name);
    opts.dir = value;
  }
  opts.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return std::nullopt;
}

}  // namespace hub::cli
