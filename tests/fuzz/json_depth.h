// The nesting depth of a JSON value, measured without recursion (a scalar is depth 0, an empty
// object or array depth 1), so the measure itself cannot overflow the stack.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

inline int json_depth(const nlohmann::json& value) {
  int deepest = 0;
  std::vector<std::pair<const nlohmann::json*, int>> todo{{&value, 0}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    ++depth;
    if (depth > deepest) deepest = depth;
    for (const auto& child : *v) todo.emplace_back(&child, depth);
  }
  return deepest;
}
