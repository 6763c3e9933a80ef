/*
 * Compares generated installer commands, error texts and package kinds with fixed expectations; no
 * installer is started. Quoting is the shared piece: an executable installer gets each program
 * argument quoted as a separate element, while msiexec gets them all inside one property, which
 * needs a second layer of quoting.
 */
#include "lib/updates/installer_command.h"

#include <gtest/gtest.h>

#include "lib/updates/package_kind.h"

namespace kw::updates {
namespace {

using Args = std::vector<std::string>;

TEST(InstallerCommand, QuotesArgumentsByTheWindowsCommandLineRules) {
  // Backslashes matter only in front of a quote. In the case with two backslashes before a quote,
  // they double to four and a fifth escapes the quote; a single trailing one becomes two before
  // the closing quote. An empty argument becomes a pair of quotes, as it would otherwise vanish
  // from the command line.
  const std::pair<const char*, const char*> cases[] = {
      {"--hidden", "--hidden"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // the closing quote stays a quote
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},                    // backslashes before a quote doubled
      {"C:\\no\\spaces", "C:\\no\\spaces"},                  // backslashes alone stay as they are
      {"a\\b c", "\"a\\b c\""},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_windows_arg(arg), quoted) << arg;
}

TEST(InstallerCommand, ExecutableInstallerTakesThePassiveSwitchesThenTheProgramsArguments) {
  const auto cmd = exe_installer_command("C:\\Temp\\kw\\setup.exe", {"--hidden", "two words"});
  EXPECT_EQ(cmd.program, "C:\\Temp\\kw\\setup.exe");
  // The elements are already quoted, so whoever joins them needs only spaces between. /ARGS stays
  // even with nothing after it.
  EXPECT_EQ(cmd.args, (Args{"/P", "/UPDATE", "/R", "/ARGS", "--hidden", "\"two words\""}));
  EXPECT_EQ(exe_installer_command("s.exe", {}).args, (Args{"/P", "/UPDATE", "/R", "/ARGS"}));
}

TEST(InstallerCommand, WindowsInstallerRunsThroughMsiexecOfTheSystemRoot) {
  const auto cmd = msi_installer_command("C:\\Temp\\kw\\u.msi", {"--hidden"}, "C:\\Windows");
  EXPECT_EQ(cmd.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(cmd.args, (Args{"/i", "C:\\Temp\\kw\\u.msi", "/passive", "/promptrestart",
                            "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"--hidden\""}));
  // A root that already ends in a backslash must not produce a doubled one.
  EXPECT_EQ(msi_installer_command("u.msi", {}, "C:\\Windows\\").program,
            "C:\\Windows\\System32\\msiexec.exe");
  // Without SYSTEMROOT the system finds msiexec.exe by its bare name.
  EXPECT_EQ(msi_installer_command("u.msi", {}, std::nullopt).program, "msiexec.exe");
  EXPECT_EQ(msi_installer_command("u.msi", {}, "").program, "msiexec.exe");
  // The property is passed even without arguments, with an empty quoted value.
  EXPECT_EQ(msi_installer_command("u.msi", {}, std::nullopt).args.back(), "LAUNCHAPPARGS=\"\"");
}

TEST(InstallerCommand, LaunchArgumentsKeepEachArgumentWholeInsideTheProperty) {
  const auto cmd =
      msi_installer_command("C:\\My Temp\\u.msi", {"--hidden", "a b", "q\"x"}, "C:\\Windows");
  // The package path follows /i and is quoted here because it contains a space; the path without
  // spaces in the test above stays bare.
  EXPECT_EQ(cmd.args[1], "\"C:\\My Temp\\u.msi\"");
  // Quoted words by the command-line rules, then every quote doubled for msiexec's property.
  EXPECT_EQ(cmd.args.back(), "LAUNCHAPPARGS=\"--hidden \"\"a b\"\" \"\"q\\\"\"x\"\"\"");
}

TEST(InstallerCommand, ShellExecuteCodesHaveTheirTexts) {
  // Several codes share a text: 27 with 31, and 28 to 30. Codes without a text of their own, here
  // 1 and 33, fall back to a message carrying the number.
  const std::pair<int, const char*> cases[] = {
      {0, "the system is out of memory or resources"},
      {2, "The system cannot find the file specified. (os error 2)"},
      {3, "The system cannot find the path specified. (os error 3)"},
      {5, "Access is denied. (os error 5)"},
      {8, "Not enough memory resources are available to process this command. (os error 8)"},
      {11, "An attempt was made to load a program with an incorrect format. (os error 11)"},
      {26, "a sharing violation occurred"},
      {27, "no application is associated with the installer"},
      {31, "no application is associated with the installer"},
      {28, "the DDE transaction failed"},
      {29, "the DDE transaction failed"},
      {30, "the DDE transaction failed"},
      {32, "the specified DLL was not found"},
      {1, "ShellExecuteW failed with code 1"},
      {33, "ShellExecuteW failed with code 33"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(shell_execute_error_text(code), text) << code;
}

TEST(PackageKind, ToldByTheFirstBytes) {
  using B = std::vector<std::uint8_t>;
  // Bytes after the signature do not affect the result, and a package consisting of the signature
  // alone is enough, as the four-byte zip cases show.
  EXPECT_EQ(package_kind(B{'M', 'Z', 0x90, 0}), PackageKind::kExe);
  EXPECT_EQ(package_kind(B{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0}), PackageKind::kMsi);
  EXPECT_EQ(package_kind(B{'P', 'K', 3, 4, 20}), PackageKind::kZip);
  EXPECT_EQ(package_kind(B{'P', 'K', 5, 6}), PackageKind::kZip);
  EXPECT_EQ(package_kind(B{'P', 'K', 7, 8}), PackageKind::kZip);
  // These are near misses: signatures cut short, such as seven of the eight installer bytes,
  // lower-case letters, and PK with other bytes after it. The length must be checked before
  // comparing, since some inputs are shorter than any signature.
  for (const B& other :
       {B{}, B{'M'}, B{'m', 'z'}, B{'P', 'K'}, B{'P', 'K', 1, 2},
        B{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, B{'#', '!', '/', 'b'}, B{0x7F, 'E', 'L', 'F'}})
    EXPECT_FALSE(package_kind(other).has_value());
}

}  // namespace
}  // namespace kw::updates
