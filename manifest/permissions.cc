#include "manifest/permissions.h"

namespace kw {

Result<PermissionTable> build_permission_table(const std::string&) { return PermissionTable{}; }

Status check_permission(const PermissionTable& table, const std::string& command, const PageCaller&) {
  if (!table.allowed.count(command)) return Error{"Command " + command + " not allowed by ACL"};
  return {};
}

bool glob_match(const std::string& pattern, const std::string& text) { return pattern == text; }

}  // namespace kw
