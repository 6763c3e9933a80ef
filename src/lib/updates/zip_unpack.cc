/*
 * Unpacks an update archive held in memory into a folder and finds the installer there. unpack_zip
 * goes through the entries twice: the first pass checks every name and refuses links, the second
 * creates folders and files. A refused entry therefore leaves nothing on disk, while a failure in
 * the second pass can leave some files behind, which apply_update_package removes with the folder.
 * Only after a successful unpacking does it make sense to call find_installer.
 */
#include "lib/updates/zip_unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "core/regular_file.h"
#include "core/text.h"

namespace kw::updates {

namespace {

// Both slashes separate, and empty parts are kept: "a/b\c" gives "a", "b", "c", and "dir/" gives
// "dir" and "". The list always has at least one part, so callers may use back(). The parts point
// into `name` and must not outlive it.
std::vector<std::string_view> name_parts(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // With `<=`, a name that ends in a separator still yields its last, empty part.
  while (start <= name.size()) {
    const std::size_t sep = name.find_first_of("/\\", start);
    const std::size_t end = sep == std::string_view::npos ? name.size() : sep;
    parts.push_back(name.substr(start, end - start));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return parts;
}

bool is_directory_name(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// zip_discard closes the archive without writing anything back.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string archive_fault(zip_error_t* error) {
  return std::string("The update archive cannot be read: ") + zip_error_strerror(error);
}

std::string archive_fault(zip_t* z) {
  return std::string("The update archive cannot be read: ") + zip_strerror(z);
}

bool is_link(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0) return false;
  // For Unix entries the upper 16 bits hold the file mode: 0xA1FF0000 shifts to 0xA1FF, and the
  // S_IFMT mask leaves 0xA000, which is S_IFLNK.
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Creates each missing folder of `parts` under `root`; none of them can be a link, since nothing
// unpacked is ever one.
Status make_folders(std::string path, const std::vector<std::string_view>& parts) {
  for (const auto& p : parts) {
    if (p.empty() || p == ".") continue;
    path += "/";
    path += p;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Error{os_error_text(errno)};
  }
  return {};
}

Status write_entry(zip_t* z, zip_uint64_t index, const std::string& path) {
  std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(z, index, 0));
  if (!in) return Error{archive_fault(z)};
  // O_EXCL makes a second entry with the same path fail instead of overwriting the first.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return Error{os_error_text(errno)};
  char buffer[1 << 16];
  Status result;
  while (result.ok()) {
    const zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      result = Error{std::string("The update archive cannot be read: ") +
                     zip_error_strerror(zip_file_get_error(in.get()))};
      break;
    }
    if (n == 0) break;
    if (const int e = write_all(fd, {buffer, static_cast<std::size_t>(n)}))
      result = Error{os_error_text(e)};
  }
  // A write error may show only at close, so that counts as a failure too, but an earlier error is
  // kept.
  if (::close(fd) != 0 && result.ok()) result = Error{os_error_text(errno)};
  return result;
}

}  // namespace

// The text completes the sentence "its entry ... is" in unpack_zip; nullopt accepts the name. Only
// a whole part ".." is refused: "a\..\b" fails, "a..b" passes.
std::optional<std::string> unsafe_entry_reason(std::string_view name) {
  if (name.empty()) return "an entry without a name";
  if (name[0] == '/' || name[0] == '\\') return "an absolute path";
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':') return "a path with a drive letter";
  for (const auto& part : name_parts(name))
    if (part == "..") return "a path that climbs out of its folder";
  return std::nullopt;
}

Status unpack_zip(const std::vector<std::uint8_t>& zip, const std::string& folder) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller, so `zip` must stay alive and unchanged while the
  // archive is open.
  zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
  if (!source) {
    const std::string text = archive_fault(&error);
    zip_error_fini(&error);
    return Error{text};
  }
  std::unique_ptr<zip_t, ZipCloser> z(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!z) {
    // Only a successful open takes over the source; after a failure it must still be freed here.
    zip_source_free(source);
    const std::string text = archive_fault(&error);
    zip_error_fini(&error);
    return Error{text};
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(z.get(), index, 0);
    if (!raw) return Error{archive_fault(z.get())};
    const std::string name = raw;
    if (auto why = unsafe_entry_reason(name))
      return Error{"The update archive was refused: its entry \"" + name + "\" is " + *why + "."};
    if (is_link(z.get(), index))
      return Error{"The update archive was refused: its entry \"" + name + "\" is a link."};
    // A file entry such as "docs/." leaves no name to write to.
    if (const auto last = name_parts(name).back();
        !is_directory_name(name) && (last.empty() || last == "."))
      return Error{"The update archive was refused: its entry \"" + name + "\" has no file name."};
    names.push_back(name);
  }

  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string& name = names[static_cast<std::size_t>(i)];
    // These parts point into `names`, which must not change during this pass.
    auto parts = name_parts(name);
    if (is_directory_name(name)) {
      if (auto s = make_folders(folder, parts); !s) return s;
      continue;
    }
    const std::string_view file = parts.back();
    parts.pop_back();
    // An archive need not list its folders, so a file's parents are made here; those that already
    // exist are accepted.
    if (auto s = make_folders(folder, parts); !s) return s;
    std::string path = folder;
    // Skips the same parts as make_folders, so "a//./b.txt" lands as "b.txt" in the folder "a"
    // made above.
    for (const auto& p : parts) {
      if (p.empty() || p == ".") continue;
      path += "/";
      path += p;
    }
    path += "/";
    path += file;
    if (auto s = write_entry(z.get(), index, path); !s) return s;
  }
  return {};
}

// Looks at the top level of `folder` only, and the extension must be in lower case. A folder that
// cannot be read gives nullopt, just as one without an installer does.
std::optional<std::string> find_installer(const std::string& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto ext = it->path().extension();
    if ((ext == ".exe" || ext == ".msi") && it->is_regular_file(ec)) return it->path().string();
  }
  return std::nullopt;
}

}  // namespace kw::updates
