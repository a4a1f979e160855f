// bbs: the member BBSes — add, list, show, passwd, enable, disable, note, remove, disconnect.
#include <chrono>
#include <filesystem>
#include <regex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "src/base/bcrypt.h"
#include "src/base/quote.h"
#include "src/hub/cli/commands.h"
#include "src/hub/front/status.h"
#include "src/os/os.h"

namespace hub::cli {
namespace {

// bcrypt uses at most 72 bytes of a password, so a longer setting than that would add nothing.
constexpr size_t kPasswordLength = 32;

base::Error noBBS(const std::string& tag) { return base::Error(fmt::format("no BBS with tag {}", tag)); }

// A new password and its bcrypt hash; made before any lock is taken, as hashing is slow.
base::Result<std::pair<std::string, std::string>> newPassword() {
  // The plain text goes back to the caller beside its hash, because the BBS record keeps only the
  // hash and the text can't be had again from it.
  std::string password = store::Store::randomString(kPasswordLength);
  base::Result<std::string> hash = base::bcryptHash(password);
  if (!hash.ok()) return hash.error();
  return std::make_pair(std::move(password), std::move(*hash));
}

// Checks the words and builds the whole record first, then stores it in one update, and prints the
// password only once that update has succeeded. A failure at any step returns before anything is
// printed.
base::Error add(const store::Store& store, const Words& words, std::ostream& out) {
  if (base::Error err = need(words, 3, "bbs add <TAG> \"<BBS name>\" [--user <ssh user>] [--contact <text>]")) {
    return err;
  }
  store::BBS bbs;
  bbs.Tag = base::ascii::toUpper(words[1]);
  if (!std::regex_match(bbs.Tag, store::tagPattern())) return base::Error("the tag must be 2-8 letters or digits");
  bbs.Name = words[2];
  bbs.Enabled = true;
  bbs.Added = base::Time::now();
  // Options come in pairs after the subcommand, tag and name, hence the start at 3 and the step of
  // 2. With "add ABC Name --user" there are 4 words, so at i = 3 the value is missing and the
  // command fails. An option given twice keeps its last value.
  for (size_t i = 3; i < words.size(); i += 2) {
    if (i + 1 >= words.size()) return base::Error(fmt::format("{} needs a value", words[i]));
    if (words[i] == "--user") {
      bbs.SSHUser = base::ascii::toLower(words[i + 1]);
    } else if (words[i] == "--contact") {
      bbs.Contact = words[i + 1];
    } else {
      return base::Error(fmt::format("unknown option {}", words[i]));
    }
  }
  // Tag ABC without --user gives abc_bbs. The default passes through the same pattern test as a
  // name that was typed.
  if (bbs.SSHUser.empty()) bbs.SSHUser = base::ascii::toLower(bbs.Tag) + "_bbs";
  if (!std::regex_match(bbs.SSHUser, store::sshUserPattern())) {
    return base::Error("the ssh user must be 3-40 of a-z 0-9 _ . -");
  }
  auto password = newPassword();
  if (!password.ok()) return password.error();
  bbs.PasswordHash = password->second;
  store::Hub saved;
  // Both duplicate tests run inside the update, on the same hub data that the new record joins;
  // tested beforehand, they could miss a BBS added in the meantime. An error returned here makes
  // the command fail.
  base::Error err = store.UpdateHub([&](store::Hub& hub) -> base::Error {
    if (hub.FindBBS(bbs.Tag)) return base::Error(fmt::format("tag {} is already in use", bbs.Tag));
    if (hub.FindBBSByUser(bbs.SSHUser)) {
      return base::Error(fmt::format("ssh user {} is already in use", bbs.SSHUser));
    }
    hub.BBSes.push_back(bbs);
    // The copy outlives the update: connectorINI needs the hub's public host and port after the
    // callback has returned.
    saved = hub;
    return base::Error();
  });
  if (err) return err;
  out << fmt::format("Added {} ({}). The password is shown only now.\n\n{}", bbs.Tag, bbs.Name,
                     connectorINI(saved, bbs, password->first));
  return base::Error();
}

base::Error list(const store::Store& store, std::ostream& out) {
  base::Result<store::Hub> hub = store.LoadHub();
  if (!hub.ok()) return hub.error();
  std::string table = "TAG\tNAME\tSSH USER\tSTATUS\tLAST SEEN\n";
  for (const store::BBS& b : hub->BBSes) {
    table += fmt::format("{}\t{}\t{}\t{}\t{}\n", b.Tag, b.Name, b.SSHUser, b.Enabled ? "enabled" : "DISABLED",
                         when(b.LastSeen));
  }
  out << alignColumns(table);
  return base::Error();
}

base::Error show(const store::Store& store, const Words& words, std::ostream& out) {
  if (base::Error err = need(words, 2, "bbs show <TAG>")) return err;
  base::Result<store::Hub> hub = store.LoadHub();
  if (!hub.ok()) return hub.error();
  // b points into the loaded hub, so hub must stay alive and unchanged until the text is written.
  const store::BBS* b = hub->FindBBS(words[1]);
  if (!b) return noBBS(words[1]);
  long players = 0;
  // An unreadable players.json counts as no players.
  if (base::Result<store::Players> all = store.LoadPlayers(); all.ok()) {
    for (const auto& [key, p] : *all) {
      // Compares with the tag as stored, not as typed, so the spelling on the command line has no
      // effect on the count.
      if (p.Tag == b->Tag) ++players;
    }
  }
  out << fmt::format(
      "Tag:       {}\nName:      {}\nSSH user:  {}\nEnabled:   {}\nContact:   {}\nNotes:     {}\n"
      "Added:     {}\nLast seen: {}\nPlayers:   {}\n",
      b->Tag, b->Name, b->SSHUser, b->Enabled ? "true" : "false", b->Contact, b->Notes, when(b->Added),
      when(b->LastSeen), players);
  return base::Error();
}

// Replaces the stored hash, which makes the old password useless for new logins. The new one is
// hashed before the tag is looked up, so an unknown tag is reported only after that work.
base::Error passwd(const store::Store& store, const Words& words, std::ostream& out) {
  if (base::Error err = need(words, 2, "bbs passwd <TAG>")) return err;
  auto password = newPassword();
  if (!password.ok()) return password.error();
  store::Hub saved;
  store::BBS changed;
  base::Error err = store.UpdateHub([&](store::Hub& hub) -> base::Error {
    store::BBS* b = hub.FindBBS(words[1]);
    if (!b) return noBBS(words[1]);
    b->PasswordHash = password->second;
    // Copied after the new hash is set; the pointer b is not to be used once the callback has
    // ended.
    changed = *b;
    saved = hub;
    return base::Error();
  });
  if (err) return err;
  out << fmt::format("New password for {} (shown only now). Its open sessions keep running until they end.\n\n{}",
                     changed.Tag, connectorINI(saved, changed, password->first));
  return base::Error();
}

// Serves both enable and disable, told apart by the subcommand itself; bbsCmd passes no other word
// here. Setting the state that a BBS already has succeeds as well.
base::Error setEnabled(const store::Store& store, const Words& words, std::ostream& out) {
  const std::string& sub = words[0];
  if (base::Error err = need(words, 2, fmt::format("bbs {} <TAG>", sub))) return err;
  std::string tag;
  base::Error err = store.UpdateHub([&](store::Hub& hub) -> base::Error {
    store::BBS* b = hub.FindBBS(words[1]);
    if (!b) return noBBS(words[1]);
    b->Enabled = sub == "enable";
    tag = b->Tag;
    return base::Error();
  });
  if (err) return err;
  // The d after the second placeholder makes the past form: disable becomes "disabled".
  out << fmt::format("{} {}d. (Applies to new sessions; games already running carry on.)\n", tag, sub);
  return base::Error();
}

base::Error note(const store::Store& store, const Words& words) {
  if (base::Error err = need(words, 3, "bbs note <TAG> \"<text>\"")) return err;
  return store.UpdateHub([&](store::Hub& hub) -> base::Error {
    store::BBS* b = hub.FindBBS(words[1]);
    if (!b) return noBBS(words[1]);
    b->Notes = words[2];
    return base::Error();
  });
}

base::Error remove(const store::Store& store, const Words& words, std::ostream& out) {
  if (base::Error err = need(words, 2, "bbs remove <TAG>")) return err;
  std::string tag;
  base::Error err = store.UpdateHub([&](store::Hub& hub) -> base::Error {
    store::BBS* b = hub.FindBBS(words[1]);
    if (!b) return noBBS(words[1]);
    // The tag is copied before the erase, since b then no longer points at this BBS.
    tag = b->Tag;
    // The distance from the start of the vector turns the pointer into an index, and so into the
    // iterator that erase needs.
    hub.BBSes.erase(hub.BBSes.begin() + (b - hub.BBSes.data()));
    return base::Error();
  });
  if (err) return err;
  out << fmt::format("Removed {}.\n", tag);
  return base::Error();
}

// Settles the tag first, from the hub's records or else from the running server's status, then
// checks that a server runs, and only then leaves the request. An unknown tag is thus an error
// even when no server is running.
base::Error disconnect(const store::Store& store, const Words& words, std::ostream& out) {
  if (base::Error err = need(words, 2, "bbs disconnect <TAG>")) return err;
  base::Result<store::Hub> hub = store.LoadHub();
  if (!hub.ok()) return hub.error();
  std::string tag;
  if (const store::BBS* b = hub->FindBBS(words[1])) {
    tag = b->Tag;
  } else if (std::regex_match(base::ascii::toUpper(words[1]), store::tagPattern())) {
    // Removed already: its connections may still carry players, whom this cuts off.
    base::Result<std::string> status = os::readFile(store.path(front::kStatusFile));
    // A status file that can't be read or parsed is not reported as such: tag stays empty and the
    // command answers that there is no such BBS.
    base::Result<front::serverStatus> parsed =
        status.ok() ? front::parseStatus(*status) : base::Result<front::serverStatus>(status.error());
    if (parsed.ok()) {
      for (const auto& c : parsed->connections) {
        // Takes the server's own spelling of the tag, as the request path is built from it.
        if (base::ascii::equalFold(c.tag, words[1])) tag = c.tag;
      }
    }
  }
  if (tag.empty()) return noBBS(words[1]);

  base::Result<bool> runs = front::serverRuns(store);
  if (!runs.ok()) return runs.error();
  // Without a server there is nothing to cut off, so this counts as success; a request left now
  // would find nobody to take it.
  if (!*runs) {
    out << fmt::format("No server is running in this folder, so {} has no connection.\n", tag);
    return base::Error();
  }
  if (base::Error err = askServer(front::disconnectRequestPath(store, tag))) return err;
  out << fmt::format("Disconnected {}: its players were told, its connections closed.\n", tag);
  return base::Error();
}

}  // namespace

// Makes the settings text that add and passwd print for the member BBS. The password comes as its
// own argument because bbs holds only the hash; the host and port are the hub's public ones, while
// the local and rlogin values are fixed.
std::string connectorINI(const store::Hub& hub, const store::BBS& bbs, const std::string& password) {
  return fmt::format(
      "; quorvel-connector.ini for {}\nsystem_tag      = {}\nssh_username    = {}\nssh_password    = {}\n"
      "local_interface = 127.0.0.1\nlocal_port      = 9998\nssh_host        = {}\nssh_port        = {}\n"
      "rlogin_host     = 127.0.0.1\nrlogin_port     = 513\n",
      bbs.Name, bbs.Tag, bbs.SSHUser, password, hub.Settings.PublicHost, hub.Settings.PublicPort);
}

base::Error bbsCmd(const store::Store& store, const Words& all, std::ostream& out) {
  // all must hold at least the command word itself, which is dropped here. From then on words[0]
  // is the subcommand, and the counts given to need include it: 2 means the subcommand and a tag.
  Words words(all.begin() + 1, all.end());  // the subcommand and its arguments
  if (words.empty()) return list(store, out);
  const std::string& sub = words[0];
  if (sub == "add") return add(store, words, out);
  if (sub == "list") return list(store, out);
  if (sub == "show") return show(store, words, out);
  if (sub == "passwd") return passwd(store, words, out);
  if (sub == "enable" || sub == "disable") return setEnabled(store, words, out);
  if (sub == "note") return note(store, words);
  if (sub == "remove") return remove(store, words, out);
  if (sub == "disconnect") return disconnect(store, words, out);
  return base::Error(fmt::format("unknown bbs command {}", base::quote(sub)));
}

}  // namespace hub::cli
