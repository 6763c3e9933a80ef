#include "platform/linux/processes.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "core/text.h"

extern char** environ;

namespace kw::linux_platform {

Status spawn_detached(const std::vector<std::string>& argv, bool search_path) {
  if (argv.empty() || argv[0].empty()) return make_error(os_error_text(ENOENT));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the child outlives this process (an installer replaces it) and no terminal
  // signal of ours reaches it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = search_path ? ::posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ)
                       : ::posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return make_error(os_error_text(rc));
  // Nobody waits for the child's result; this only keeps it from staying behind as a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

Status open_in_file_browser(const std::string& path) {
  Status opened = spawn_detached({"xdg-open", path}, true);
  if (opened) return opened;
  if (Status gio = spawn_detached({"gio", "open", path}, true); gio) return gio;
  return opened;
}

Status start_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn_detached(argv, false);
}

}  // namespace kw::linux_platform
