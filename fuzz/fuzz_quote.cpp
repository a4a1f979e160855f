// The quoting functions: Go-style %q (log lines, the door code in "connected" lines) and the JSON
// string form of the hub's files. Properties, for any bytes:
//   quote: the result is double-quoted, valid printable UTF-8 on one line, and unquoting it (by the
//   escape rules, decoded here independently) gives back the input byte for byte;
//   jsonQuote: the JSON reader reads the result back as the input, with every byte that is not
//   valid UTF-8 turned into U+FFFD; "<", ">" and "&" never appear bare.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "src/base/quote.h"
#include "src/hub/store/json_format.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes a double-quoted Go literal; nullopt when it is not one.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size();) {
    char c = q[i];
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= q.size()) return std::nullopt;
    char e = q[i + 1];
    i += 2;
    switch (e) {
      case 'a': out.push_back('\a'); continue;
      case 'b': out.push_back('\b'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'r': out.push_back('\r'); continue;
      case 't': out.push_back('\t'); continue;
      case 'v': out.push_back('\v'); continue;
      case '\\': out.push_back('\\'); continue;
      case '"': out.push_back('"'); continue;
      default: break;
    }
    size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || i + digits > q.size()) return std::nullopt;
    uint32_t v = 0;
    for (size_t k = 0; k < digits; ++k) {
      int h = hexValue(q[i + k]);
      if (h < 0) return std::nullopt;
      v = v * 16 + static_cast<uint32_t>(h);
    }
    i += digits;
    if (e == 'x') {
      out.push_back(static_cast<char>(v));
    } else {
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
      base::appendRune(out, v);
    }
  }
  return out;
}

// text with each byte that does not start a valid UTF-8 sequence replaced by U+FFFD.
std::string validUTF8(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    auto [r, n] = base::decodeRune(text);
    base::appendRune(out, r);
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string q = base::quote(text);
  fuzz::check(validUTF8(q) == q, "quote gives valid UTF-8");
  for (std::string_view rest = q; !rest.empty();) {
    auto [r, n] = base::decodeRune(rest);
    fuzz::check(base::isPrintRune(r), "quote gives printable runes only");
    rest.remove_prefix(n);
  }
  std::optional<std::string> back = unquote(q);
  fuzz::check(back.has_value(), "quote gives a well-formed literal");
  fuzz::check(*back == text, "unquoting the quote gives back the bytes");

  std::string j = hub::store::jsonQuote(text);
  fuzz::check(j.find_first_of("<>&") == std::string::npos, "<, > and & are escaped");
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(j);
  } catch (const std::exception&) {
    fuzz::check(false, "jsonQuote gives a JSON string");
  }
  fuzz::check(parsed.is_string() && parsed.get<std::string>() == validUTF8(text),
              "the JSON reader reads the input back, invalid bytes as U+FFFD");
  return 0;
}
