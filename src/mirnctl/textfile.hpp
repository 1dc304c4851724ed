#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace mirnctl {

// Replaces the file at `path` with `content` so that a reader sees either the old file or the whole
// new one, never a part: a temporary file in the same directory (a name that does not end in ".prom",
// so node_exporter's textfile collector never reads it) is written, flushed to disk, given mode 0644
// and renamed over `path`; then the directory is flushed so the rename survives a crash. On failure
// the temporary file is removed and the old file stays; the error is the text to show.
// `write` writes the content into the temporary file it is given, and returns the error number of a
// write that failed (0 when all went well).
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              const std::function<int(int fd)>& write);
// The same with the content in pieces, written one after the other.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::span<const std::string_view> content);

}  // namespace mirnctl
