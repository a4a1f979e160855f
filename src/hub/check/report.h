// What check found: one line per item, "ok", "warning" or "problem", what was found and, for a
// warning or a problem, the one thing to do about it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace hub::check {

enum class Level { ok, warning, problem };

struct Line {
  Level level;
  std::string what;  ///< what was found, beginning with the item's name ("hub.json: ...")
  std::string fix;   ///< what to do about it; empty for ok
};

class Report {
 public:
  void ok(std::string what) { lines_.push_back(Line{Level::ok, std::move(what), {}}); }
  void warning(std::string what, std::string fix) {
    lines_.push_back(Line{Level::warning, std::move(what), std::move(fix)});
  }
  void problem(std::string what, std::string fix) {
    lines_.push_back(Line{Level::problem, std::move(what), std::move(fix)});
  }

  const std::vector<Line>& lines() const { return lines_; }
  int count(Level level) const;
  /// The lines as printed: "ok       what", "warning  what: fix".
  void print(std::ostream& out) const;

 private:
  std::vector<Line> lines_;
};

/// One line as printed, without its line break.
std::string lineText(const Line& line);

/// A count in words, the noun as the number wants it: "1 door", "2 doors", "0 doors".
std::string count(int64_t n, const char* one, const char* many);

}  // namespace hub::check
