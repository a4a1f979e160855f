/*
 * Measures text in terminal columns and cuts it to a given width, one rune at a time. nextShown
 * takes the next rune off the front of the text and gives both what to print for it and its width.
 * textColumns adds up those widths and fitted prints by them, so measuring and printing agree. The
 * widths come from runeColumns, which looks runes up in two constant range tables.
 */
#include "src/hub/session/screen_text.h"

#include "src/base/quote.h"

namespace hub::session {
namespace {

// Both ends are inclusive. A table of these must be in ascending order without overlaps, since
// within() searches it by halves.
struct range {
  char32_t first, last;
};

// Combining marks and zero-width characters.
constexpr range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// Runes that East Asian terminals and every common terminal emulator draw two columns wide.
constexpr range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440},
    {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A},
    {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
};

template <size_t N>
bool within(const range (&ranges)[N], char32_t r) {
  // The candidates are ranges[lo] up to but not including ranges[hi]. For 0x0301 in the 18 ranges
  // of kZeroWidth, mid goes 9, 4, 2, 1, 0 and the first range holds it.
  size_t lo = 0, hi = N;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (r < ranges[mid].first) {
      hi = mid;
    } else if (r > ranges[mid].last) {
      lo = mid + 1;
    } else {
      return true;
    }
  }
  return false;
}

bool isControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r < 0xA0); }

// The next rune of text as the screen shows it: its bytes (or "?"), its columns; text moves on.
std::string_view nextShown(std::string_view& text, size_t& columns) {
  auto [r, n] = base::decodeRune(text);
  // Points into the caller's bytes, so the result must not outlive them.
  std::string_view bytes = text.substr(0, n);
  text.remove_prefix(n);
  // U+FFFD decoded from a single byte marks a byte that is not UTF-8; one really written in the
  // text takes three bytes and is shown as it stands.
  if (isControl(r) || (r == 0xFFFD && n == 1 && static_cast<unsigned char>(bytes[0]) >= 0x80)) {
    columns = 1;
    return "?";
  }
  columns = runeColumns(r);
  return bytes;
}

}  // namespace

size_t runeColumns(char32_t r) {
  // Neither table starts below 0x300, so Latin text skips both searches.
  if (r < 0x300) return 1;
  if (within(kZeroWidth, r)) return 0;
  return within(kWide, r) ? 2 : 1;
}

size_t textColumns(std::string_view text) {
  size_t total = 0;
  while (!text.empty()) {
    size_t columns = 0;
    nextShown(text, columns);
    total += columns;
  }
  return total;
}

std::string fitted(std::string_view text, size_t columns, size_t* used) {
  // Measured first, because the loop below uses text up.
  const bool cut = textColumns(text) > columns;
  const size_t room = cut ? (columns > 0 ? columns - 1 : 0) : columns;  // the cut mark takes the last
  std::string out;
  out.reserve(text.size());
  size_t width = 0;
  while (!text.empty()) {
    size_t w = 0;
    std::string_view shown = nextShown(text, w);
    // Six narrow letters in 4 columns leave room 3: three letters and the mark. Three wide runes
    // leave only one and the mark, 3 columns in all, so *used can be less than columns. Zero-width
    // marks after the last rune that fits still go in with it.
    if (width + w > room) break;
    out += shown;
    width += w;
  }
  if (cut && columns > 0) {
    out.push_back(kCutMark);
    ++width;
  }
  if (used != nullptr) *used = width;
  return out;
}

}  // namespace hub::session
