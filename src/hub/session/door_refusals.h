// The door BBS's refusals of a logon that the hub's RLogin login cannot see: Synchronet accepts the
// login (its answer byte is a yes), then writes one line and closes before any door starts. The
// texts come from the door BBS's text.dat where the hub can read it (a sysop may have changed
// them), else they are Synchronet 3.22a's; RefusalWatch finds them in the door BBS's first bytes.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace hub::session {

/// Why the door BBS refused the logon.
enum class DoorRefusal {
  none,
  noFreeNode,      ///< every node is in use ("Sorry, all terminal nodes are in use ...", built in)
  noMoreLogons,    ///< text.dat NoMoreLogons (336): the account's logons per day are used up
  oneLogonADay,    ///< text.dat R_Logons (337): the account may log on once a day
  noNodeAccess,    ///< text.dat NoNodeAccess (388): the account may not use the node
  accountExpired,  ///< text.dat AccountHasExpired (645)
};

/// One refusal and the text a terminal shows of it.
struct RefusalText {
  DoorRefusal why = DoorRefusal::none;
  std::string visible;  ///< see visibleText; never empty
};

/// The refusals with the texts of text.dat in the Synchronet control folder sbbsCtrl; a text that
/// the file lacks, or all of them when it cannot be read (or sbbsCtrl is empty), is 3.22a's.
std::vector<RefusalText> refusalTexts(const std::string& sbbsCtrl);
/// The same over text.dat's content.
std::vector<RefusalText> refusalTextsOf(std::string_view textDat);

/// text.dat's strings by their names: each entry is one or more C-style quoted strings (an entry
/// goes on to the next line after a backslash that follows a string), then a comment with its
/// number and name; the escapes are decoded (\r, \n, \t, \\, \", \xHH, octal as \1).
std::map<std::string, std::string> parseTextDat(std::string_view textDat);

/// What a terminal shows of text: Ctrl-A attribute codes (Ctrl-A and the character after it),
/// ANSI escape sequences and every other control character left out.
std::string visibleText(std::string_view text);

/// The operator's words for a refusal of the account alias: "door BBS has no free node", "door BBS
/// has no more logons today for \"Bob (ABC)\"", ...
std::string refusalReason(DoorRefusal why, const std::string& alias);

/// Watches the door BBS's output as it passes to the player for a refusal: the refusal's text
/// within the first kWatched bytes, with at most kTrailing visible characters after it (the door
/// BBS's last words: a door's own screen that happens to hold such a text goes on past them). The
/// bytes may come cut anywhere. Nothing is held back: the door BBS's line reaches the player.
class RefusalWatch {
 public:
  static constexpr size_t kWatched = 4096;  ///< as LogonWatch: the refusal comes long before this
  static constexpr size_t kTrailing = 80;   ///< one line ("Please try again later.")

  explicit RefusalWatch(std::vector<RefusalText> texts);

  /// The next of the door BBS's bytes.
  void see(std::string_view bytes);
  /// The refusal, once its text was seen and no more than kTrailing visible characters followed.
  DoorRefusal refusal() const { return trailing_ <= kTrailing ? found_ : DoorRefusal::none; }

 private:
  enum class State { plain, escape, sequence };
  std::vector<RefusalText> texts_;
  size_t longest_ = 0;
  size_t seen_ = 0;        // bytes looked at
  State state_ = State::plain;
  std::string tail_;       // the last visible characters, for a text cut between reads
  DoorRefusal found_ = DoorRefusal::none;
  size_t trailing_ = 0;    // visible characters since the refusal's text
};

}  // namespace hub::session
