/*
 * Reads the kernel's table of TCP sockets from text and answers questions about the listeners in
 * it. parseProcNetTcp cuts each line into fields, keeps the listening ones and turns their
 * hexadecimal address and port into a Listener through addressText and hexBytes. listensFor and
 * isLoopback then compare addresses as plain text, so they rely on the spelling that addressText
 * produces.
 */
#include "src/hub/check/listening.h"

#include <cstdint>
#include <cstdio>

#include <fmt/format.h>

namespace hub::check {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of a hexadecimal text, in order; empty when it is not one.
std::vector<uint8_t> hexBytes(std::string_view hex) {
  std::vector<uint8_t> out;
  if (hex.size() % 2 != 0) return out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

// The kernel prints an address as 32-bit words in the machine's byte order: on the little-endian
// machines the hub runs on, each word's bytes stand reversed.
std::string addressText(std::string_view hex, bool v6) {
  std::vector<uint8_t> b = hexBytes(hex);
  if (b.size() != (v6 ? 16u : 4u)) return "";
  for (size_t w = 0; w < b.size(); w += 4) {
    std::swap(b[w], b[w + 3]);
    std::swap(b[w + 1], b[w + 2]);
  }
  if (!v6) return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
  bool mapped = true;
  for (int i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
  if (mapped && b[10] == 0xff && b[11] == 0xff) return fmt::format("::ffff:{}.{}.{}.{}", b[12], b[13], b[14], b[15]);
  // Shortened as usual: the longest run of zero groups (two or more) becomes "::".
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  int bestAt = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // The strict ">" lets the first of two equally long runs win.
    if (j - i > bestLen && j - i >= 2) bestAt = i, bestLen = j - i;
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestAt) {
      out += "::";
      // The loop's own ++i adds the last step, so the next group is the first after the run.
      i += bestLen - 1;
      continue;
    }
    // After "::" no further colon may follow: seven zero groups and a 1 give "::1", and eight zero
    // groups give "::".
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", g[i]);
  }
  return out;
}

}  // namespace

std::vector<Listener> parseProcNetTcp(std::string_view text, bool v6) {
  std::vector<Listener> out;
  size_t at = text.find('\n');  // the heading
  // Here at is the line break before the line to be read, so the heading is passed over. A break
  // at the end of the text gives an empty line, which has too few fields.
  while (at != std::string_view::npos && at < text.size()) {
    size_t end = text.find('\n', at + 1);
    std::string_view line = text.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
    at = end;
    // "  0: 0100007F:0201 00000000:0000 0A ...": slot, local address, remote address, state.
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size() && fields.size() < 4) {
      while (i < line.size() && line[i] == ' ') ++i;
      size_t j = line.find(' ', i);
      if (j == std::string_view::npos) j = line.size();
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
    if (fields.size() < 4 || fields[3] != "0A") continue;  // 0A: TCP_LISTEN
    std::string_view local = fields[1];
    size_t colon = local.find(':');
    if (colon == std::string_view::npos) continue;
    std::string address = addressText(local.substr(0, colon), v6);
    // The port is printed as a number, high digits first, so its bytes are not swapped: "0201" is
    // 2 * 256 + 1 = 513.
    std::vector<uint8_t> port = hexBytes(local.substr(colon + 1));
    if (address.empty() || port.size() != 2) continue;
    out.push_back(Listener{address, port[0] << 8 | port[1]});
  }
  return out;
}

// Looks at the text only; a name such as "localhost" has to be made an address first.
bool isLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

bool listensFor(const std::vector<Listener>& all, const std::string& address, int port) {
  bool v6 = address.find(':') != std::string::npos;
  std::string mapped = v6 ? "" : "::ffff:" + address;
  for (const Listener& l : all) {
    if (l.port != port) continue;
    if (l.address == address || l.address == "::" || (!v6 && l.address == "0.0.0.0") || l.address == mapped) return true;
  }
  return false;
}

}  // namespace hub::check
