/*
 * Checks where the config and documents folders are found: from HOME, XDG_CONFIG_HOME and the
 * user-dirs.dirs file in the config folder. The parser is tested on plain text first, then the
 * lookups on a temporary home. The lookups follow each change of the environment, so the order of
 * the steps in that test matters.
 */
#include "platform/linux/known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "temp_dir.h"

namespace kw::linux_platform {
namespace {

// The last matching entry wins. A value must be closed by a quote and be absolute or begin with
// $HOME as a whole word, so $HOMEWORK/x is refused; the key must match in full too.
TEST(UserDirs, ParsesTheDocumentsEntry) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/u/Documents"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"",
       "/home/u/Dokumente"},
      {"XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "/home/u/My \"Docs\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/u"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "/home/u/b"},
      {"XDG_DOCUMENTS_DIR=\"relative/path\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n", std::nullopt},
      {"XDG_DOCUMENTS_DIRX=\"$HOME/x\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_user_dir(c.text, "XDG_DOCUMENTS_DIR", "/home/u"), c.expected) << c.text;
}

TEST(KnownFolders, ConfigAndDocumentsFollowTheEnvironment) {
  TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(config_home(), home.path() + "/.config");
  // No user-dirs.dirs exists yet, so this is the fallback name.
  EXPECT_EQ(documents_dir(), home.path() + "/Documents");

  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // ignored, as the XDG rules say
  EXPECT_EQ(config_home(), home.path() + "/.config");

  const std::string config = home.path() + "/cfg";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(config_home(), config);
  // The folder must exist first, as an ofstream creates a file but not its parent.
  std::filesystem::create_directories(config);
  std::ofstream(config + "/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n";
  EXPECT_EQ(documents_dir(), home.path() + "/Papiere");
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(KnownFolders, HostNameIsText) {
  auto name = host_name();
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());
}

}  // namespace
}  // namespace kw::linux_platform
