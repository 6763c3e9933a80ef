/*
 * Keeps a queue of JSON faults that upload exchanges use up, with the throttle rate, running
 * counts and log they share with the control requests. One mutex guards all of it, and readers get
 * copies, so handlers on different threads can call in freely. An exchange begins, takes at most
 * one fault, then logs and ends.
 */
#include "fault_plan.h"

namespace kw::service {

using nlohmann::json;

void FaultPlan::add(const json& fault) {
  std::lock_guard g(m_);
  json f = fault;
  if (!f.contains("times")) f["times"] = 1;
  if (!f.contains("on")) f["on"] = "any";
  faults_.push_back(std::move(f));
}

void FaultPlan::clear() {
  std::lock_guard g(m_);
  faults_.clear();
}

std::optional<json> FaultPlan::take(const std::string& exchange, const std::string& vid) {
  std::lock_guard g(m_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    json& f = *it;
    const std::string on = f.value("on", "any");
    if (on != "any" && on != exchange) continue;
    if (f.contains("vid") && f["vid"].is_string() && f["vid"].get<std::string>() != vid) continue;
    // Only a matching exchange uses up a skip: with "skip" 2 and "times" 1, two exchanges pass
    // this fault by and the third gets it. Later faults can still serve the ones that passed.
    if (const int skip = f.value("skip", 0); skip > 0) {
      f["skip"] = skip - 1;
      continue;
    }
    // Copied first, because erasing the element leaves f dangling.
    json out = f;
    const int times = f.value("times", 1);
    if (times <= 1)
      faults_.erase(it);
    else
      f["times"] = times - 1;
    return out;
  }
  return std::nullopt;
}

std::size_t FaultPlan::pending() {
  std::lock_guard g(m_);
  return faults_.size();
}

void FaultPlan::set_throttle(std::uint64_t bytes_per_sec) {
  std::lock_guard g(m_);
  throttle_ = bytes_per_sec;
}

std::uint64_t FaultPlan::throttle() {
  std::lock_guard g(m_);
  return throttle_;
}

void FaultPlan::begin_exchange(const std::string& name) {
  std::lock_guard g(m_);
  ++inflight_[name];
}

void FaultPlan::end_exchange(const std::string& name) {
  std::lock_guard g(m_);
  --inflight_[name];
}

// A name whose exchanges have all ended stays listed with 0.
json FaultPlan::inflight() {
  std::lock_guard g(m_);
  json out = json::object();
  for (const auto& [name, n] : inflight_) out[name] = n;
  return out;
}

void FaultPlan::log(json entry) {
  std::lock_guard g(m_);
  log_.push_back(std::move(entry));
}

json FaultPlan::log_entries() {
  std::lock_guard g(m_);
  return log_;
}

void FaultPlan::clear_log() {
  std::lock_guard g(m_);
  log_ = json::array();
}

}  // namespace kw::service
