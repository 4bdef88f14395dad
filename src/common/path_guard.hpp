#pragma once
// Keeping writes and removals inside an output folder: a path built from names found in
// captures, templates or earlier output must not lead out of the folder, by a ".." step
// or through a symbolic link that lies inside it.

#include "common/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace trellisan::path_guard {

// JSON and TOML can carry U+0000 ("\u0000") in a text, but a file name or a program's
// argument ends at the first NUL byte: every check would judge the whole text while the
// system call sees only its head. Such a text is refused wherever it enters.
inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

inline constexpr std::string_view kNulReason = "it holds a NUL byte, which no file name or argument can hold";

// The text as a message shows it: valid UTF-8, each NUL byte written as "\0".
std::string shown(std::string_view text);

// "{subject} holds a NUL byte, which no file name or argument can hold"; `subject` names
// where the text came from ("[clean] output in …", "`output_dir`").
std::string nul_message(std::string_view subject);

// Fails with nul_message(subject) when `text` holds a NUL byte.
Status refuse_nul(std::string_view text, std::string_view subject);

// The absolute form of `path` with "." and ".." steps resolved and repeated "/" merged,
// lexically, without looking at the file system. A relative path is taken from the
// working directory.
std::string normal_absolute(std::string_view path);

// The absolute form of `path` with symbolic links followed and ".." steps resolved on the
// file system; for a path that does not exist (yet), its nearest existing ancestor so
// resolved, followed by the rest, normalised as normal_absolute does.
std::string resolved_absolute(std::string_view path);

// `dir` as messages name it: absolute, so that "." or ".." never reads as a sentence's
// full stop or as the folder above; a path that climbs through ".." is resolved on disk,
// where a link on the way would make the lexical form another folder. Empty stays empty.
std::string absolute_as_named(std::string_view dir);

// The user's home folder, resolved: $HOME, and the account's own home when it differs.
std::vector<std::string> home_folders();

// Fails for the file-system root, a home folder and every folder that holds one, however
// they are named: cleaning them would take the user's whole world with it.
Status refuse_root_or_home(std::string_view dir);

// Whether the normal absolute path `path` is `root` or lies below it.
bool is_within(std::string_view root, std::string_view path);

// Succeeds when `path` is `root` or lies below it, taken lexically after normalisation,
// and no entry from below `root` down to `path` itself is a symbolic link. Otherwise
// "Refusing to {action} {path}: ..." with the reason. `action` is a verb ("write", "remove").
Status check_inside(std::string_view root, std::string_view path, std::string_view action);

}  // namespace trellisan::path_guard
