// A hub folder in a temporary directory, the command line run in-process on it, and a sample
// hub with two BBSes, two doors and three players.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/hub/cli/cli.h"
#include "src/hub/store/store.h"
#include "tests/support/temp_dir.h"

namespace hub::cli::clitest {

/// What one command line gave.
struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

inline base::Time at(const char* rfc3339) { return *base::Time::parseRFC3339(rfc3339); }

using test_support::readFile;

class HubFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Local times in the expected texts are UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    dir = root_.file("hub");
  }

  /// Runs the words with "-d" and the folder in front.
  Outcome q(std::vector<std::string> words) {
    words.insert(words.begin(), {"-d", dir});
    return runArgs(words, Env{});
  }
  Outcome runArgs(const std::vector<std::string>& args, const Env& env) {
    std::ostringstream out, err;
    Outcome o;
    o.status = run(args, env, out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
  }

  std::string hubJSON() const { return readFile(dir + "/hub.json"); }

  /// An initialised hub.
  void init() {
    Outcome o = q({"init"});
    ASSERT_EQ(o.status, 0) << o.err;
  }

  /// A hub with the two BBSes ABC and XYZ, the doors lord (open) and bre (closed), and the
  /// players [ABC]Bob, [ABC]Carol and [XYZ]Ann.
  void sample() {
    std::filesystem::create_directories(dir);
    store::Hub hub = store::defaultHub();
    hub.Settings.PublicHost = "hub.example.net";
    store::BBS abc;
    abc.Tag = "ABC";
    abc.Name = "Alpha Beta BBS";
    abc.SSHUser = "abc_bbs";
    abc.PasswordHash = "$2b$10$abcdefghijklmnopqrstuu5Lh2TGqHKyGDnCzEfUsRU3nCNRnGvEO";
    abc.Enabled = true;
    abc.Contact = "sysop@alpha";
    abc.Added = at("2024-03-05T16:04:05Z");
    store::BBS xyz;
    xyz.Tag = "XYZ";
    xyz.Name = "Xylophone";
    xyz.SSHUser = "xyz.board";
    xyz.PasswordHash = abc.PasswordHash;
    xyz.Enabled = false;
    xyz.Notes = "late payer";
    xyz.Added = at("2024-01-02T03:04:05Z");
    xyz.LastSeen = at("2024-03-06T10:20:30.5Z");
    hub.BBSes = {abc, xyz};
    hub.Doors = {store::Door{"lord", "Legend of the Red Dragon", "LORD", true},
                 store::Door{"bre", "Barren Realms Elite", "BRE", false}};
    ASSERT_FALSE(store::Store::writeJSON(dir + "/hub.json", hub));

    store::Players players;
    store::Player bob;
    bob.ID = "[ABC]Bob";
    bob.Tag = "ABC";
    bob.Name = "Bob";
    bob.Alias = "Bob";
    bob.BackendPass = "abcdefghijkmnopq";
    bob.RemotePWHash = abc.PasswordHash;
    bob.FirstSeen = at("2024-03-01T08:00:00Z");
    bob.LastSeen = at("2024-03-07T09:30:00Z");
    bob.Plays = {{"lord", 3}, {"bre", 10}};
    store::Player carol = bob;
    carol.ID = "[ABC]Carol";
    carol.Name = carol.Alias = "Carol";
    carol.FirstSeen = at("2024-03-02T08:00:00Z");
    carol.LastSeen = at("2024-03-03T12:00:59Z");
    carol.Plays = {{"lord", 1}, {"a", 1}, {"a-b", 2}};
    store::Player ann;
    ann.ID = "[XYZ]Ann";
    ann.Tag = "XYZ";
    ann.Name = "Ann";
    ann.Alias = "Ann_X";
    ann.BackendPass = "abcdefghijkmnopq";
    ann.FirstSeen = ann.LastSeen = at("2024-03-08T00:00:00Z");
    players = {{"[abc]bob", bob}, {"[abc]carol", carol}, {"[xyz]ann", ann}};
    ASSERT_FALSE(store::Store::writeJSON(dir + "/players.json", players));
  }

  std::string dir;  ///< the hub folder (not created until init or sample)

 private:
  test_support::TempDir root_;  // holds the hub folder
};

}  // namespace hub::cli::clitest
