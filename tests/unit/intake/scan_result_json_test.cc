/*
 * Compares the whole text written by write_scan_result and write_scan_results, so key order,
 * escaping and the lack of spaces all count. The cases go from a full result over empty lists to a
 * label that is not valid UTF-8.
 */
#include "lib/intake/scan_result_json.h"

#include <gtest/gtest.h>

namespace kw::intake {
namespace {

TEST(ScanResultJson, CompactWithKeysInFieldOrder) {
  // The second size is 2^64 - 1, which a signed or floating-point detour would spoil. Its é must
  // come out as the same two raw bytes, not as an escape.
  ScanResult r{"/media/u/LOGGER/",
               "LOGGER (/media/u/LOGGER)",
               {{7, "LAP \"1\".XRK", "Race\\Day 1", 1234, 1'700'000'000, FileKind::kData},
                {8, "caf\xC3\xA9.mp4", "", 18'446'744'073'709'551'615u, 0, FileKind::kVideo}}};
  EXPECT_EQ(write_scan_result(r),
            "{\"root\":\"/media/u/LOGGER/\",\"label\":\"LOGGER (/media/u/LOGGER)\",\"files\":["
            "{\"id\":7,\"name\":\"LAP \\\"1\\\".XRK\",\"folder\":\"Race\\\\Day 1\",\"size\":1234,"
            "\"mtime\":1700000000,\"kind\":\"data\"},"
            "{\"id\":8,\"name\":\"caf\xC3\xA9.mp4\",\"folder\":\"\",\"size\":18446744073709551615,"
            "\"mtime\":0,\"kind\":\"video\"}]}");
}

TEST(ScanResultJson, EmptyFilesAndArrays) {
  ScanResult empty{"E:\\", "E:", {}};
  EXPECT_EQ(write_scan_result(empty), "{\"root\":\"E:\\\\\",\"label\":\"E:\",\"files\":[]}");
  EXPECT_EQ(write_scan_results({}), "[]");
  EXPECT_EQ(write_scan_results({empty, empty}),
            "[" + write_scan_result(empty) + "," + write_scan_result(empty) + "]");
}

TEST(ScanResultJson, ALabelThatIsNotUtf8CannotBreakTheWriter) {
  // The byte FF cannot occur in UTF-8; the writer must put U+FFFD in its place, the bytes EF BF
  // BD.
  ScanResult r{"x", "bad\xFF", {}};
  EXPECT_EQ(write_scan_result(r), "{\"root\":\"x\",\"label\":\"bad\xEF\xBF\xBD\",\"files\":[]}");
}

}  // namespace
}  // namespace kw::intake
