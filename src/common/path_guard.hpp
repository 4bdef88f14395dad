#pragma once
// Keeping writes and removals inside an output folder: a path built from names found in
// captures, templates or earlier output must not lead out of the folder, by a ".." step
// or through a symbolic link that lies inside it.

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace trellisan::path_guard {

// The absolute form of `path` with "." and ".." steps resolved and repeated "/" merged,
// lexically, without looking at the file system. A relative path is taken from the
// working directory.
std::string normal_absolute(std::string_view path);

// The absolute form of `path` with symbolic links followed and ".." steps resolved on the
// file system; for a path that does not exist (yet), its nearest existing ancestor so
// resolved, followed by the rest, normalised as normal_absolute does.
std::string resolved_absolute(std::string_view path);

// Whether the normal absolute path `path` is `root` or lies below it.
bool is_within(std::string_view root, std::string_view path);

// Succeeds when `path` is `root` or lies below it, taken lexically after normalisation,
// and no entry from below `root` down to `path` itself is a symbolic link. Otherwise
// "Refusing to {action} {path}: ..." with the reason. `action` is a verb ("write", "remove").
Status check_inside(std::string_view root, std::string_view path, std::string_view action);

}  // namespace trellisan::path_guard
