// A throw-away folder tree for intake tests: files with chosen sizes and times, folders, links.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kw::intake::testing {

// Owns one fresh folder under /tmp from construction to destruction. Paths given to the methods
// are relative to it, and setup failures in the constructor, file, set_mtime and link throw, which
// fails the test that caused them.
class TempTree {
 public:
  TempTree() {
    // mkdtemp overwrites the six X in place, so this must be a writable array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/kw-intake-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
  }
  ~TempTree() {
    // FTW_DEPTH visits a folder after its contents, so remove finds it empty. FTW_PHYS does not
    // follow links: a link to /dev/zero or to another folder goes, its target stays.
    nftw(
        root_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 64,
        FTW_DEPTH | FTW_PHYS);
  }
  // A copy would delete the same folder a second time, perhaps while the other object still uses
  // it.
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  // Creates the folder and every missing parent.
  void dir(const std::string& rel) const {
    std::string p = root_;
    std::size_t i = 0;
    while (i <= rel.size()) {
      std::size_t j = rel.find('/', i);
      if (j == std::string::npos) j = rel.size();
      p += "/" + rel.substr(i, j - i);
      // The result is ignored because a folder may already exist: "a/b" makes a, then a/b, and a
      // second call passes over both.
      mkdir(p.c_str(), 0755);
      i = j + 1;
    }
  }

  // Writes a file (parents created) and, when `mtime` is given, sets its last-write time.
  void file(const std::string& rel, const std::string& content, std::int64_t mtime = 1'600'000'000,
            long nsec = 0) const {
    const auto slash = rel.rfind('/');
    if (slash != std::string::npos) dir(rel.substr(0, slash));
    const std::string p = path(rel);
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + p);
    if (!content.empty() &&
        write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
      throw std::runtime_error("cannot write " + p);
    close(fd);
    // Set after the last write, since writing would move the time to now.
    set_mtime(rel, mtime, nsec);
  }

  void set_mtime(const std::string& rel, std::int64_t sec, long nsec = 0) const {
    const struct timespec times[2] = {{static_cast<time_t>(sec), nsec},
                                      {static_cast<time_t>(sec), nsec}};
    // For a link this sets the link's own time, not its target's.
    if (utimensat(AT_FDCWD, path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      throw std::runtime_error("cannot set the time of " + rel);
  }

  // The target is stored as given and need not exist; the parent folder of `rel` must, as it is
  // not created here.
  void link(const std::string& target, const std::string& rel) const {
    if (symlink(target.c_str(), path(rel).c_str()) != 0)
      throw std::runtime_error("cannot link " + rel);
  }

 private:
  std::string root_;
};

}  // namespace kw::intake::testing
