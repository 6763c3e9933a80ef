/*
 * Turns scan results into JSON text. The array form joins the texts of the single form, so a scan
 * looks the same in both.
 */
#include "lib/intake/scan_result_json.h"

#include <nlohmann/json.hpp>

#include "lib/intake/file_kind.h"

namespace kw::intake {

std::string write_scan_result(const ScanResult& result) {
  // Created as an array because a default value is null: a scan without files must give
  // "files":[].
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& f : result.files) {
    nlohmann::ordered_json o;
    o["id"] = f.id;
    o["name"] = f.name;
    o["folder"] = f.folder;
    o["size"] = f.size;
    o["mtime"] = f.mtime;
    o["kind"] = kind_text(f.kind);
    files.push_back(std::move(o));
  }
  nlohmann::ordered_json out;
  out["root"] = result.root;
  out["label"] = result.label;
  out["files"] = std::move(files);
  // Texts are display texts already; a label that is not UTF-8 still cannot make this throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string write_scan_results(const std::vector<ScanResult>& results) {
  std::string out = "[";
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The comma goes before every element but the first, so one result gives "[{…}]".
    if (i) out += ',';
    out += write_scan_result(results[i]);
  }
  out += ']';
  return out;
}

}  // namespace kw::intake
