#include "kept/keep_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/aligned_buffer.h"
#include "core/private_dirs.h"
#include "core/regular_file.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "kept/change_notice.h"
#include "kept/decimal_gb.h"
#include "kept/library_file.h"
#include "kept/library_ops.h"
#include "kept/library_paths.h"
#include "kept/token_seal.h"

namespace kw::kept {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(250);

Error os_error(int code) {
  return Error{os_error_text(code)};
}

// The last component of a path, as Path::file_name would give it; empty for "/" or "..".
std::string_view file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  // "/a/b.mp4" and "/a/b.mp4/" both give "b.mp4"; for "/" the text after the slash is already
  // empty.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == ".." || name == "." || name == "/") return {};
  return name;
}

// The text after the last "." of the file name; none for names without one, for names whose
// only "." leads, and for a trailing "." (an empty extension).
std::string_view extension(std::string_view path) {
  const std::string_view name = file_name(path);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// "Clip.MP4" gives "mp4"; a missing extension or one that is not UTF-8 falls back to "mp4", so the
// stored file always has one.
std::string kept_extension(const std::string& source) {
  const std::string_view ext = extension(source);
  if (ext.empty() || !is_valid_utf8(ext)) return "mp4";
  return ascii_lower(ext);
}

std::string kept_name(const std::string& source) {
  const std::string_view name = file_name(source);
  if (name.empty() || !is_valid_utf8(name)) return "video";
  return std::string(name);
}

// The job's own partial copy, removed unless it became the kept copy: its name is random, so
// nothing else would ever reuse or remove it.
class PartialCopy {
 public:
  explicit PartialCopy(NewFile file) : file_(std::move(file)) {}
  ~PartialCopy() {
    file_.fd.close();
    if (!kept_) ::unlink(file_.path.c_str());
  }
  PartialCopy(const PartialCopy&) = delete;
  PartialCopy& operator=(const PartialCopy&) = delete;

  int fd() const { return file_.fd.get(); }
  const std::string& path() const { return file_.path; }
  int close() { return file_.fd.close(); }
  void renamed() { kept_ = true; }

 private:
  NewFile file_;
  bool kept_ = false;
};

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// The vid becomes part of a file name, so leaving out "/" and "." keeps it a single component that
// cannot point to another folder.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string card_read_error(const std::string& error_text) {
  return "Reading the card: " + error_text;
}
std::string disk_write_error(const std::string& error_text) {
  return "Writing to this computer: " + error_text;
}

Status copy_into_library(App& app, const std::string& source, const std::string& vid,
                         const std::string& sid, const std::string& token) {
  if (!valid_id(vid) || !valid_id(sid) || token.empty() || token.size() > 200)
    return Error{"Bad video"};
  // Protected once, here on the blocking pool, before anything is copied: the keyring may ask
  // the user first, and a token that cannot be protected is never stored at all.
  const auto stored_token = seal_token(app.platform.desktop(), token);
  if (!stored_token) return Error{kTokenNotProtected};
  const auto folder = videos_dir(app);
  if (!folder) return Error{"No Documents folder"};
  if (auto made = create_private_dirs(*folder); !made) return made.error();

  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return os_error(errno);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (auto free = free_space(app, *folder); free && *free < size + kFreeSpaceMargin)
    return Error{"Not enough space on this computer for the video (" + decimal_gb(size) +
                 " GB needed)."};

  const std::string file = vid + "." + kept_extension(source);
  const std::string destination = *folder + "/" + file;

  auto opened = open_for_reading(source);
  if (!opened) return opened.error();
  UniqueFd in = std::move(*opened);
  // A FIFO or a device would be copied without end: refused as a read of the card that failed,
  // before any partial copy exists.
  if (auto regular = require_regular_file(in); !regular)
    return Error{card_read_error(regular.error_text())};
  (void)::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // "<file>.<random>.part": each job copies into a file of its own, created new, so two keeps of
  // one vid never write into each other's copy and nothing planted under the name is followed.
  auto created = create_private_file_named(destination + ".", ".part");
  if (!created) return created.error();
  PartialCopy out(std::move(*created));

  // Page-aligned, as the kernel copies fastest to and from whole pages.
  AlignedBytes buffer(kCopyBufferBytes, 0);
  std::uint64_t done = 0;
  MonoTime last_report = app.clock.mono_now();
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), kCopyBufferBytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{card_read_error(os_error_text(errno))};
    }
    if (n == 0) break;
    if (int e = write_all(
            out.fd(), {reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n)}))
      return Error{disk_write_error(os_error_text(e))};
    done += static_cast<std::uint64_t>(n);
    if (app.clock.elapsed_since(last_report) > kProgressInterval) {
      last_report = app.clock.mono_now();
      app.platform.emit("*", "keep-progress", {{"done", done}, {"size", size}, {"vid", vid}});
    }
  }
  if (::fsync(out.fd()) != 0) return os_error(errno);
  if (done != size) return Error{"The video changed while copying. Try again."};
  struct stat copy;
  if (::fstat(out.fd(), &copy) != 0) return os_error(errno);
  in.close();
  if (int e = out.close()) return os_error(e);
  if (::rename(out.path().c_str(), destination.c_str()) != 0) return os_error(errno);
  out.renamed();

  Kept record;
  record.vid = vid;
  record.sid = sid;
  record.name = kept_name(source);
  record.size = size;
  record.file = file;
  record.token = token;
  record.stored_token = *stored_token;
  record.added = now_secs(app);
  {
    auto items = app.library.items.lock();
    // Another keep of this vid may have moved its copy over this one since the rename: that keep
    // records its own copy after its rename, so this one steps aside and the record always
    // names the copy that lies there. (A look at one file's metadata, as the snapshot takes.)
    struct stat there;
    if (::stat(destination.c_str(), &there) != 0 || !same_file(there, copy)) return {};
    remove_kept_by_vid(*items, vid);
    items->push_back(std::move(record));
  }
  save_library(app);
  notify_changed(app);
  app.library.wake.notify();
  return {};
}

}  // namespace kw::kept
