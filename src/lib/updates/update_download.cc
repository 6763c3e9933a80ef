// Downloading the update package whole into memory.
#include "core/http_client.h"
#include "core/http_status.h"
#include "lib/updates/updater.h"

namespace kw::updates {

Result<Bytes> download_update(const Updater& updater, const UpdateDescription& update) {
  if (auto s = check_update_address(update.url, "update package address"); !s) return s.error();
  // A package may be large and the line slow: no time limit for the whole transfer.
  auto client = HttpClient::create({.user_agent = updater.user_agent,
                                    .overall_timeout = Duration::zero(),
                                    .follow_https_redirects = true},
                                   *updater.clock);
  if (!client) return client.error();
  Bytes package;
  const auto sink = [&package](std::string_view chunk) {
    package.insert(package.end(), chunk.begin(), chunk.end());
    return true;
  };
  // Only a success's body is the package.
  const BodyRule package_only = [](int status) {
    return status >= 200 && status <= 299 ? BodyLimit{} : BodyLimit{0};
  };
  auto response = (*client)->request_to("GET", update.url, {{"Accept", "application/octet-stream"}},
                                        {}, sink, package_only);
  if (!response) return response.error();
  if (response->status < 200 || response->status > 299)
    return Error{"Download request failed with status: " + http_status_text(response->status)};
  return package;
}

}  // namespace kw::updates
