/*
 * Checks that other programs are started directly, with their arguments passed on untouched, and
 * that a failed start is reported in the system's words. Small shell scripts stand in for the
 * opener and the installer; they write the arguments they got to a file, which the test then waits
 * for. The opener is looked up on PATH, so two tests change that variable and put it back at the
 * end.
 */
#include "platform/linux/processes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/unprivileged.h"
#include "temp_dir.h"

namespace kw::linux_platform {
namespace {

// The closing newline marks finished output. Gives up after 200 tries of 10 ms, about two seconds,
// and returns an empty string.
std::string wait_for_file(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    if (!s.str().empty() && s.str().back() == '\n') return s.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

void write_script(const std::string& path, const std::string& body) {
  // The stream closes at the end of this statement, which matters because Linux refuses to run a
  // file still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

TEST(Processes, OpensAFolderWithTheDesktopsOpenerWithoutAShell) {
  TempDir dir;
  const std::string out = dir.path() + "/args";
  // Each argument is followed by a bar, so splitting or joining would show. The output is written
  // under another name and then moved, so the waiting reader does not see half of it.
  write_script(dir.path() + "/xdg-open", "printf '%s|' \"$@\" > " + out + ".tmp; echo >> " + out +
                                             ".tmp; mv " + out + ".tmp " + out + "\n");
  const char* old_path = std::getenv("PATH");
  // Copied because setenv may invalidate the pointer that getenv returned. The old PATH also stays
  // behind the new folder, since the script needs mv.
  std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (dir.path() + ":" + saved).c_str(), 1);
  // A shell would split this name at the semicolon and run the id command.
  const std::string folder = dir.path() + "/Documents/KestrelWing/Videos; echo $(id) &";
  ASSERT_TRUE(open_in_file_browser(folder));
  EXPECT_EQ(wait_for_file(out), folder + "|\n");  // one argument, nothing interpreted
  ::setenv("PATH", saved.c_str(), 1);
}

TEST(Processes, StartsAnInstallerWithItsArguments) {
  TempDir dir;
  const std::string out = dir.path() + "/args";
  const std::string installer = dir.path() + "/setup.run";
  write_script(installer, "printf '%s|' \"$@\" > " + out + ".tmp; echo >> " + out + ".tmp; mv " +
                              out + ".tmp " + out + "\n");
  ASSERT_TRUE(start_program(installer, {"/P", "/UPDATE", "/ARGS", "--hidden", "a b"}));
  EXPECT_EQ(wait_for_file(out), "/P|/UPDATE|/ARGS|--hidden|a b|\n");
}

TEST(Processes, FailuresAreSystemTexts) {
  EXPECT_EQ(start_program("/no/such/installer", {}).error_text(),
            "No such file or directory (os error 2)");
  TempDir dir;
  kw::testing::run_unprivileged([] {
    TempDir mine;
    // A newly written file has no execute permission, which is what makes the start fail.
    const std::string plain = mine.path() + "/plain";
    std::ofstream(plain) << "x";
    EXPECT_EQ(start_program(plain, {}).error_text(), "Permission denied (os error 13)");
  });
  // A bare name is never looked up on PATH for an installer.
  EXPECT_EQ(start_program("sh", {"-c", "true"}).error_text(),
            "No such file or directory (os error 2)");

  const char* old_path = std::getenv("PATH");
  std::string saved = old_path ? old_path : "";
  ::setenv("PATH", dir.path().c_str(), 1);  // neither xdg-open nor gio here
  EXPECT_EQ(open_in_file_browser("/tmp").error_text(), "No such file or directory (os error 2)");
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace kw::linux_platform
