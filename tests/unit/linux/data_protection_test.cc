#include "platform/linux/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/linux/desktop.h"
#include "platform/linux/key_file.h"
#include "temp_dir.h"

namespace kw::linux_platform {
namespace {

Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

bool contains(const Bytes& hay, const std::string& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// A Secret Service stand-in that can be switched off.
class FakeStore final : public KeyStore {
 public:
  bool reachable = true;
  std::optional<Bytes> key;
  int stores = 0;
  Result<std::optional<Bytes>> load() override {
    if (!reachable) return make_error("org.freedesktop.secrets was not provided");
    return key;
  }
  Status store(const Bytes& k) override {
    if (!reachable) return make_error("org.freedesktop.secrets was not provided");
    ++stores;
    key = k;
    return {};
  }
  std::string describe() const override { return "fake"; }
};

const std::string kToken = "tok-3f9a1c-very-secret-upload-token";

TEST(DataProtection, KeyFileRoundTripHoldsNoClearText) {
  TempDir dir;
  const std::string key_path = dir.path() + "/app.id/.key";
  std::vector<std::string> reports;
  LinuxDesktopConfig config;
  config.identifier = "app.id";
  config.key_file_path = key_path;
  config.report = [&](const std::string& r) { reports.push_back(r); };
  LinuxDesktop desktop(std::move(config));

  auto sealed = desktop.protect(bytes(kToken));
  ASSERT_TRUE(sealed) << sealed.error_text();
  EXPECT_FALSE(contains(*sealed, kToken));
  EXPECT_EQ((*sealed)[0], 1);  // version
  EXPECT_EQ((*sealed)[1], 2);  // key file
  EXPECT_EQ(sealed->size(), 2 + 24 + 16 + kToken.size());
  EXPECT_TRUE(reports.empty());  // no Secret Service was configured, so nothing fell back

  struct stat st {};
  ASSERT_EQ(::stat(key_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  auto again = desktop.protect(bytes(kToken));
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *sealed);  // a fresh nonce every time

  // Another start reads the same key from the file.
  LinuxDesktopConfig later_config;
  later_config.identifier = "app.id";
  later_config.key_file_path = key_path;
  LinuxDesktop later(std::move(later_config));
  auto plain = later.unprotect(*sealed);
  ASSERT_TRUE(plain) << plain.error_text();
  EXPECT_EQ(*plain, bytes(kToken));
  auto empty = later.protect({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*later.unprotect(*empty), Bytes{});  // empty input seals too
}

TEST(DataProtection, TamperedForeignAndUnknownDataAreRefused) {
  TempDir dir;
  DataProtector p(nullptr, std::make_unique<KeyFileStore>(dir.path() + "/.key"));
  Bytes sealed = *p.protect(bytes(kToken));

  Bytes flipped = sealed;
  flipped.back() ^= 1;
  EXPECT_FALSE(p.unprotect(flipped));
  Bytes other_place = sealed;
  other_place[1] = 1;  // names the Secret Service, which this protector does not have
  EXPECT_FALSE(p.unprotect(other_place));
  EXPECT_FALSE(p.unprotect(bytes("{\"token\":\"plain\"}")));
  EXPECT_FALSE(p.unprotect({}));
  EXPECT_FALSE(p.unprotect(Bytes(sealed.begin(), sealed.begin() + 20)));

  // A different user's key (another key file) cannot open it.
  TempDir other;
  DataProtector q(nullptr, std::make_unique<KeyFileStore>(other.path() + "/.key"));
  ASSERT_TRUE(q.protect(bytes("x")));
  EXPECT_FALSE(q.unprotect(sealed));
}

TEST(DataProtection, SecretServiceFirstKeyFileWhenItIsAway) {
  TempDir dir;
  auto fake = std::make_unique<FakeStore>();
  FakeStore* ss = fake.get();
  std::vector<std::string> reports;
  DataProtector p(std::move(fake), std::make_unique<KeyFileStore>(dir.path() + "/.key"),
                  [&](const std::string& r) { reports.push_back(r); });

  Bytes in_service = *p.protect(bytes(kToken));
  EXPECT_EQ(in_service[1], 1);
  EXPECT_EQ(ss->stores, 1);
  ASSERT_TRUE(ss->key.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/.key"));  // no key file while it answers
  EXPECT_FALSE(contains(in_service, kToken));
  EXPECT_EQ(p.protect(bytes("second")).value()[1], 1);
  EXPECT_EQ(ss->stores, 1);  // one key, reused

  // A second protector with the service gone falls back to the key file, says so once, and
  // still cannot open what the service's key sealed.
  auto away = std::make_unique<FakeStore>();
  away->reachable = false;
  FakeStore* away_ptr = away.get();
  DataProtector q(std::move(away), std::make_unique<KeyFileStore>(dir.path() + "/.key"),
                  [&](const std::string& r) { reports.push_back(r); });
  Bytes in_file = *q.protect(bytes(kToken));
  EXPECT_EQ(in_file[1], 2);
  ASSERT_TRUE(q.protect(bytes("again")));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(dir.path() + "/.key"), std::string::npos);
  EXPECT_EQ(reports[0].find(kToken), std::string::npos);
  EXPECT_FALSE(q.unprotect(in_service));

  // When the service is back, data sealed under the key file still opens, and nothing stored a
  // second key over the first.
  away_ptr->reachable = true;
  away_ptr->key = ss->key;
  EXPECT_EQ(*q.unprotect(in_file), bytes(kToken));
  EXPECT_EQ(*q.unprotect(in_service), bytes(kToken));
  EXPECT_EQ(away_ptr->stores, 0);
}

TEST(DataProtection, ADamagedKeyFileIsNeverReplaced) {
  TempDir dir;
  const std::string path = dir.path() + "/.key";
  std::ofstream(path) << "short";
  DataProtector p(nullptr, std::make_unique<KeyFileStore>(path));
  auto sealed = p.protect(bytes(kToken));
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error_text(), "The data key file is damaged");
  EXPECT_EQ(std::filesystem::file_size(path), 5u);
}

TEST(DataProtection, AFifoOrADeviceInPlaceOfTheKeyFileFailsAtOnceAndStays) {
  TempDir dir;
  const std::string path = dir.path() + "/.key";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);  // no writer: a blocking open would wait for good
  DataProtector p(nullptr, std::make_unique<KeyFileStore>(path));
  EXPECT_EQ(p.protect(bytes(kToken)).error_text(), "Invalid argument (os error 22)");
  EXPECT_TRUE(std::filesystem::is_fifo(path));
  std::filesystem::remove(path);
  std::filesystem::create_symlink("/dev/zero", path);  // a link is never followed to a key
  EXPECT_EQ(p.protect(bytes(kToken)).error_text(),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(std::filesystem::is_symlink(path));
}

}  // namespace
}  // namespace kw::linux_platform
