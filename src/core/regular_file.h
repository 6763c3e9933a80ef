// Opening the files the program reads and writes, so that whatever lies at the path (a FIFO, a
// device, a folder) can neither block the open nor feed an endless read, and so that what the
// program creates is private to the user whatever the umask.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace kw {

// The mode of every file the program creates.
inline constexpr unsigned kPrivateFileMode = 0600;

// Opens `path` for reading (links followed) without waiting for a writer (O_NONBLOCK): a first
// step, to be followed by require_regular_file before anything is read.
Result<UniqueFd> open_for_reading(const std::string& path, int* error_code = nullptr);

// Refuses a descriptor that is no regular file (a folder is EISDIR, any other kind EINVAL) and
// makes it blocking again.
Status require_regular_file(const UniqueFd& fd, int* error_code = nullptr);

// Opens `path` for reading (links followed) without waiting for a writer, and keeps it only when
// it is a regular file; the descriptor is then blocking again. A failure gives the system's
// error text ("… (os error N)"): a folder is EISDIR, any other kind of file EINVAL. With
// `error_code`, the errno of a failure is stored there too.
Result<UniqueFd> open_regular_file(const std::string& path, int* error_code = nullptr);

// The whole content of a regular file of at most `max_bytes` bytes; past that, the error text
// of EFBIG. Meant for the small stored files.
Result<std::string> read_small_regular_file(const std::string& path, std::size_t max_bytes,
                                            int* error_code = nullptr);

// Opens `path` for writing (links followed) without waiting for a reader: a file that is not
// there is created with kPrivateFileMode whatever the umask; an existing one keeps its mode and
// is emptied only once it proved to be a regular file. Refusals as open_regular_file's (a FIFO
// without a reader is ENXIO); the descriptor is blocking again.
Result<UniqueFd> open_regular_file_for_writing(const std::string& path, int* error_code = nullptr);

// Creates `path` as a new empty file for writing, with kPrivateFileMode whatever the umask.
// Nothing already at that name is followed, opened or replaced: that is EEXIST.
Result<UniqueFd> create_private_file(const std::string& path, int* error_code = nullptr);

// A new private file named `prefix`, a random part and `suffix`, as create_private_file makes
// it: a name nobody can guess beforehand, so no two jobs share one and nothing can be planted
// in its place.
// Gives the open file or folder `fd` exactly `mode` (the umask may have taken bits the owner
// needs); 0 or the errno of the failure.
int set_exact_mode(int fd, unsigned mode);

struct NewFile {
  UniqueFd fd;
  std::string path;
};
Result<NewFile> create_private_file_named(const std::string& prefix, const std::string& suffix);

// Writes all of `bytes` to `fd`; 0, or the errno of the failure.
int write_all(int fd, std::string_view bytes);

// Replaces the content of the regular file at `path` (opened by open_regular_file_for_writing)
// with `bytes`. A failure gives the system's error text.
Status write_regular_file(const std::string& path, std::string_view bytes);

}  // namespace kw
