// The page commands of updating: check_update (a task) and install_update (inline).
#include "lib/dispatcher.h"
#include "lib/updates/update_flows.h"

namespace kw {

void register_update_commands(CommandRegistry& r) {
  r.add("check_update", [](App& app, Args&) {
    auto result = updates::run_update_check(app, true);
    return result ? Reply::json(*result) : Reply::fail(result.error_text());
  });
  r.add("install_update", [](App& app, Args&) {
    // Returns only when the install did not start.
    const Status s = updates::install_update(app);
    return Reply::fail(s.ok() ? std::string("The installer did not start") : s.error_text());
  });
}

}  // namespace kw
