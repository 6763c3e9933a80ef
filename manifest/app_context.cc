/*
 * Assembles the application's fixed configuration from build constants and optional overrides. The
 * build's own origin yields the identifier, while the origin in use yields the update address and
 * the permission grants. A constant or origin that fails to parse ends the build with that error,
 * so no half-filled context is returned.
 */
#include "manifest/app_context.h"

#include "core/semver.h"
#include "kw/build_config.h"

namespace kw {

// "https://kestrelwing.app" gives "app.kestrelwing.desktop".
std::string identifier_for(const UrlPattern& origin) {
  // Takes labels off the right end: for "kestrelwing.app" the first pass appends "app." and leaves
  // "kestrelwing", the second finds no dot, appends the rest and empties the host.
  std::string id;
  std::string_view host = origin.host;
  while (!host.empty()) {
    const auto dot = host.rfind('.');
    const auto label = dot == std::string_view::npos ? host : host.substr(dot + 1);
    id.append(label).append(".");
    host = dot == std::string_view::npos ? std::string_view{} : host.substr(0, dot);
  }
  return id + "desktop";
}

std::string build_identifier() {
  // A build origin that fails to parse gives an empty string here, whereas build_app_context
  // returns the error.
  auto origin = parse_service_origin(KW_BUILD_SERVICE_ORIGIN);
  return origin ? identifier_for(*origin) : std::string();
}

Result<AppContext> build_app_context(const ContextOverrides& overrides) {
  AppContext c;
  c.service_origin = overrides.service_origin.value_or(KW_BUILD_SERVICE_ORIGIN);

  // The identifier names the configuration folder and the one-instance guard. It comes from the
  // build's own origin, so a run against another origin (tests, the harness) keeps the same
  // folder name as the release.
  auto build_origin = parse_service_origin(KW_BUILD_SERVICE_ORIGIN);
  if (!build_origin) return build_origin.error();
  auto version = parse_semver(KW_BUILD_VERSION);
  if (!version) return version.error();

  c.identity.product_name = "KestrelWing";
  c.identity.identifier = identifier_for(*build_origin);
  c.identity.version_text = KW_BUILD_VERSION;
  c.identity.version = Version{version->major, version->minor, version->patch};
  c.identity.description = "KestrelWing for Windows";
  c.identity.authors = "";
  c.identity.short_name = "kestrelwing";

  WindowDeclaration& w = c.main_window;
  w.label = "main";
  w.page = "/index.html";
  w.title = "KestrelWing";
  w.width = 1440;
  w.height = 900;
  w.min_width = 900;
  w.min_height = 600;
  w.visible = false;

  c.updater.endpoints = {c.service_origin + "/desktop/latest.json"};
  c.updater.pubkey = overrides.updater_pubkey.value_or(KW_BUILD_UPDATER_PUBKEY);
  c.updater.install_mode = "passive";

  auto permissions = build_permission_table(c.service_origin);
  if (!permissions) return permissions.error();
  c.permissions = std::move(*permissions);
  return c;
}

}  // namespace kw
