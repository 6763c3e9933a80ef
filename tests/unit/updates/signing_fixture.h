// Keys and signatures made at test time with the minisign tool, in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base64.h"

namespace kw::testing {

class SigningFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kw-sign-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A new key pair named `name`; gives the Base64 of its public-key file, as the updater takes it.
  std::string make_key(const std::string& name) {
    run("minisign -G -W -p " + path(name + ".pub") + " -s " + path(name + ".key"));
    return base64_encode(read_bytes(path(name + ".pub")));
  }

  // Signs `data` with key `name` (prehashed unless `legacy`), with `comment` as the trusted
  // comment when given; gives the Base64 of the signature file, as the manifest carries it.
  std::string sign(const std::string& name, const std::vector<std::uint8_t>& data,
                   bool legacy = false, const std::string& comment = "") {
    const std::string file = path("data-" + std::to_string(++count_));
    write_bytes(file, data);
    std::string cmd = "minisign -S -s " + path(name + ".key") + " -m " + file;
    if (legacy) cmd += " -l";
    if (!comment.empty()) cmd += " -t '" + comment + "'";
    run(cmd);
    return base64_encode(read_bytes(file + ".minisig"));
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  static std::vector<std::uint8_t> read_bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    return {text.begin(), text.end()};
  }
  static void write_bytes(const std::string& file, const std::vector<std::uint8_t>& data) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  static std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }
  static std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

 private:
  void run(const std::string& cmd) {
    const int rc = std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str());
    ASSERT_EQ(rc, 0) << cmd;
  }

  std::string dir_;
  int count_ = 0;
};

}  // namespace kw::testing
