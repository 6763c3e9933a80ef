/*
 * Checks the TestApp fixture that other tests build on: its folders, its running loop and its
 * route to the dispatcher.
 */
#include "support/test_app.h"

#include <filesystem>

namespace kw::testing {
namespace {

TEST(TestAppFixture, GivesFoldersALoopAndTheDispatcher) {
  // Declared outside the inner scope so that the path is still known after TestApp's destructor
  // has removed the folder.
  std::string root;
  {
    TestApp t;
    root = t.root();
    EXPECT_TRUE(std::filesystem::is_directory(t.documents_dir()));
    EXPECT_TRUE(std::filesystem::is_directory(t.config_dir()));
    EXPECT_EQ(t.platform().desktop().documents_dir(), t.documents_dir());
    bool on_loop = false;
    t.on_loop([&] { on_loop = t.platform().on_loop_thread(); });
    EXPECT_TRUE(on_loop);
    auto r = t.call("no_such_thing");
    EXPECT_EQ(r.kind, platform::Reply::Kind::kError);
    EXPECT_EQ(r.error, no_such_command_text("no_such_thing"));
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(TestAppFixture, WithoutFoldersThePlatformHasNone) {
  // Both folders are switched off before construction, and the platform then reports nullopt, not
  // an empty path.
  TestAppOptions o;
  o.config_dir = false;
  o.documents_dir = false;
  TestApp t(o);
  EXPECT_EQ(t.platform().desktop().config_base_dir(), std::nullopt);
  EXPECT_EQ(t.platform().desktop().documents_dir(), std::nullopt);
}

}  // namespace
}  // namespace kw::testing
