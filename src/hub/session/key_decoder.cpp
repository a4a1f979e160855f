/*
 * Turns terminal bytes into menu keys one byte at a time, as a state machine whose state outlives
 * each call. feed passes bytes outside a sequence to ground, which gathers UTF-8 runes in partial_
 * or enters a sequence at ESC; parameter bytes collect in params_ until finishCSI names the key. A
 * byte that cannot continue what is pending ends it and is read afresh. abandon clears whatever is
 * still unfinished.
 */
#include "src/hub/session/key_decoder.h"

#include "src/base/quote.h"

namespace hub::session {
namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr size_t kMaxParams = 16;  // more parameter bytes than any key sends are eaten, not kept

// How many bytes a rune that starts with lead takes (0: lead starts none).
size_t runeLength(unsigned char lead) {
  // 0xC0 and 0xC1 could only start overlong forms and 0xF5 and up would pass U+10FFFF, so they
  // give 0, as continuation bytes do.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

menuKey rune(char32_t r) { return menuKey{menuKey::Kind::rune, r}; }
menuKey named(menuKey::Kind k) { return menuKey{k, 0}; }

}  // namespace

void keyDecoder::feed(std::string_view bytes, std::vector<menuKey>& keys) {
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    switch (state_) {
      case state::ground:
        ground(b, keys);
        break;
      case state::escape:
        if (b == '[') {
          state_ = state::csi;
          params_.clear();
        } else if (b == 'O') {
          state_ = state::ss3;
        } else if (b != kEsc) {  // the escape character alone: dropped, the byte read afresh
          // The state is reset before ground runs, since ground may itself move to escape; the
          // other way round, an ESC that cuts a sequence off would lose its own sequence.
          state_ = state::ground;
          ground(b, keys);
        }
        break;
      case state::csi:
        // Tested ahead of the final bytes, because "[" (0x5B) lies in their range and would end
        // the sequence here.
        if (b == '[' && params_.empty()) {
          state_ = state::csiLinux;
        } else if (b >= 0x30 && b <= 0x3F) {
          if (params_.size() < kMaxParams) params_.push_back(static_cast<char>(b));
        } else if (b >= 0x20 && b <= 0x2F) {
          // an intermediate byte: part of the sequence
        } else if (b >= 0x40 && b <= 0x7E) {
          finishCSI(static_cast<char>(b), keys);
          state_ = state::ground;
        } else {  // no byte of a sequence: the sequence was cut off
          state_ = state::ground;
          ground(b, keys);
        }
        break;
      case state::csiLinux:
      case state::ss3:
        if (b < 0x20 || b >= 0x7F) {
          state_ = state::ground;
          ground(b, keys);
          break;
        }
        if (state_ == state::ss3 && b >= 'A' && b <= 'D') {
          constexpr menuKey::Kind arrows[] = {menuKey::Kind::up, menuKey::Kind::down, menuKey::Kind::right,
                                              menuKey::Kind::left};
          // 'C' - 'A' is 2, which picks right: the table follows the order of the final letters,
          // not that of the enum.
          keys.push_back(named(arrows[b - 'A']));
        } else {
          keys.push_back(named(menuKey::Kind::other));
        }
        state_ = state::ground;
        break;
    }
  }
}

void keyDecoder::ground(unsigned char b, std::vector<menuKey>& keys) {
  if (!partial_.empty()) {
    if ((b & 0xC0) == 0x80) {
      partial_.push_back(static_cast<char>(b));
      // For E2 82 AC the lead asks for 3 bytes: 82 makes 2 and returns, AC makes 3 and the rune
      // U+20AC is decoded.
      if (partial_.size() < runeLength(static_cast<unsigned char>(partial_[0]))) return;
      auto [r, n] = base::decodeRune(partial_);
      keys.push_back(rune(n == partial_.size() ? r : 0xFFFD));
      partial_.clear();
      return;
    }
    // The byte that cut the rune short is still handled below: E2 then "A" gives the replacement
    // character, then "A".
    keys.push_back(rune(0xFFFD));  // a rune cut short
    partial_.clear();
  }
  if (b == kEsc) {
    state_ = state::escape;
  } else if (b < 0x80) {
    keys.push_back(rune(b));
  } else if (runeLength(b) > 0) {
    partial_.push_back(static_cast<char>(b));
  } else {
    keys.push_back(rune(0xFFFD));
  }
}

void keyDecoder::finishCSI(char final, std::vector<menuKey>& keys) {
  switch (final) {
    case 'A':
      keys.push_back(named(menuKey::Kind::up));
      return;
    case 'B':
      keys.push_back(named(menuKey::Kind::down));
      return;
    case 'C':
      keys.push_back(named(menuKey::Kind::right));
      return;
    case 'D':
      keys.push_back(named(menuKey::Kind::left));
      return;
    case '~':
      // The whole parameter text must match, so ESC [ 5 ; 5 ~ is other, while the arrows above
      // ignore their parameters.
      if (params_ == "5") {
        keys.push_back(named(menuKey::Kind::pageUp));
        return;
      }
      if (params_ == "6") {
        keys.push_back(named(menuKey::Kind::pageDown));
        return;
      }
      break;
    default:
      break;
  }
  keys.push_back(named(menuKey::Kind::other));
}

void keyDecoder::abandon(std::vector<menuKey>& keys) {
  // Runes gather only in the ground state, so one call adds at most one key.
  if (!partial_.empty()) keys.push_back(rune(0xFFFD));
  partial_.clear();
  params_.clear();
  state_ = state::ground;
}

}  // namespace hub::session
