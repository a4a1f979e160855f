// The player's keys as a terminal sends them: runes (UTF-8) and the keys that come as escape
// sequences (arrows, page keys, function keys), told apart also when a sequence or a rune is split
// across reads. No byte of an escape sequence is ever a rune.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hub::session {

/// One key the player pressed.
struct menuKey {
  enum class Kind {
    rune,      ///< a character, in r (the replacement character for bytes that are not UTF-8)
    up,
    down,
    right,
    left,
    pageUp,
    pageDown,
    other,     ///< any other escape sequence (function keys, Home, End, ...): no key of the menu
  };
  Kind kind = Kind::rune;
  char32_t r = 0;
};

/// Turns the bytes the player sends into keys. Keeps an unfinished escape sequence or rune from one
/// chunk to the next. An escape character followed by anything but "[" or "O" is dropped and what
/// follows is read afresh (so a lone ESC swallows no key); a sequence left unfinished is dropped
/// by abandon (the menu calls it when nothing more came for a short while).
class keyDecoder {
 public:
  /// Appends the keys that bytes complete to keys.
  void feed(std::string_view bytes, std::vector<menuKey>& keys);
  /// Whether an escape sequence or a rune is waiting for its next bytes.
  bool pending() const { return state_ != state::ground || !partial_.empty(); }
  /// Drops an unfinished escape sequence (none of its bytes is a key) or rune (one replacement
  /// character).
  void abandon(std::vector<menuKey>& keys);

 private:
  enum class state {
    ground,   ///< between keys
    escape,   ///< after ESC
    csi,      ///< after ESC [ (parameters and intermediates until a final byte)
    csiLinux, ///< after ESC [ [ (the Linux console's F1 to F5: one more byte)
    ss3,      ///< after ESC O (one more byte)
  };
  void ground(unsigned char b, std::vector<menuKey>& keys);
  void finishCSI(char final, std::vector<menuKey>& keys);

  state state_ = state::ground;
  std::string params_;   ///< the parameter bytes of a CSI sequence so far (kept short)
  std::string partial_;  ///< the first bytes of a rune split across chunks
};

}  // namespace hub::session
