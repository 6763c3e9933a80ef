// The one writer of scan results as JSON: compact, keys in field order (not sorted).
#pragma once

#include <string>
#include <vector>

#include "lib/intake/scan_result.h"

namespace kw::intake {

// {"root":…,"label":…,"files":[{"id":…,"name":…,"folder":…,"size":…,"mtime":…,"kind":…},…]}
std::string write_scan_result(const ScanResult& result);

// The results as one JSON array, each written by write_scan_result ("[]" when there is none).
std::string write_scan_results(const std::vector<ScanResult>& results);

}  // namespace kw::intake
