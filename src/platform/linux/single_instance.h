// The one-instance guard: one running instance per user and identifier. The first process holds
// a lock file and listens on a Unix socket beside it (both under $XDG_RUNTIME_DIR, named after the
// identifier); a later process finds that socket, hands over its arguments and working folder, and
// is told to end.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kw::linux_platform {

using PostToLoop = std::function<void(std::function<void()>)>;
using SecondStartHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

// kPrimary: this process is the running instance from now on; every later start's hand-over
// becomes one call of `on_second`, carried to the event-loop thread by `post_to_loop`.
// kSecondary: another instance runs (its hand-over was delivered, or it could not be found within
// 40 attempts 25 ms apart); the caller ends with exit code 0 without creating anything.
platform::InstanceRole claim_single_instance(const std::string& identifier,
                                             const std::vector<std::string>& args,
                                             const std::string& cwd, PostToLoop post_to_loop,
                                             SecondStartHandler on_second);

// The same in a folder of the caller's choosing (tests); `runtime_dir` must exist.
platform::InstanceRole claim_single_instance_in(const std::string& runtime_dir,
                                                const std::string& identifier,
                                                const std::vector<std::string>& args,
                                                const std::string& cwd, PostToLoop post_to_loop,
                                                SecondStartHandler on_second);

// The folder the guard uses: $XDG_RUNTIME_DIR when set and absolute, else a private folder of
// this user under /tmp (created with mode 0700 and checked to be ours).
std::string instance_runtime_dir();

}  // namespace kw::linux_platform
