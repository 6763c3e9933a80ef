/*
 * Checks the desktop entry that starts the program at login, both through LinuxDesktop and on
 * Autostart directly. Enabling writes the entry, disabling removes it, and the query reads its
 * text, so an entry can exist and still count as off. Results have two layers: a failed call
 * carries the system's error text, while a query that worked holds true or false. Most tests plant
 * files by hand in a temporary folder and look at what the query makes of them.
 */
#include "platform/linux/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/linux/desktop.h"
#include "support/unprivileged.h"
#include "temp_dir.h"

namespace kw::linux_platform {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Autostart, CreateQueryRemoveInXdgConfigHome) {
  TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  LinuxDesktopConfig desktop_config;
  desktop_config.identifier = "app.kestrelwing.desktop";
  LinuxDesktop desktop(std::move(desktop_config));
  // The identifier itself ends in .desktop and the entry adds its own suffix, hence the doubled
  // ending.
  const std::string file = config.path() + "/autostart/app.kestrelwing.desktop.desktop";

  // The star reads the value inside the result: a missing folder is a plain "no", not a failed
  // query.
  EXPECT_FALSE(*desktop.autostart_is_enabled());
  ASSERT_TRUE(desktop.enable_autostart());  // creates the autostart folder too
  EXPECT_TRUE(*desktop.autostart_is_enabled());
  std::string text = read_text(file);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=KestrelWing\n"), std::string::npos);
  // The command is this very program, quoted, with the single argument --hidden.
  EXPECT_NE(text.find("\nExec=\"" + current_program_path() + "\" --hidden\n"), std::string::npos)
      << text;

  ASSERT_TRUE(desktop.enable_autostart());  // asked again while it exists
  EXPECT_TRUE(*desktop.autostart_is_enabled());
  ASSERT_TRUE(desktop.disable_autostart());
  EXPECT_FALSE(*desktop.autostart_is_enabled());
  EXPECT_TRUE(desktop.disable_autostart());  // nothing to remove is no failure
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Autostart, AnEntryTheDesktopWasToldToSkipIsNotEnabled) {
  TempDir dir;
  Autostart a(dir.path(), "id", "KestrelWing", "/opt/kw/kestrelwing");
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // query reads it. Opening it again for the next line empties the file first.
    std::ofstream(a.file_path()) << "[Desktop Entry]\nExec=x\n" << line << "\n";
    EXPECT_FALSE(*a.is_enabled()) << line;
  }
  // Hidden counts only in the [Desktop Entry] group; here it belongs to [Other].
  std::ofstream(a.file_path()) << "[Desktop Entry]\nExec=x\n[Other]\nHidden=true\n";
  EXPECT_TRUE(*a.is_enabled());
}

TEST(Autostart, FailuresCarryTheSystemText) {
  TempDir dir;
  const std::string blocker = dir.path() + "/file";
  std::ofstream(blocker) << "x";
  Autostart under_file(blocker + "/autostart", "id", "KestrelWing", "/opt/kw/kestrelwing");
  auto enabled = under_file.enable();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error_text(), "Not a directory (os error 20)");

  // Root passes over permission bits, so the 0500 folder refuses writing only to an ordinary user.
  // The temporary folder is made inside the call so that this user owns it.
  kw::testing::run_unprivileged([] {
    TempDir mine;
    const std::string locked = mine.path() + "/locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
    Autostart no_write(locked, "id", "KestrelWing", "/opt/kw/kestrelwing");
    EXPECT_EQ(no_write.enable().error_text(), "Permission denied (os error 13)");
  });

  Autostart no_home("", "id", "KestrelWing", "/opt/kw/kestrelwing");
  EXPECT_FALSE(no_home.enable());
  // No star here: the query itself fails, since without a folder there is no place to look.
  EXPECT_FALSE(no_home.is_enabled());
  EXPECT_FALSE(no_home.disable());
}

TEST(Autostart, AFifoADeviceOrAFolderInPlaceOfTheEntryIsAFailedQueryAtOnce) {
  TempDir dir;
  Autostart a(dir.path(), "id", "KestrelWing", "/opt/kw/kestrelwing");
  struct Case {
    const char* kind;
    std::function<void(const std::string&)> plant;
    const char* error;
  } cases[] = {
      // No writer: a blocking open would wait for good.
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Invalid argument (os error 22)"},
      // Read without a bound, memory would run out.
      {"zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "Invalid argument (os error 22)"},
      {"folder", [](const std::string& p) { std::filesystem::create_directory(p); },
       "Is a directory (os error 21)"},
      {"too large",
       [](const std::string& p) {
         std::ofstream out(p);
         out << "[Desktop Entry]\n" << std::string(2 * 1024 * 1024, '#');
       },
       "File too large (os error 27)"},
  };
  for (const auto& c : cases) {
    c.plant(a.file_path());
    EXPECT_EQ(a.is_enabled().error_text(), c.error) << c.kind;
    // Removes a link itself, not its target, and frees the name for the next case.
    std::filesystem::remove(a.file_path());
  }
}

TEST(Autostart, TheEntryIsPrivateWhateverTheUmask) {
  TempDir dir;
  // With a umask of 0 the requested modes reach the disk unchanged, so the 0600 and 0700 below can
  // come only from the code. The old mask returns before the first assertion can leave the test.
  const mode_t old = ::umask(0);
  Autostart a(dir.path() + "/autostart", "id", "KestrelWing", "/opt/kw/kestrelwing");
  const Status enabled = a.enable();
  ::umask(old);
  ASSERT_TRUE(enabled) << enabled.error_text();
  struct stat st {};
  ASSERT_EQ(::stat(a.file_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((dir.path() + "/autostart").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(Autostart, ExecQuoting) {
  struct Case {
    std::string path, exec;
  };
  // Two layers of escaping add up. Inside the quotes a double quote, dollar, backtick or backslash
  // gets a backslash, then the entry format doubles each backslash: $ becomes \\$ and one
  // backslash becomes four. A percent sign is doubled because Exec uses it for field codes.
  const Case cases[] = {
      {"/usr/bin/kestrelwing", "\"/usr/bin/kestrelwing\""},
      {"/home/a b/kw", "\"/home/a b/kw\""},
      {"/x/\"q\"/$HOME/`c`", "\"/x/\\\\\"q\\\\\"/\\\\$HOME/\\\\`c\\\\`\""},
      {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
      {"/x/100%", "\"/x/100%%\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.path), c.exec) << c.path;
}

}  // namespace
}  // namespace kw::linux_platform
