#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace lode::fileio {

// Writes all `n` bytes, retrying short writes and EINTR; false on any other failure.
bool write_all(int fd, const char* p, std::size_t n);

// Creates `dir` and each missing folder on the way to it with mode 0700: the program's
// folders and the XDG base folders it may have to make are private to the user. Folders
// already there keep their mode. On failure answers the error and, in `failed`, the
// folder that could not be made.
std::error_code make_private_dirs(const std::filesystem::path& dir, std::filesystem::path* failed = nullptr);

// Replaces `target` whole: a unique private (0600) temporary "<name>.tmp.XXXXXX" beside
// it, flushed, then renamed over it, so a reader sees the old content or the new, never a
// part, and two overlapping saves never share a temporary. On failure the temporary is
// removed and the old file is left as it was; the error is the system's text.
Status replace_file(const std::filesystem::path& target, std::string_view data);

// As replace_file, the content handed over in pieces: `write` calls `put` with each piece
// in order, so a large content is never held whole. After a failed write `put` does
// nothing; the failure is answered once `write` has returned.
using PutFn = std::function<void(std::string_view piece)>;
Status replace_file_with(const std::filesystem::path& target, const std::function<void(const PutFn& put)>& write);

// Writes a new file under the first of name(1), name(2), … name(tries) that nothing holds,
// never replacing one: the content goes to a private (0600) temporary beside name(1) as
// replace_file_with writes it, which is then hard-linked under the name (a link fails on a
// name taken, so no other writer's file is ever touched). Answers the name; on failure
// nothing is left behind and the error is the system's text ("File exists" when every name
// is taken).
Result<std::filesystem::path> write_new_file_with(const std::function<std::filesystem::path(int n)>& name, int tries,
                                                  const std::function<void(const PutFn& put)>& write);

// The bytes of `file`, read whole; nullopt when there is no such file. A read that fails
// part way is an error, never a shorter text.
Result<std::optional<std::string>> read_whole(const std::filesystem::path& file);

// "<file><suffix>" for n = 1, "<file><suffix>-<n>" after: the names a damaged file is kept
// aside under, numbered so that later damage never replaces an earlier copy.
std::filesystem::path numbered_name(const std::filesystem::path& file, std::string_view suffix, int n);

// Copies `source` byte for byte into a new file named as write_new_file_with names it, none
// replaced. Fails, leaving nothing behind, when the source cannot be read whole.
Result<std::filesystem::path> copy_to_new_file(const std::filesystem::path& source,
                                               const std::function<std::filesystem::path(int n)>& name, int tries);

}  // namespace lode::fileio
