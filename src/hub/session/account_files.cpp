#include "src/hub/session/account_files.h"

namespace hub::session {
namespace {

constexpr AccountFile kFiles[] = {
    // The user base: Synchronet's records of the account, and the hub's ledger with its lock and
    // the temporary file it is rewritten through.
    {SynchronetFolder::user, "user.tab", false},
    {SynchronetFolder::user, "name.dat", false},
    {SynchronetFolder::user, "quorvel.tab", false},
    {SynchronetFolder::user, "quorvel.tab.tmp", true},
    {SynchronetFolder::user, "quorvel.lock", true},
    // The mail base, which new_user clears of mail left for the account's number, under its lock.
    {SynchronetFolder::data, "mail.shd", false},
    {SynchronetFolder::data, "mail.sdt", false},
    {SynchronetFolder::data, "mail.sid", false},
    {SynchronetFolder::data, "mail.lock", true},
    // The node records and the daily statistics.
    {SynchronetFolder::ctrl, "node.dab", false},
    {SynchronetFolder::ctrl, "dsts.ini", false},
    {SynchronetFolder::node, "dsts.ini", false},
};

}  // namespace

std::span<const AccountFile> accountFiles() { return kFiles; }

std::string_view folderName(SynchronetFolder folder) {
  switch (folder) {
    case SynchronetFolder::data: return "data";
    case SynchronetFolder::user: return "user";
    case SynchronetFolder::ctrl: return "ctrl";
    case SynchronetFolder::node: return "node";
  }
  return "";
}

std::string accountFilesScript() {
  std::string out = "[";
  for (const AccountFile& f : kFiles) {
    if (out.size() > 1) out += ", ";
    out += "[\"";
    out += folderName(f.folder);
    out += "\", \"";
    out += f.name;
    out += f.passing ? "\", true]" : "\", false]";
  }
  return out + "]";
}

}  // namespace hub::session
