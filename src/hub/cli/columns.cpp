// The column layout of the lists and the settings: Go's text/tabwriter with minimum width 0,
// padding 2, space padding and no flags.
//
// A cell is text ended by a tab (or vertical tab); the text after the last tab of a line is the
// line's last cell and belongs to no column. A column block is a run of consecutive lines that
// all have a cell in that column; the column is as wide as the widest of those cells plus 2, and
// the columns to its right are worked out again within the block. Widths count runes, each byte
// of invalid UTF-8 as one. Text between two 0xff bytes is taken literally (its tabs and line
// ends do not count) and its width excludes the two 0xff bytes. A form feed ends a line and
// every block.
#include <string>
#include <vector>

#include "src/base/quote.h"
#include "src/hub/cli/cli.h"

namespace hub::cli {
namespace {

constexpr long kPadding = 2;
constexpr char kEscape = '\xff';

struct Cell {
  std::string text;
  long width = 0;  // below 0 for an unmatched escape byte: it still takes its 2 off
};

struct Line {
  std::vector<Cell> cells;
  bool ended = false;  // followed by a line feed in the output
};

long runeCount(std::string_view s) {
  long n = 0;
  while (!s.empty()) {
    s.remove_prefix(base::decodeRune(s).second);
    ++n;
  }
  return n;
}

class Formatter {
 public:
  Formatter(const std::vector<Line>& lines, std::string& out) : lines_(lines), out_(out) {}

  void run() { format(0, lines_.size()); }

 private:
  // Lays out lines [line0, line1), which share the columns in widths_ so far.
  void format(size_t line0, size_t line1) {
    size_t column = widths_.size();
    for (size_t it = line0; it < line1; ++it) {
      if (!hasColumn(it, column)) continue;
      // A block of this column begins here: the lines before it are done.
      writeLines(line0, it);
      line0 = it;
      long width = 0;
      for (; it < line1 && hasColumn(it, column); ++it) {
        width = std::max(width, lines_[it].cells[column].width + kPadding);
      }
      widths_.push_back(width);
      format(line0, it);
      widths_.pop_back();
      line0 = it;
      if (it == line1) break;
    }
    writeLines(line0, line1);
  }

  // True when the line has a tab-terminated cell in column (its last cell is in no column).
  bool hasColumn(size_t line, size_t column) const { return column + 1 < lines_[line].cells.size(); }

  void writeLines(size_t line0, size_t line1) {
    for (size_t i = line0; i < line1; ++i) {
      const Line& line = lines_[i];
      for (size_t j = 0; j < line.cells.size(); ++j) {
        const Cell& c = line.cells[j];
        out_ += c.text;
        if (j < widths_.size() && widths_[j] > c.width) out_.append(static_cast<size_t>(widths_[j] - c.width), ' ');
      }
      if (line.ended) out_ += '\n';
    }
  }

  const std::vector<Line>& lines_;
  std::string& out_;
  std::vector<long> widths_;
};

}  // namespace

std::string alignColumns(std::string_view text) {
  std::string out;
  std::vector<Line> lines(1);
  Cell cell;
  size_t segment = 0;  // start of the part of cell.text whose width is not yet counted
  bool escaped = false;

  auto countSegment = [&] {
    cell.width += runeCount(std::string_view(cell.text).substr(segment));
    segment = cell.text.size();
  };
  auto endCell = [&] {
    countSegment();
    lines.back().cells.push_back(std::move(cell));
    cell = Cell();
    segment = 0;
  };
  auto flush = [&] {
    Formatter(lines, out).run();
    lines.assign(1, Line());
  };

  for (char ch : text) {
    if (escaped) {
      cell.text += ch;
      if (ch == kEscape) {
        countSegment();
        cell.width -= 2;  // the two escape bytes take no room
        escaped = false;
      }
      continue;
    }
    switch (ch) {
      case '\t':
      case '\v':
        endCell();
        break;
      case '\n':
      case '\f':
        endCell();
        lines.back().ended = true;
        if (ch == '\f') {
          flush();
        } else {
          lines.emplace_back();
        }
        break;
      case kEscape:
        countSegment();
        cell.text += ch;
        escaped = true;
        break;
      default:
        cell.text += ch;
    }
  }
  if (!cell.text.empty()) {
    if (escaped) {
      countSegment();
      cell.width -= 2;
    }
    endCell();
  }
  flush();
  return out;
}

}  // namespace hub::cli
