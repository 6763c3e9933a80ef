// The one-instance guard: one running instance per user and identifier. The first process holds
// a lock file and listens on a Unix socket beside it (both in a folder private to the user, named
// after the identifier); a later process finds that socket, says that it was started, and is told
// to end. It hands over nothing else: a second start's arguments change nothing.
#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"

namespace kw::linux_platform {

using PostToLoop = std::function<void(std::function<void()>)>;
using SecondStartHandler = std::function<void()>;

// The longest one later start may keep the running instance's listener busy with it: it must
// have said that it was started within this time of connecting, or it is dropped.
inline constexpr int kInstanceClientDeadlineMs = 1500;

// kPrimary: this process is the running instance from now on; every later start becomes one call
// of `on_second`, carried to the event-loop thread by `post_to_loop`.
// kSecondary: another instance runs (it was told of this start, or it could not be found within
// 40 attempts 25 ms apart); the caller ends with exit code 0 without creating anything.
platform::InstanceRole claim_single_instance(const std::string& identifier, PostToLoop post_to_loop,
                                             SecondStartHandler on_second);

// The same in a folder of the caller's choosing (tests); `runtime_dir` must exist.
platform::InstanceRole claim_single_instance_in(const std::string& runtime_dir,
                                                const std::string& identifier,
                                                PostToLoop post_to_loop,
                                                SecondStartHandler on_second);

// Whether `dir` is a folder (not a link) of this user that nobody else may enter: only such a
// folder is safe from another user's planted lock file or socket.
bool is_private_folder(const std::string& dir);

// The folder the guard uses: $XDG_RUNTIME_DIR when it is an absolute path to a private folder;
// else "<identifier>/instance" below the user's cache folder, then below the configuration
// folder, created with mode 0700, whichever is private first. Every start of the same user picks
// the same one. Empty when none is private.
std::string instance_runtime_dir(const std::string& identifier);

}  // namespace kw::linux_platform
