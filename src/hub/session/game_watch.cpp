#include "src/hub/session/game_watch.h"

#include <algorithm>
#include <array>

namespace hub::session {

void KeyClock::saw(std::string_view bytes, Clock::time_point now) {
  for (size_t i = 0; i < bytes.size();) {
    const char c = bytes[i];
    switch (state_) {
      case State::plain:
        if (c == '\x1b') {
          state_ = State::escape;
          escapeAt_ = now;
        } else if (c != '\0') {
          lastKey_ = now;
        }
        ++i;
        break;
      case State::escape:
        if (c == '[') {
          state_ = State::sequence;
          ++i;
        } else {
          lastKey_ = escapeAt_;  // a lone ESC, or ESC with a key (Alt): a key; c is looked at again
          state_ = State::plain;
        }
        break;
      case State::sequence:
        if ((c >= '0' && c <= '9') || c == ';' || c == '?') {
          ++i;
        } else if (c == 'R' || c == 'c') {
          state_ = State::plain;  // a reply of the terminal's own
          ++i;
        } else {
          lastKey_ = now;  // an arrow or function key; its final byte belongs to it
          state_ = State::plain;
          if (c >= '@' && c <= '~') ++i;
        }
        break;
    }
  }
}

std::optional<KeyClock::Clock::time_point> KeyClock::lastKey() const {
  // An ESC whose sequence has not ended is taken for a key: a reply comes whole at once.
  if (state_ != State::plain && (!lastKey_ || *lastKey_ < escapeAt_)) return escapeAt_;
  return lastKey_;
}

size_t LogonWatch::pass(std::string_view bytes) {
  static constexpr std::array<std::string_view, 2> kRefusals = {"Invalid Logon", "UNKNOWN USER"};
  constexpr size_t kLongest = 12;
  if (!refusal_.empty()) return 0;
  if (seen_ >= kWatched) return bytes.size();
  seen_ += bytes.size();
  const std::string text = tail_ + std::string(bytes);
  size_t first = std::string::npos;
  for (std::string_view refusal : kRefusals) {
    size_t at = text.find(refusal);
    if (at != std::string::npos && at < first) {
      first = at;
      refusal_ = refusal;
    }
  }
  if (first != std::string::npos) return first > tail_.size() ? first - tail_.size() : 0;
  tail_ = text.substr(text.size() > kLongest ? text.size() - kLongest : 0);
  return bytes.size();
}

bool keepLastScreen(std::chrono::steady_clock::duration lasted, std::optional<KeyClock::Clock::time_point> lastKey,
                    KeyClock::Clock::time_point closed, const Timing& timing) {
  if (lasted <= timing.shortPlay + timing.terminalDetection) return true;
  if (!lastKey) return true;
  return closed - *lastKey > timing.playerEnded;
}

}  // namespace hub::session
