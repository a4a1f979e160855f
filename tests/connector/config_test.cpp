/*
 * Checks how settings text becomes a config, how a settings file is loaded, and which paths are
 * chosen by default. parseConfig gets the text along with the path it is said to come from; that
 * path appears in messages and decides where the known hosts file is kept, but need not exist.
 * loadConfig adds the reading from disk, so only its test makes a temporary folder. Values are
 * compared by field name through a map, and missing keys as a set.
 */
#include "src/connector/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "tests/support/temp_dir.h"

namespace connector {
namespace {

using test_support::TempDir;
using test_support::writeFile;

// Holds the required keys and nothing else, so the other fields show their defaults. Since the
// last line for a key wins, a row can append a line to replace a value.
const std::string kComplete =
    "system_tag = abc\n"
    "ssh_username = abc_bbs\n"
    "ssh_password = secret\n"
    "ssh_host = hub.example.org\n";

// A field added to config must be added here too, or the comparison of line ends below will not
// notice it.
std::map<std::string, std::string> fieldsOf(const config& c) {
  return {{"Tag", c.Tag},         {"User", c.User},       {"Password", c.Password}, {"LocalIf", c.LocalIf},
          {"LocalPort", c.LocalPort}, {"SSHHost", c.SSHHost}, {"SSHPort", c.SSHPort},   {"RHost", c.RHost},
          {"RPort", c.RPort},     {"KnownHosts", c.KnownHosts}};
}

struct ValueCase {
  const char* name;
  std::string text;
  std::map<std::string, std::string> want;  // fields checked; others not
};

TEST(ConfigTest, ReadsValuesByTheFileSyntax) {
  const ValueCase cases[] = {
      {"defaults", kComplete,
       {{"Tag", "ABC"}, {"User", "abc_bbs"}, {"Password", "secret"}, {"LocalIf", "127.0.0.1"}, {"LocalPort", "9998"},
        {"SSHHost", "hub.example.org"}, {"SSHPort", "2022"}, {"RHost", "127.0.0.1"}, {"RPort", "513"},
        {"KnownHosts", "/bbs/quorvel_known_hosts"}}},
      {"keys are not case-sensitive, values keep their case", kComplete + "SSH_Host = Hub.Example.ORG\n",
       {{"SSHHost", "Hub.Example.ORG"}}},
      {"values may hold = and inner spaces, no end-of-line comments",
       kComplete + "ssh_password = a=b\nssh_port = 2022 ; hub port\n",
       {{"Password", "a=b"}, {"SSHPort", "2022 ; hub port"}}},
      {"quotes and backslashes stay", kComplete + "ssh_password = \"x\\ty\"\n", {{"Password", "\"x\\ty\""}}},
      {"an empty value takes the default", kComplete + "ssh_port =\nlocal_port = \t \n",
       {{"SSHPort", "2022"}, {"LocalPort", "9998"}}},
      {"the last line wins", kComplete + "ssh_username = first\nssh_username = second\n", {{"User", "second"}}},
      {"unknown keys, comments, sections and lines without = are skipped",
       "[hub]\n; ssh_port = 1\n# ssh_port = 2\nssh_user = nobody\nssh_port\n  [x] ssh_port = 3\n" + kComplete,
       {{"SSHPort", "2022"}, {"User", "abc_bbs"}}},
      {"Unicode white space is trimmed", kComplete + "\xe3\x80\x80rlogin_port\xc2\xa0=\xe2\x80\x83 2513\xc2\x85\n",
       {{"RPort", "2513"}}},
      {"a later empty line wins and gives the default",
       kComplete + "rlogin_host = 10.0.0.5\nrlogin_host =\n", {{"RHost", "127.0.0.1"}}},
      {"known_hosts is taken as written", kComplete + "known_hosts = keys.txt\n", {{"KnownHosts", "keys.txt"}}},
      {"a file without a final line feed", kComplete + "local_interface = ::1", {{"LocalIf", "::1"}}},
      {"a byte-order mark at the start is skipped (Windows Notepad writes one)",
       "\xef\xbb\xbf" + kComplete, {{"Tag", "ABC"}, {"User", "abc_bbs"}}},
      {"a byte-order mark before CRLF lines and a first comment",
       "\xef\xbb\xbf; hub\r\nsystem_tag = xyz\r\nssh_username=u\r\nssh_password=p\r\nssh_host=h\r\n",
       {{"Tag", "XYZ"}, {"SSHHost", "h"}}},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder of this path is where the defaults row gets /bbs/quorvel_known_hosts from.
    base::Result<config> got = parseConfig(c.text, "/bbs/hub.ini");
    // There is no config to look at after an error, so the test stops at the first row that fails
    // to parse.
    ASSERT_TRUE(got.ok()) << got.error().message();
    auto fields = fieldsOf(*got);
    // A name that fieldsOf does not know reads as an empty string, so a misspelt field in a row
    // fails when a value is expected.
    for (const auto& [field, value] : c.want) EXPECT_EQ(fields[field], value) << field;
  }
}

TEST(ConfigTest, WindowsLineEndsReadLikeLineFeeds) {
  std::string crlf;
  std::string lf = kComplete + "; comment\n\nlocal_port = 7000\nrlogin_port = 5513\n";
  for (char c : lf) {
    // Puts a carriage return before every line feed, so the two texts differ in nothing but their
    // line ends.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  base::Result<config> a = parseConfig(lf, "hub.ini");
  base::Result<config> b = parseConfig(crlf, "hub.ini");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(fieldsOf(*a), fieldsOf(*b));
  // Two equal maps could also come from reading both texts wrongly in the same way; this pins one
  // value that is not a default.
  EXPECT_EQ(b->LocalPort, "7000");
}

// The missing keys come in no fixed order: compare them as a set.
std::set<std::string> missingKeys(const std::string& message, const std::string& path) {
  std::string head = path + ": missing ";
  EXPECT_EQ(message.rfind(head, 0), 0u) << message;
  std::set<std::string> keys;
  // The check above does not stop the function. Without the min, a message shorter than the head
  // would make substr throw and hide the real failure.
  std::string rest = message.substr(std::min(head.size(), message.size()));
  size_t start = 0;
  for (;;) {
    size_t comma = rest.find(", ", start);
    // For the last key comma is npos, and npos - start is still larger than what remains, so
    // substr takes the rest. With "ssh_host, system_tag" the first comma is at 8, the next key
    // starts at 10, and the second round ends the loop.
    keys.insert(rest.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 2;
  }
  return keys;
}

TEST(ConfigTest, MissingRequiredKeysAreAllNamed) {
  struct Case {
    const char* name;
    std::string text;
    std::set<std::string> missing;
  };
  // A required key counts as missing when its value is blank or its line has no =. A byte-order
  // mark is skipped only at the very start of the text; on a later line it stays part of the key,
  // which is then not recognised as system_tag.
  const Case cases[] = {
      {"empty file", "", {"system_tag", "ssh_username", "ssh_password", "ssh_host"}},
      {"empty ssh_host value", "system_tag=a\nssh_username=u\nssh_password=p\nssh_host=  \n", {"ssh_host"}},
      {"ssh_host without =", "system_tag=a\nssh_username=u\nssh_password=p\nssh_host\n", {"ssh_host"}},
      {"two missing", "ssh_username=u\nssh_host=h\n", {"system_tag", "ssh_password"}},
      {"a byte-order mark inside the file is no white space", "ssh_username=u\n\xef\xbb\xbfsystem_tag = ABC\nssh_password=p\nssh_host=h\n",
       {"system_tag"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<config> got = parseConfig(c.text, "some/hub.ini");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(missingKeys(got.error().message(), "some/hub.ini"), c.missing);
  }
}

TEST(ConfigTest, KnownHostsDefaultsBesideTheSettingsFile) {
  // Only the last part of the path is replaced. The rest stays as written: a relative path remains
  // relative, a leading ./ is kept, and a bare file name gives a bare name.
  const std::pair<std::string, std::string> cases[] = {
      {"/bbs/hub.ini", "/bbs/quorvel_known_hosts"},
      {"hub.ini", "quorvel_known_hosts"},
      {"conf/hub.ini", "conf/quorvel_known_hosts"},
      {"/hub.ini", "/quorvel_known_hosts"},
      {"./a.b/c d/hub.ini", "./a.b/c d/quorvel_known_hosts"},
  };
  for (const auto& [path, want] : cases) {
    base::Result<config> got = parseConfig(kComplete, path);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->KnownHosts, want) << path;
  }
}

TEST(ConfigTest, LoadReadsTheFileAndPassesReadErrorsOn) {
  TempDir dir;
  writeFile(dir.file("hub.ini"), kComplete);
  base::Result<config> got = loadConfig(dir.file("hub.ini"));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->KnownHosts, dir.file("quorvel_known_hosts"));

  base::Result<config> missing = loadConfig(dir.file("nothing.ini"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + dir.file("nothing.ini") + ": no such file or directory");

  base::Result<config> folder = loadConfig(dir.path());
  ASSERT_FALSE(folder.ok());
  // Linux may open a folder for reading and fail only at the read, so the test asks for the path
  // in the message and not for a fixed wording.
  EXPECT_NE(folder.error().message().find(dir.path()), std::string::npos) << folder.error().message();

  writeFile(dir.file("partial.ini"), "system_tag = x\n");
  base::Result<config> partial = loadConfig(dir.file("partial.ini"));
  ASSERT_FALSE(partial.ok());
  // The path given to loadConfig must reach the parser's message unchanged, or the head would not
  // match.
  EXPECT_EQ(missingKeys(partial.error().message(), dir.file("partial.ini")),
            (std::set<std::string>{"ssh_username", "ssh_password", "ssh_host"}));
}

// Linux: the packaged program reads the packaged settings, and their trusted key lives in the
// package's state folder once that exists; every other place keeps both side by side.
TEST(ConfigTest, PackagedPathsOnLinux) {
  // Only the program in /usr/bin reads from /etc; /usr/local/bin counts as any other place.
  EXPECT_EQ(packagedINI("/usr/bin/quorvel-connector"), "/etc/quorvel-connector/quorvel-connector.ini");
  EXPECT_EQ(packagedINI("/usr/local/bin/quorvel-connector"), "/usr/local/bin/quorvel-connector.ini");
  EXPECT_EQ(packagedINI("/opt/q/quorvel-connector"), "/opt/q/quorvel-connector.ini");
  // The state folder's existence is passed in as a flag, so the test does not depend on what is in
  // /var/lib.
  struct Case {
    std::string settings;
    bool stateFolder;
    std::string want;
  };
  // Any file name directly in /etc/quorvel-connector qualifies, but not one in a folder below it.
  // Both conditions are needed: without the state folder, the key stays beside the settings.
  const Case cases[] = {
      {"/etc/quorvel-connector/quorvel-connector.ini", true, "/var/lib/quorvel-connector/quorvel_known_hosts"},
      {"/etc/quorvel-connector/other.ini", true, "/var/lib/quorvel-connector/quorvel_known_hosts"},
      {"/etc/quorvel-connector/quorvel-connector.ini", false, "/etc/quorvel-connector/quorvel_known_hosts"},
      {"/etc/quorvel-connector/sub/hub.ini", true, "/etc/quorvel-connector/sub/quorvel_known_hosts"},
      {"/home/bbs/hub.ini", true, "/home/bbs/quorvel_known_hosts"},
      {"hub.ini", true, "quorvel_known_hosts"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(packagedKnownHosts(c.settings, c.stateFolder), c.want) << c.settings << " " << c.stateFolder;
  }
}

TEST(ConfigTest, DefaultPathIsBesideTheExecutable) {
  // The running program here is the test itself. The settings name is fixed and not taken from the
  // program's name: /b/some_test gives /b/quorvel-connector.ini.
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(defaultINI(), exe.substr(0, exe.rfind('/')) + "/quorvel-connector.ini");
}

}  // namespace
}  // namespace connector
