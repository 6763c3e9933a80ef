#include "manifest/app_context.h"

#include "kw/build_config.h"

namespace kw {

Result<AppContext> build_app_context(const ContextOverrides& overrides) {
  AppContext c;
  c.service_origin = overrides.service_origin.value_or(KW_BUILD_SERVICE_ORIGIN);
  c.identity.product_name = "KestrelWing";
  c.identity.version_text = KW_BUILD_VERSION;
  c.updater.pubkey = overrides.updater_pubkey.value_or(KW_BUILD_UPDATER_PUBKEY);
  return c;
}

}  // namespace kw
