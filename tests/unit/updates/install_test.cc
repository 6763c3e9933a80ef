// Writing the installer and starting it: the success path ends the process, so it runs in a
// death test whose child reports, on its way out, what the platform was asked to start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lib/updates/updater.h"
#include "platform/memory/memory_platform.h"
#include "updates/zip_fixture.h"

namespace kw::updates {
namespace {

namespace fs = std::filesystem;
using kw::testing::make_zip;

Bytes bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

// Reads in binary mode so the content comes back byte for byte. A file that cannot be opened gives
// an empty string.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test works in its own temporary folder, made the default through TMPDIR, so that whatever
// an install writes can be found and a leftover shows up in tmp_is_empty().
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style the death-test child starts the test program anew and runs the test from its
    // beginning, SetUp included. The child therefore has a temporary folder of its own, with a
    // name the parent does not know, which is why the expected patterns leave the suffix open.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char pattern[] = "/tmp/kw-install-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    tmp_ = pattern;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    update_.version = "0.2.0";
    update_.install_mode = "passive";
    update_.args = {"--hidden"};
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    fs::remove_all(tmp_);
  }

  // In the death-test child: on exit, each installer start as one line on standard error,
  // with the installer file's content.
  void report_starts_on_exit() {
    // EXPECT_EXIT matches its pattern against the child's standard error, so printing is how the
    // starts reach the parent; the parent's own platform_ never sees them.
    memory::Observer o;
    o.on_exit = [this](int code) {
      for (const auto& s : platform_.installer_starts()) {
        std::cerr << "start " << s.program;
        for (const auto& a : s.args) std::cerr << " [" << a << "]";
        std::cerr << " content="
                  << file_text(s.program.find(".exe") != std::string::npos ? s.program
                                                                           : s.args.at(1))
                  << " exit=" << code << std::endl;
      }
      // The child ends here without TearDown.
      std::error_code ignored;
      // The error_code form reports failure without throwing, so a failed cleanup raises no
      // exception on the way out.
      fs::remove_all(tmp_, ignored);
    };
    platform_.set_observer(std::move(o));
  }

  bool tmp_is_empty() { return fs::is_empty(tmp_); }

  std::string tmp_;
  memory::MemoryPlatform platform_;
  UpdateDescription update_;
};

TEST_F(InstallTest, PackageOfNoKnownKindIsRefused) {
  // The ELF text is split in two because a hex escape takes as many hex digits as follow: written
  // together, the E would become part of the escape.
  for (const auto& bytes : {bytes_of(""), bytes_of("#!/bin/sh\n"),
                            bytes_of("\x7f"
                                     "ELF")}) {
    EXPECT_EQ(apply_update_package(platform_, update_, bytes).error_text(),
              "invalid updater binary format");
  }
  EXPECT_TRUE(tmp_is_empty());
  EXPECT_TRUE(platform_.installer_starts().empty());
}

TEST_F(InstallTest, ExecutableInstallerStartsWithThePassiveArgumentsAndTheProcessEnds) {
  // If apply_update_package returned instead of ending the process, the death test would fail, so
  // its result can be ignored here.
  EXPECT_EXIT(
      {
        report_starts_on_exit();
        (void)apply_update_package(platform_, update_, bytes_of("MZ-installer"));
      },
      ::testing::ExitedWithCode(0),
      "start /tmp/kw-install-[^/]+/kestrelwing-update-[^/]+/KestrelWing-update.exe "
      "\\[/P\\] \\[/UPDATE\\] \\[/R\\] \\[/ARGS\\] \\[--hidden\\] content=MZ-installer exit=0");
}

TEST_F(InstallTest, WindowsInstallerRunsThroughMsiexec) {
  // The first eight bytes mark the package as a Windows installer; the text after them is
  // arbitrary.
  const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi";
  EXPECT_EXIT(
      {
        report_starts_on_exit();
        (void)apply_update_package(platform_, update_, bytes_of(msi));
      },
      ::testing::ExitedWithCode(0),
      "start msiexec.exe \\[/i\\] \\[/tmp/[^]]+/KestrelWing-update.msi\\] \\[/passive\\] "
      "\\[/promptrestart\\] \\[AUTOLAUNCHAPP=True\\] \\[LAUNCHAPPARGS=\"--hidden\"\\]");
  // The child for the second death test runs this line as well on its way there, so it too sees
  // the variable.
  platform_.set_env("SYSTEMROOT", "C:\\Windows");
  EXPECT_EXIT(
      {
        report_starts_on_exit();
        (void)apply_update_package(platform_, update_, bytes_of(msi));
      },
      ::testing::ExitedWithCode(0), "start C:\\\\Windows\\\\System32\\\\msiexec.exe \\[/i\\]");
}

TEST_F(InstallTest, ZipPackageInstallsItsFirstInstaller) {
  // The text file comes first to show that entries that are not installers are passed over. The
  // chosen entry keeps its own name, unlike a bare package, which is written as
  // KestrelWing-update.exe.
  const auto zip = make_zip(tmp_, {{"notes.txt", "n"}, {"KestrelWing-0.2.0-setup.exe", "MZ-zip"}});
  EXPECT_EXIT(
      {
        report_starts_on_exit();
        (void)apply_update_package(platform_, update_, zip);
      },
      ::testing::ExitedWithCode(0),
      "start /tmp/[^ ]+/KestrelWing-0.2.0-setup.exe \\[/P\\].* content=MZ-zip exit=0");
}

TEST_F(InstallTest, RefusedOrFailedInstallsLeaveNothingBehind) {
  const auto no_installer = make_zip(tmp_, {{"readme.txt", "r"}});
  EXPECT_EQ(apply_update_package(platform_, update_, no_installer).error_text(),
            "The update archive holds no installer (.exe or .msi)");
  // make_zip was given this same folder, so the check also relies on it leaving no archive there.
  EXPECT_TRUE(tmp_is_empty());

  // A usable installer stands before the climbing entry, so the archive must be refused as a whole
  // and not merely searched up to its first installer.
  const auto slip = make_zip(tmp_, {{"setup.exe", "MZ"}, {"../../escaped.exe", "MZ"}});
  EXPECT_EQ(apply_update_package(platform_, update_, slip).error_text(),
            "The update archive was refused: its entry \"../../escaped.exe\" is a path that "
            "climbs out of its folder.");
  EXPECT_TRUE(tmp_is_empty());
  // Two levels up from the update folder inside tmp_ is /tmp, where the entry would have landed.
  EXPECT_FALSE(fs::exists("/tmp/escaped.exe"));

  // A failed start returns an error instead of ending the process, so no death test is needed. It
  // is also not recorded, which keeps installer_starts() empty below.
  platform_.set_installer_fails("Access is denied. (os error 5)");
  EXPECT_EQ(apply_update_package(platform_, update_, bytes_of("MZ")).error_text(),
            "Access is denied. (os error 5)");
  EXPECT_TRUE(tmp_is_empty());
  EXPECT_TRUE(platform_.installer_starts().empty());
}

}  // namespace
}  // namespace kw::updates
