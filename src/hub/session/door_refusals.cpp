/*
 * Finds out from a door BBS's output why it turned a logon away. The texts to look for start as a
 * built-in table; entries parsed out of text.dat replace them, are reduced to what a terminal
 * shows and have their outer spaces trimmed. RefusalWatch takes that list and compares it with the
 * visible characters of the output, one byte at a time, carrying its state from call to call so
 * that a text may be split anywhere. The reason it settles on can then be turned into words for
 * the operator.
 */
#include "src/hub/session/door_refusals.h"

#include <algorithm>
#include <filesystem>

#include "src/base/quote.h"
#include "src/os/os.h"

namespace hub::session {
namespace {

struct Known {
  DoorRefusal why;
  const char* name;  // in text.dat; empty: built into Synchronet
  const char* text;  // 3.22a's, visible
};

constexpr Known kKnown[] = {
    {DoorRefusal::noFreeNode, "", "Sorry, all terminal nodes are in use or otherwise unavailable."},
    {DoorRefusal::noMoreLogons, "NoMoreLogons", "Sorry, you have no more logons allowed today."},
    {DoorRefusal::oneLogonADay, "R_Logons", "You can only logon once a day."},
    {DoorRefusal::noNodeAccess, "NoNodeAccess", "You do not have sufficient access for this node."},
    {DoorRefusal::accountExpired, "AccountHasExpired", "Your account has expired!"},
};

constexpr char kCtrlA = '\x01';
constexpr char kEsc = '\x1b';

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that isHex accepts. Setting bit 0x20 folds upper case to lower: 'F' becomes
// 'f', which gives 15.
int hexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// One quoted string at s[i] == '"': decoded into out; i moves past the closing quote (or the end).
void readQuoted(std::string_view s, size_t& i, std::string& out) {
  ++i;
  while (i < s.size() && s[i] != '"') {
    char c = s[i++];
    // A backslash that is the last character of the line has nothing to escape and is kept as it
    // is.
    if (c != '\\' || i >= s.size()) {
      out += c;
      continue;
    }
    char e = s[i++];
    switch (e) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case 'x': {
        // At most two digits are taken, so a digit that follows stays text: \x414 gives 'A' and
        // then '4'.
        int v = 0, digits = 0;
        while (digits < 2 && i < s.size() && isHex(s[i])) v = v * 16 + hexValue(s[i++]), ++digits;
        out += static_cast<char>(v);
        break;
      }
      default:
        // Octal takes up to three digits, this one included: \101 is 65, 'A', while \1n is Ctrl-A
        // followed by 'n'.
        if (e >= '0' && e <= '7') {
          int v = e - '0', digits = 1;
          while (digits < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') v = v * 8 + (s[i++] - '0'), ++digits;
          out += static_cast<char>(v);
        } else {
          out += e;  // \\, \", \' and the like
        }
    }
  }
  if (i < s.size()) ++i;  // the closing quote
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::map<std::string, std::string> parseTextDat(std::string_view textDat) {
  std::map<std::string, std::string> texts;
  std::string text, name;
  bool inEntry = false;  // the last line ended in a continuation
  size_t start = 0;
  while (start < textDat.size()) {
    size_t end = textDat.find('\n', start);
    if (end == std::string_view::npos) end = textDat.size();
    std::string_view line = textDat.substr(start, end - start);
    start = end + 1;
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '"') {
      // What a broken entry gathered is never stored, because the next string line clears text and
      // name.
      inEntry = false;  // not a string: a comment line, or the end of a broken entry
      continue;
    }
    if (!inEntry) {
      text.clear();
      name.clear();
    }
    bool continues = false;
    while (i < line.size()) {
      if (line[i] == '"') {
        // Appends to text, so the strings of an entry join up, on one line or over several.
        readQuoted(line, i, text);
      } else if (line[i] == '\\') {
        continues = true;
        ++i;
      } else if (isBlank(line[i])) {
        ++i;
      } else {
        break;  // the comment: number and name
      }
    }
    // The first comment within an entry names it; comments on its later lines are ignored. From
    // "336 NoMoreLogons" the number and the blank are skipped and the next word is the name.
    if (name.empty() && i < line.size()) {
      std::string_view comment = line.substr(i);
      size_t n = 0;
      while (n < comment.size() && comment[n] >= '0' && comment[n] <= '9') ++n;
      while (n < comment.size() && isBlank(comment[n])) ++n;
      size_t e = n;
      while (e < comment.size() && !isBlank(comment[e])) ++e;
      name = std::string(comment.substr(n, e - n));
    }
    inEntry = continues;
    // Stored only once a line does not continue; when a name occurs twice, the later entry wins.
    if (!continues && !name.empty()) texts[name] = text;
  }
  return texts;
}

std::string visibleText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == kCtrlA) {
      ++i;  // the code's character
    } else if (c == kEsc) {
      if (i + 1 < text.size() && text[i + 1] == '[') {
        // Skips the ESC and the bracket, then runs to the final byte, which the loop's own
        // increment drops: ESC[1;31mHi leaves "Hi". A sequence without a final byte swallows the
        // rest.
        i += 2;
        while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
      } else {
        ++i;
      }
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != '\x7f') {
      out += c;
    }
  }
  return out;
}

