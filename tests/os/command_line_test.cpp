#include "src/os/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Splits a command line by the rules of CommandLineToArgvW for the words after the first: blanks
// separate words outside quotes; 2n backslashes before a double quote give n and the quote
// toggles quoting, 2n+1 give n and a literal quote; other backslashes are literal; inside quotes
// a doubled quote gives one literal quote.
std::vector<std::string> splitArgs(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          word.append(n / 2, '\\');
          if (n % 2 == 1) {
            word.push_back('"');
            ++i;
          }
        } else {
          word.append(n, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          word.push_back('"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      word.push_back(line[i++]);
    }
    out.push_back(word);
  }
  return out;
}

TEST(CommandLineTest, ArgumentsAreQuotedForCommandLineToArgvW) {
  struct Case {
    std::string arg, quoted;
  };
  const Case cases[] = {
      {"serve", "serve"},
      {"", "\"\""},
      {"C:\\quorvel", "C:\\quorvel"},                              // backslashes alone stay literal
      {"C:\\Program Files\\Quorvel", "\"C:\\Program Files\\Quorvel\""},
      {"C:\\Door Games\\", "\"C:\\Door Games\\\\\""},              // doubled before the closing quote
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},                                 // backslash then quote
      {"tab\there", "\"tab\there\""},
      {"C:\\bbs\\Ünïcødé\\hub.ini", "C:\\bbs\\Ünïcødé\\hub.ini"},  // UTF-8 passes through
      {"\\\\server\\share\\x y", "\"\\\\server\\share\\x y\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(os::quoteArg(c.arg), c.quoted);
    EXPECT_EQ(splitArgs(c.quoted), std::vector<std::string>{c.arg});
  }
  std::vector<std::string> words = {"C:\\Program Files\\Quorvel\\quorvel.exe", "-d", "C:\\hub folder\\", "serve"};
  EXPECT_EQ(os::commandLine(words),
            "\"C:\\Program Files\\Quorvel\\quorvel.exe\" -d \"C:\\hub folder\\\\\" serve");
  EXPECT_EQ(splitArgs(os::commandLine(words)), words);
}

}  // namespace
