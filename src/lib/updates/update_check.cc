// Building the self-updater and reading the manifest for a newer version.
#include <curl/curl.h>

#include <cstdio>
#include <memory>

#include "core/http_client.h"
#include "core/text.h"
#include "lib/updates/update_manifest.h"
#include "lib/updates/updater.h"

namespace kw::updates {

namespace {

constexpr const char* kBadRemoteText = "Could not fetch a valid release JSON from the remote";

struct UrlCloser {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Copies one part of a parsed address. libcurl allocates the text, so it is released with
// curl_free once copied; a part the address lacks gives nullopt.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out = value;
  curl_free(value);
  return out;
}

bool is_loopback_ipv4(const std::string& host) {
  int octets[4];
  char tail;
  if (std::sscanf(host.c_str(), "%3d.%3d.%3d.%3d%c", &octets[0], &octets[1], &octets[2], &octets[3],
                  &tail) != 4)
    return false;
  for (int o : octets)
    if (o < 0 || o > 255) return false;
  // sscanf takes signs and blanks; a plain dotted quad has only digits and dots.
  if (host.find_first_not_of("0123456789.") != std::string::npos) return false;
  return octets[0] == 127;
}

bool is_loopback_host(std::string host) {
  host = ascii_lower(host);
  return host == "localhost" || host == "[::1]" || host == "::1" || is_loopback_ipv4(host);
}

}  // namespace

Status check_update_address(const std::string& url, const std::string& what) {
  std::unique_ptr<CURLU, UrlCloser> u(curl_url());
  // With no flags set, libcurl does not guess a missing scheme, so an address without one fails
  // here.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return Error{"The " + what + " is not a valid absolute address: " + url};
  const auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  const auto host = url_part(u.get(), CURLUPART_HOST);
  if (scheme && ascii_lower(*scheme) == "https") return {};
  // Plain http is accepted for this machine alone: http to localhost passes, http to another host
  // ends in the error below.
  if (scheme && ascii_lower(*scheme) == "http" && host && is_loopback_host(*host)) return {};
  return Error{"The " + what + " must use the https protocol: " + url};
}

// Gathers what a check needs and refuses a bad configuration before any request is made. Of the
// configured endpoints only the first is checked and used.
Result<Updater> build_updater(App& app) {
  const auto& config = app.context.updater;
  if (config.endpoints.empty()) return Error{"The updater has no endpoint configured"};
  if (auto s = check_update_address(config.endpoints[0], "update endpoint"); !s) return s.error();
  auto current = parse_semver(app.context.identity.version_text);
  if (!current) return current.error();
  Updater u;
  u.endpoint = config.endpoints[0];
  u.pubkey = config.pubkey;
  u.current = std::move(*current);
  u.install_mode = config.install_mode;
  // The first argument is the program's own path and is left out; the size test keeps an empty
  // list from being indexed past its end.
  if (app.args.size() > 1) u.args.assign(app.args.begin() + 1, app.args.end());
  u.user_agent = "KestrelWing-Updater/" + app.context.identity.version_text;
  // The updater borrows the clock, so it must not outlive app.
  u.clock = &app.clock;
  return u;
}

// Has three outcomes: an error, an empty optional when there is nothing newer, or a description
// ready for download. Callers must test the result first and the optional inside it second.
Result<std::optional<UpdateDescription>> fetch_update_info(const Updater& updater) {
  auto client = HttpClient::create(
      {.user_agent = updater.user_agent, .follow_https_redirects = true}, *updater.clock);
  if (!client) return client.error();
  // The manifest is small; any other reply's body is not read.
  const BodyRule manifest_only = [](int status) {
    return status >= 200 && status <= 299 ? BodyLimit{kMaxDocumentBytes, true} : BodyLimit{0};
  };
  auto response = (*client)->request("GET", updater.endpoint, {{"Accept", "application/json"}}, {},
                                     manifest_only);
  if (!response) return response.error();
  // A 204 reply carries no body and means there is no update, so it has to be handled before the
  // body is parsed as a manifest.
  if (response->status == 204) return std::optional<UpdateDescription>{};
  if (response->status < 200 || response->status > 299) return Error{kBadRemoteText};

  auto manifest = read_update_manifest(response->body);
  if (!manifest) return manifest.error();
  // Only a greater version is an update: an older release is never installed.
  if (!(manifest->version > updater.current)) return std::optional<UpdateDescription>{};
  // The package is chosen only after the version test, so a manifest that is not newer gives no
  // error even when it lacks an entry for this platform.
  auto package = choose_package(*manifest);
  if (!package) return package.error();

  UpdateDescription d;
  d.version = manifest->version.text();
  d.notes = manifest->notes;
  d.url = std::move(package->url);
  d.signature = std::move(package->signature);
  d.install_mode = updater.install_mode;
  d.args = updater.args;
  return std::optional<UpdateDescription>(std::move(d));
}

}  // namespace kw::updates
