// check: the hub's set-up tested as far as it goes without a player (src/hub/check).
#include <fmt/format.h>

#include "src/hub/check/check.h"
#include "src/hub/check/unit.h"
#include "src/hub/cli/commands.h"

namespace hub::cli {

base::Error checkCmd(const store::Store& store, std::ostream& out) {
  check::Report report = check::checkHub(store, check::CheckOptions{check::systemUnitFolders(), ""});
  report.print(out);
  int problems = report.count(check::Level::problem);
  if (problems == 0) return base::Error();
  return base::Error(fmt::format("{} {} found", problems, problems == 1 ? "problem" : "problems"));
}

}  // namespace hub::cli
