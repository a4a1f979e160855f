/*
 * Turns the programs of the door BBS's xtrn.ini into doors of the hub. doorImportCmd reads the
 * options, the hub and the ini; planImport then sorts the programs into added, left out with
 * reasons, and already offered, without changing anything itself. A dry run plans on the hub as
 * loaded, while a real run plans inside UpdateHub, whose callback appends the planned doors.
 * importReport prints the same plan in both cases.
 */
#include "src/hub/cli/door_import.h"

#include <map>
#include <regex>

#include <fmt/format.h>

#include "src/base/letter_case.h"
#include "src/base/quote.h"
#include "src/hub/cli/commands.h"
#include "src/rlogin/terminal_types.h"

namespace hub::cli {
namespace {

// The multi-user flag of a program's settings in xtrn.ini (XTRN_MULTIUSER of Synchronet's sbbsdefs).
constexpr uint64_t kMultiUser = 1;

// A section of external programs: "[sec:CODE]" with its name and access requirement.
struct xtrnSection {
  std::string code;
  // Falls back to the code when the ini sets no name or an empty one.
  std::string name;
  std::string ars;
};

// The value of key in s, "" when s does not set it.
std::string value(const check::IniSection& s, std::string_view key) {
  // Keys match without regard to case, and the first matching entry wins, even when its value is
  // empty.
  for (const check::IniEntry& e : s.entries) {
    if (base::ascii::equalFold(e.key, key)) return e.value;
  }
  return "";
}

// The separator goes in only once out holds text, so empty items at the front leave none behind:
// "", "a", "b" with ", " gives "a, b".
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

// Why the program at prog cannot work through the hub at all, whatever the operator names.
void addHardReasons(const check::IniSection& prog, const std::string& xtrn, std::vector<std::string>& why) {
  const std::string code = base::ascii::toLower(xtrn);
  if (!std::regex_match(code, store::doorCodePattern())) {
    why.push_back(fmt::format("{} is not a door code (1-20 of a-z 0-9 _ -)", base::quote(code)));
  } else if (rlogin::IsTerminalType(code)) {
    why.push_back(fmt::format("{} is a terminal type, which never starts a door", code));
  }
  const std::string settingsText = value(prog, "settings");
  // Missing settings count as 0, which lacks the multi-user bit, so such a program is left out.
  // For settings=5, 5 & 1 is 1 and passes; for settings=4 it is 0 and adds the reason.
  std::optional<uint64_t> settings = check::iniNumber(settingsText.empty() ? "0" : settingsText);
  if (!settings) {
    why.push_back(fmt::format("settings={} is not a number", settingsText));
  } else if ((*settings & kMultiUser) == 0) {
    why.push_back(fmt::format("not multi-user (settings={})", settingsText.empty() ? "0" : settingsText));
  }
  const std::string eventText = value(prog, "event");
  // The two defaults pull in opposite directions: a missing event counts as 0 and passes, while
  // one that is not a number counts as 1 and leaves the program out.
  if (check::iniNumber(eventText.empty() ? "0" : eventText).value_or(1) != 0) {
    why.push_back(fmt::format("runs as an event (event={})", eventText));
  }
}

// The access requirements of a program and its section, as one text ("" for none).
std::string accessAsked(const check::IniSection& prog, const xtrnSection& sec) {
  std::vector<std::string> asks;
  if (!sec.ars.empty()) asks.push_back(fmt::format("section {} ars={}", sec.code, sec.ars));
  if (std::string ars = value(prog, "ars"); !ars.empty()) asks.push_back("ars=" + ars);
  if (std::string ars = value(prog, "execution_ars"); !ars.empty()) asks.push_back("execution_ars=" + ars);
  return join(asks, ", ");
}

}  // namespace

base::Result<std::string> sectionName(std::string_view name) {
  std::string_view trimmed = base::trimSpace(name);
  size_t chars = 0;
  bool printable = true;
  // chars goes up once per rune while i moves by the rune's bytes, so "Café" counts as 4
  // characters in 5 bytes.
  for (size_t i = 0; i < trimmed.size(); ++chars) {
    auto [rune, size] = base::decodeRune(trimmed.substr(i));
    // An invalid sequence decodes as U+FFFD of one byte; a real U+FFFD takes three.
    if (!base::isPrintRune(rune) || (rune == 0xFFFD && size == 1)) printable = false;
    i += size;
  }
  // A name of nothing but white space passes with 0 characters; door section relies on that to
  // clear a door's section.
  if (chars > kMaxSectionName || !printable) {
    return base::Error(fmt::format("a section name is at most {} printable characters (no control characters)",
                                   kMaxSectionName));
  }
  return std::string(trimmed);
}

base::Result<importPlan> planImport(const check::Ini& xtrn, const std::vector<store::Door>& doors,
                                    const std::vector<std::string>& sections) {
  std::vector<xtrnSection> secs;
  for (const check::IniSection* s : xtrn.withPrefix("sec:")) {
    std::string code = s->name.substr(4);
    std::string name = value(*s, "name");
    secs.push_back(xtrnSection{code, name.empty() ? code : name, value(*s, "ars")});
  }
  // A program may point to a section that has no entry of its own; it then gets its code as name
  // and asks for no access.
  auto findSection = [&](std::string_view code) -> xtrnSection {
    for (const xtrnSection& s : secs) {
      if (base::ascii::equalFold(s.code, code)) return s;
    }
    return xtrnSection{std::string(code), std::string(code), ""};
  };
  // The sections named, by code; a name that is no section's code or name fails the import.
  std::vector<std::string> named;
  for (const std::string& word : sections) {
    const xtrnSection* found = nullptr;
    for (const xtrnSection& s : secs) {
      if (base::ascii::equalFold(s.code, word) || base::ascii::equalFold(s.name, word)) found = &s;
    }
    if (!found) {
      std::vector<std::string> all;
      for (const xtrnSection& s : secs) all.push_back(fmt::format("{} ({})", s.code, s.name));
      return base::Error(fmt::format("xtrn.ini has no section {}; its sections: {}", base::quote(word),
                                     all.empty() ? "none" : join(all, ", ")));
    }
    // Whether the code or the name was typed, the code is kept, so isNamed has one form to
    // compare.
    named.push_back(found->code);
  }
  auto isNamed = [&](const std::string& code) {
    for (const std::string& n : named) {
      if (base::ascii::equalFold(n, code)) return true;
    }
    return false;
  };

  importPlan plan;
  std::map<std::string, bool> taken;  // the lower-cased codes of the doors added so far
  for (const check::IniSection* prog : xtrn.withPrefix("prog:")) {
    // "prog:SECTION:CODE"
    std::string rest = prog->name.substr(5);
    // "prog:GAMES:LORD" has become "GAMES:LORD"; colon is 5, which gives section GAMES and code
    // LORD. A key without this second colon is passed over and does not appear in the report.
    size_t colon = rest.find(':');
    if (colon == std::string::npos) continue;
    const xtrnSection sec = findSection(rest.substr(0, colon));
    const std::string code = rest.substr(colon + 1);
    // Filtering before the check for offered doors keeps plan.offered to the programs of the
    // chosen sections.
    if (!named.empty() && !isNamed(sec.code)) continue;
    std::string name = value(*prog, "name");
    if (name.empty()) name = code;

    bool offered = false;
    // The XTRN code decides, not the door code: a door my-lord that starts LORD already offers the
    // program LORD.
    for (const store::Door& d : doors) offered = offered || base::ascii::equalFold(d.Xtrn, code);
    if (offered) {
      ++plan.offered;
      continue;
    }
    std::vector<std::string> why;
    addHardReasons(*prog, code, why);
    const std::string asked = accessAsked(*prog, sec);
    // Once sections are named, only their programs get past the filter above, so access is then no
    // reason to leave one out; it becomes the note beside the added door.
    if (!asked.empty() && named.empty()) {
      why.push_back("asks for " + asked);
      plan.accessLeftOut = true;
    }
    base::Result<std::string> section = sectionName(sec.name);
    if (!section.ok()) why.push_back(fmt::format("the section's name: {}", section.error().message()));
    const std::string door = base::ascii::toLower(code);
    // Clashes are looked for only when nothing else speaks against the program, so each left-out
    // program shows either its own faults or the clash.
    if (why.empty()) {
      const store::Door* same = nullptr;
      for (const store::Door& d : doors) {
        if (!same && base::ascii::equalFold(d.Code, door)) same = &d;
      }
      if (same) {
        why.push_back(fmt::format("the hub's door {} starts XTRN {}; left alone", same->Code, same->Xtrn));
      } else if (taken.count(door)) {
        why.push_back(fmt::format("another program has the code {}", door));
      }
    }
    if (!why.empty()) {
      plan.leftOut.push_back(leftOutProgram{code, sec.name, name, join(why, "; ")});
      continue;
    }
    // Only an added door claims its code. With LORD in two sections, the first becomes door lord
    // and the second is left out; had the first been left out, the second could still come in.
    taken[door] = true;
    // why is empty here, so section is known to hold a value. The fields are given by position and
    // must follow the order in store::Door.
    plan.added.push_back(store::Door{door, name, base::ascii::toUpper(code), true, *section});
    // Every added door gets an entry, even an empty one, because importReport reads added and
    // addedNotes by the same index.
    plan.addedNotes.push_back(asked.empty() ? "" : "asks for " + asked);
  }
  return plan;
}

namespace {

std::string plural(size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// The added doors and the programs left out, as tables; the count of those already offered.
std::string importReport(const importPlan& plan, bool dryRun) {
  // Rows are joined with tabs and spaced by alignColumns at the end. The title and blank lines
  // hold no tab, so they end a column block and each table gets its own widths.
  std::string text;
  if (plan.added.empty()) {
    text += "Nothing to add.\n";
  } else {
    bool notes = false;
    for (const std::string& note : plan.addedNotes) notes = notes || !note.empty();
    text += fmt::format("{} {}:\n", dryRun ? "Would add" : "Added", plural(plan.added.size(), "door", "doors"));
    text += notes ? "CODE\tXTRN\tSECTION\tNAME\tNOTE\n" : "CODE\tXTRN\tSECTION\tNAME\n";
    for (size_t i = 0; i < plan.added.size(); ++i) {
      const store::Door& d = plan.added[i];
      text += fmt::format("{}\t{}\t{}\t{}", d.Code, d.Xtrn, d.Section, d.Name);
      // With a NOTE column, a door without a note still gets the tab, which keeps its name in the
      // NAME column's block.
      text += notes ? "\t" + plan.addedNotes[i] + "\n" : "\n";
    }
  }
  if (!plan.leftOut.empty()) {
    text += fmt::format("\nLeft out {}:\nXTRN\tSECTION\tNAME\tWHY\n", plural(plan.leftOut.size(), "program", "programs"));
    for (const leftOutProgram& p : plan.leftOut) text += fmt::format("{}\t{}\t{}\t{}\n", p.xtrn, p.section, p.name, p.why);
  }
  if (plan.accessLeftOut) {
    text += "\nA program that asks for access comes in when its section is named (quorvel door import\n"
            "<section>); the hub's accounts on the door BBS must then meet what it asks for.\n";
  }
  if (plan.offered > 0) {
    text += fmt::format("\nAlready offered as doors, left as they are: {}.\n", plural(plan.offered, "program", "programs"));
  }
  if (dryRun) text += "\nDry run: hub.json is unchanged.\n";
  return alignColumns(text);
}

}  // namespace

base::Error doorImportCmd(const store::Store& store, const Words& words, std::ostream& out) {
  bool dryRun = false;
  std::vector<std::string> sections;
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--dry-run") {
      dryRun = true;
    } else if (words[i].rfind("--", 0) == 0) {
      return base::Error(fmt::format("unknown option {}", words[i]));
    } else {
      sections.push_back(words[i]);
    }
  }
  base::Result<store::Hub> hub = store.LoadHub();
  if (!hub.ok()) return hub.error();
  if (store::doorBBS(hub->Settings) == "kestrine") {
    out << "Nothing to import: the door BBS is kestrine, which keeps no list of programs to take doors from.\n";
    return base::Error();
  }
  if (hub->Settings.SBBSCtrl.empty()) {
    return base::Error("sbbs_ctrl is not set (quorvel set sbbs_ctrl <Synchronet's ctrl folder>)");
  }
  base::Result<check::Ini> xtrn = check::readIni(hub->Settings.SBBSCtrl + "/xtrn.ini");
  if (!xtrn.ok()) return base::Error(fmt::format("the door BBS's programs: {}", xtrn.error().message()));

  importPlan plan;
  if (dryRun) {
    base::Result<importPlan> planned = planImport(*xtrn, hub->Doors, sections);
    if (!planned.ok()) return planned.error();
    plan = std::move(*planned);
  } else {
    // Planned again under the lock, against the doors as they are now; with nothing to add,
    // hub.json is not written at all.
    bool nothing = false;
    base::Error err = store.UpdateHub([&](store::Hub& h) -> base::Error {
      base::Result<importPlan> planned = planImport(*xtrn, h.Doors, sections);
      if (!planned.ok()) return planned.error();
      plan = std::move(*planned);
      if (plan.added.empty()) {
        nothing = true;
        // Returning an error is what keeps UpdateHub from writing. The nothing flag tells this
        // case from a real failure, so the report is still printed; a planning error leaves the
        // flag false and is returned below.
        return base::Error("nothing to add");
      }
      h.Doors.insert(h.Doors.end(), plan.added.begin(), plan.added.end());
      return base::Error();
    });
    if (err && !nothing) return err;
  }
  out << importReport(plan, dryRun);
  return base::Error();
}

}  // namespace hub::cli
