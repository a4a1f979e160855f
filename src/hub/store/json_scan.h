// A quick pass over well-formed JSON text for the store's reader, giving the same events as the
// JSON library's event parser (null, boolean, number_integer, number_unsigned, string,
// start_object, key, end_object, start_array, end_array) at several times its speed. It takes only
// what it is sure of: strict JSON without comments, integers that fit in 64 bits, and strings of
// well-formed UTF-8 with any escapes. For anything else, fractions and exponents included, it gives
// up and returns false; the caller then reads the text again with the library's parser, which
// gives a fraction its value and a fault its error text. So whatever it does take, the library
// takes too, with the same values. It gives up on text nested deeper than it is told, too, so that
// a text it takes needs no check of its depth.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "src/base/error.h"

namespace hub::store::jsonscan {

// How deep arrays and objects may nest. The files need four levels; a value's tree is built and freed
// recursively, so a hand-made file nested thousands deep would otherwise exhaust the stack.
inline constexpr int kMaxDepth = 1000;

/// Refuses text nested deeper than kMaxDepth, before a parser that recurses sees it.
inline base::Error checkDepth(std::string_view text) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return base::Error(fmt::format("parse error: nested deeper than {} levels", kMaxDepth));
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return {};
}


class Scanner {
 public:
  /// maxDepth: how deep arrays and objects may nest; beyond it the scanner gives up.
  Scanner(std::string_view text, size_t maxDepth)
      : p_(text.data()), end_(text.data() + text.size()), maxDepth_(maxDepth) {}

  /// Sends the events of the whole text to handler; false when the text is not one the scanner
  /// takes (the events sent so far are then to be thrown away).
  template <class Handler>
  bool run(Handler& h) {
    // Open containers: true for an object. After a value inside one, a comma or its end follows.
    std::vector<bool> open;
    skipSpace();
    if (!value(h, open)) return false;
    while (!open.empty()) {
      skipSpace();
      if (p_ == end_) return false;
      char c = *p_++;
      bool inObject = open.back();
      if (c == (inObject ? '}' : ']')) {
        open.pop_back();
        if (inObject ? !h.end_object() : !h.end_array()) return false;
        continue;
      }
      if (c != ',') return false;
      skipSpace();
      if (inObject && !key(h)) return false;
      if (!value(h, open)) return false;
    }
    skipSpace();
    return p_ == end_;
  }

 private:
  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // A member's key and the colon after it (spaces before the key already skipped).
  template <class Handler>
  bool key(Handler& h) {
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    if (!string(buf_)) return false;
    skipSpace();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    skipSpace();
    return h.key(buf_);
  }

  // One value; an object or an array is opened (its first member or element read, or its end).
  template <class Handler>
  bool value(Handler& h, std::vector<bool>& open) {
    for (;;) {
      if (p_ == end_) return false;
      char c = *p_;
      if (c == '{' || c == '[') {
        if (open.size() + 1 > maxDepth_) return false;
        ++p_;
        bool object = c == '{';
        if (object ? !h.start_object(static_cast<std::size_t>(-1)) : !h.start_array(static_cast<std::size_t>(-1))) {
          return false;
        }
        skipSpace();
        if (p_ != end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          return object ? h.end_object() : h.end_array();
        }
        open.push_back(object);
        if (object) {
          if (!key(h)) return false;
        }
        continue;  // the first member's value or the first element
      }
      ++p_;
      switch (c) {
        case '"':
          if (!string(buf_)) return false;
          return h.string(buf_);
        case 't': return literal("rue") && h.boolean(true);
        case 'f': return literal("alse") && h.boolean(false);
        case 'n': return literal("ull") && h.null();
        default: --p_; return number(h);
      }
    }
  }

  bool literal(std::string_view rest) {
    if (static_cast<size_t>(end_ - p_) < rest.size() || std::string_view(p_, rest.size()) != rest) return false;
    p_ += rest.size();
    return true;
  }

  // An integer: "-"? ("0" | [1-9][0-9]*), not followed by a fraction or an exponent.
  template <class Handler>
  bool number(Handler& h) {
    bool negative = false;
    if (p_ != end_ && *p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    uint64_t n = 0;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
        unsigned d = static_cast<unsigned>(*p_ - '0');
        if (n > (UINT64_MAX - d) / 10) return false;  // beyond 64 bits: the library makes it a fraction
        n = n * 10 + d;
        ++p_;
      }
    }
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || (*p_ >= '0' && *p_ <= '9'))) return false;
    if (!negative) return h.number_unsigned(n);
    if (n > static_cast<uint64_t>(INT64_MAX) + 1) return false;
    return h.number_integer(n == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(n));
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u".
  bool codeUnit(uint32_t& u) {
    if (end_ - p_ < 4) return false;
    u = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hex(p_[i]);
      if (d < 0) return false;
      u = u * 16 + static_cast<uint32_t>(d);
    }
    p_ += 4;
    return true;
  }

  static void appendUTF8(std::string& out, uint32_t r) {
    if (r < 0x80) {
      out += static_cast<char>(r);
    } else if (r < 0x800) {
      out += static_cast<char>(0xC0 | (r >> 6));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
      out += static_cast<char>(0xE0 | (r >> 12));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (r >> 18));
      out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    }
  }

  // The length of the well-formed UTF-8 sequence of more than one byte at p_, or 0.
  size_t multiByte() const {
    auto at = [&](size_t i) { return static_cast<unsigned char>(p_[i]); };
    size_t left = static_cast<size_t>(end_ - p_);
    auto cont = [&](size_t i, unsigned lo, unsigned hi) { return i < left && at(i) >= lo && at(i) <= hi; };
    unsigned b = at(0);
    if (b >= 0xC2 && b <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
    if (b == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
    if (b == 0xED) return cont(1, 0x80, 0x9F) && cont(2, 0x80, 0xBF) ? 3 : 0;
    if (b == 0xF0) return cont(1, 0x90, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3) return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    if (b == 0xF4) return cont(1, 0x80, 0x8F) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
  }

  // A string's content after its opening quote, up to and with its closing one.
  bool string(std::string& out) {
    out.clear();
    for (;;) {
      const char* run = p_;
      while (p_ != end_) {
        unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, static_cast<size_t>(p_ - run));
      if (p_ == end_) return false;
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        size_t n = multiByte();
        if (n == 0) return false;
        out.append(p_, n);
        p_ += n;
        continue;
      }
      // An escape.
      ++p_;
      if (p_ == end_) return false;
      char e = *p_++;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t u = 0;
          if (!codeUnit(u)) return false;
          if (u >= 0xDC00 && u <= 0xDFFF) return false;  // a low surrogate alone
          if (u >= 0xD800 && u <= 0xDBFF) {
            uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!codeUnit(low) || low < 0xDC00 || low > 0xDFFF) return false;
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUTF8(out, u);
          break;
        }
        default: return false;
      }
    }
  }

  const char* p_;
  const char* end_;
  size_t maxDepth_;
  std::string buf_;
};

}  // namespace hub::store::jsonscan
