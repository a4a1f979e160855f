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
#include <ostream>
#include <string>
#include <vector>

#include "src/base/quote.h"
#include "src/hub/cli/cli.h"

namespace hub::cli {
namespace {

constexpr long kPadding = 2;
constexpr char kEscape = '\xff';

// A cell's text is a piece of the input (escape bytes and all), so cells and lines are views and
// counts: a list of many thousand lines is laid out without a string per cell.
struct Cell {
  std::string_view text;
  long width = 0;  // below 0 for an unmatched escape byte: it still takes its 2 off
};

struct Line {
  size_t first = 0;    // its cells are cells[first, first + count)
  size_t count = 0;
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

// Where the laid-out text goes: a string that takes it whole, or a stream that takes it in pieces
// as they fill (a list of many thousand lines is not held twice).
class Sink {
 public:
  explicit Sink(std::string& whole) : buf_(whole) {}
  explicit Sink(std::ostream& stream) : buf_(piece_), stream_(&stream) { piece_.reserve(kPiece + 4096); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { flush(); }

  std::string& text() { return buf_; }
  // Called between lines: hands a full piece to the stream.
  void lineDone() {
    if (stream_ != nullptr && buf_.size() >= kPiece) flush();
  }
  void flush() {
    if (stream_ == nullptr || buf_.empty()) return;
    stream_->write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  std::string piece_;
  std::string& buf_;
  std::ostream* stream_ = nullptr;
};

class Formatter {
 public:
  Formatter(const std::vector<Cell>& cells, const std::vector<Line>& lines, Sink& out)
      : cells_(cells), lines_(lines), sink_(out) {}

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
        width = std::max(width, cell(it, column).width + kPadding);
      }
      widths_.push_back(width);
      format(line0, it);
      widths_.pop_back();
      line0 = it;
      if (it == line1) break;
    }
    writeLines(line0, line1);
  }

  const Cell& cell(size_t line, size_t column) const { return cells_[lines_[line].first + column]; }

  // True when the line has a tab-terminated cell in column (its last cell is in no column).
  bool hasColumn(size_t line, size_t column) const { return column + 1 < lines_[line].count; }

  void writeLines(size_t line0, size_t line1) {
    std::string& out = sink_.text();
    for (size_t i = line0; i < line1; ++i) {
      const Line& line = lines_[i];
      for (size_t j = 0; j < line.count; ++j) {
        const Cell& c = cells_[line.first + j];
        out += c.text;
        if (j < widths_.size() && widths_[j] > c.width) out.append(static_cast<size_t>(widths_[j] - c.width), ' ');
      }
      if (line.ended) out += '\n';
      sink_.lineDone();
    }
  }

  const std::vector<Cell>& cells_;
  const std::vector<Line>& lines_;
  Sink& sink_;
  std::vector<long> widths_;
};

void layOut(std::string_view text, Sink& out) {
  // The cells and lines get their room once, from a count of the separators.
  size_t separators = 0;
  size_t lineEnds = 0;
  for (char ch : text) {
    separators += ch == '\t' || ch == '\v' || ch == '\n' || ch == '\f';
    lineEnds += ch == '\n' || ch == '\f';
  }
  std::vector<Cell> cells;
  cells.reserve(separators + 1);
  std::vector<Line> lines;
  lines.reserve(lineEnds + 1);
  lines.emplace_back();
  size_t start = 0;    // where the cell being read begins in text
  size_t segment = 0;  // start of the part of it whose width is not yet counted
  long width = 0;
  bool escaped = false;

  auto countSegment = [&](size_t end) {
    width += runeCount(text.substr(segment, end - segment));
    segment = end;
  };
  // The cell being read ends before text[end], a separator that belongs to no cell.
  auto endCell = [&](size_t end) {
    countSegment(end);
    cells.push_back({text.substr(start, end - start), width});
    ++lines.back().count;
    start = segment = end + 1;
    width = 0;
  };
  auto newLine = [&] { lines.push_back({cells.size(), 0, false}); };
  auto flush = [&] {
    Formatter(cells, lines, out).run();
    cells.clear();
    lines.assign(1, Line());
  };

  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (escaped) {
      if (ch == kEscape) {
        countSegment(i + 1);
        width -= 2;  // the two escape bytes take no room
        escaped = false;
      }
      continue;
    }
    switch (ch) {
      case '\t':
      case '\v':
        endCell(i);
        break;
      case '\n':
      case '\f':
        endCell(i);
        lines.back().ended = true;
        if (ch == '\f') {
          flush();
        } else {
          newLine();
        }
        break;
      case kEscape:
        countSegment(i);
        escaped = true;
        break;
      default:
        break;
    }
  }
  if (start < text.size()) {
    if (escaped) {
      countSegment(text.size());
      width -= 2;
    }
    endCell(text.size());
  }
  flush();
}

}  // namespace

std::string alignColumns(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  {
    Sink sink(out);
    layOut(text, sink);
  }
  return out;
}

void alignColumns(std::string_view text, std::ostream& out) {
  Sink sink(out);
  layOut(text, sink);
}

}  // namespace hub::cli
