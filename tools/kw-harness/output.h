// kw-harness's standard output: one JSON object per line, each line written whole and flushed.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kw::harness {

using Json = nlohmann::json;

// Writes `line` and a line end under one lock, then flushes. [any thread]
void write_line(const std::string& line);

// Writes {"exit":CODE} as the last line and ends the process with CODE. The first caller wins;
// a later one (another thread) waits for the end. [any thread]
[[noreturn]] void exit_process(int code);

// {"id":ID,"ok":VALUE}; `value_text` is the value as JSON text (kept as given, field order too).
void reply_ok_text(const Json& id, const std::string& value_text);
void reply_ok(const Json& id, const Json& value);
void reply_bytes(const Json& id, const std::string& base64);
void reply_err(const Json& id, const std::string& text);

}  // namespace kw::harness