std::vector<RefusalText> refusalTextsOf(std::string_view textDat) {
  const std::map<std::string, std::string> texts = parseTextDat(textDat);
  std::vector<RefusalText> out;
  for (const Known& k : kKnown) {
    std::string visible = k.text;
    if (*k.name != '\0') {
      auto it = texts.find(k.name);
      if (it != texts.end()) visible = visibleText(it->second);
    }
    // Blanked by the sysop: the door BBS then says nothing that could be found.
    while (!visible.empty() && visible.back() == ' ') visible.pop_back();
    while (!visible.empty() && visible.front() == ' ') visible.erase(visible.begin());
    // An empty text must not get into the list: RefusalWatch would find it at the first visible
    // character.
    if (!visible.empty()) out.push_back({k.why, std::move(visible)});
  }
  return out;
}

std::vector<RefusalText> refusalTexts(const std::string& sbbsCtrl) {
  // Without this check the path would be a bare "text.dat", read from the working directory.
  if (sbbsCtrl.empty()) return refusalTextsOf("");
  base::Result<std::string> content = os::readFile((std::filesystem::path(sbbsCtrl) / "text.dat").string());
  return refusalTextsOf(content.ok() ? std::string_view(*content) : std::string_view());
}

std::string refusalReason(DoorRefusal why, const std::string& alias) {
  switch (why) {
    case DoorRefusal::none: return "door BBS did not refuse";
    case DoorRefusal::noFreeNode: return "door BBS has no free node";
    case DoorRefusal::noMoreLogons: return "door BBS has no more logons today for " + base::quote(alias);
    case DoorRefusal::oneLogonADay:
      return "door BBS has no more logons today for " + base::quote(alias) + " (one a day)";
    case DoorRefusal::noNodeAccess: return "door BBS gives " + base::quote(alias) + " no access to its node";
    case DoorRefusal::accountExpired: return "door BBS account " + base::quote(alias) + " has expired";
  }
  // Reached only by a value outside the enumerators.
  return "door BBS refused";
}

RefusalWatch::RefusalWatch(std::vector<RefusalText> texts) : texts_(std::move(texts)) {
  // Reads the member, since the parameter has been moved from.
  for (const RefusalText& t : texts_) longest_ = std::max(longest_, t.visible.size());
}

void RefusalWatch::see(std::string_view bytes) {
  for (const char c : bytes) {
    // Two limits apply in turn: until a text is found, the count of bytes looked at; after that,
    // the count of visible characters that followed.
    if (found_ == DoorRefusal::none) {
      if (seen_ >= kWatched) return;
      ++seen_;
    } else if (trailing_ > kTrailing) {
      return;  // a door's own text: no refusal
    }
    // The terminal's view: escape sequences and control characters show nothing.
    bool visible = false;
    switch (state_) {
      case State::plain:
        if (c == kEsc) {
          state_ = State::escape;
        } else {
          visible = static_cast<unsigned char>(c) >= 0x20 && c != '\x7f';
        }
        break;
      case State::escape:
        state_ = c == '[' ? State::sequence : State::plain;
        break;
      case State::sequence:
        if (c >= '@' && c <= '~') state_ = State::plain;
        break;
    }
    if (!visible) continue;
    if (found_ != DoorRefusal::none) {
      // Spaces do not count: "Please try again later." adds 20 to trailing_.
      if (c != ' ') ++trailing_;
      continue;
    }
    tail_ += c;
    // Cutting only now and then saves moving the string for every character. With a longest text
    // of 60, the tail grows to 136 and the next character cuts it to its last 60, still enough for
    // any text to match.
    if (tail_.size() > 2 * longest_ + 16) tail_.erase(0, tail_.size() - longest_);
    for (const RefusalText& t : texts_) {
      // Comparing just the end of the tail is enough, as this runs for each visible character: a
      // text is caught when its last one arrives.
      if (tail_.size() >= t.visible.size() && tail_.compare(tail_.size() - t.visible.size(), t.visible.size(), t.visible) == 0) {
        found_ = t.why;
        break;
      }
    }
  }
}

}  // namespace hub::session
