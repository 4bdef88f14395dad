#pragma once
// The capture list of a `generate` run: --input entries, wildcard patterns, the
// working directory's captures as a fallback, and the per-capture output names.

#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// An input entry that is a pattern rather than a name: it holds "*", "?" or "[".
bool has_wildcard(std::string_view s);

Error glob_pattern_error(std::string_view pattern, std::string_view message);

// The regular files a pattern matches (relative patterns below "."); "**" spans levels.
// A match that cannot be drawn (a FIFO, a device, a file of /proc, one that does not open,
// one whose path is not UTF-8) is left out, and `unfit`, when given, receives
// "Skipping capture {}: {}" for it.
// Running out of descriptors fails with file_io::descriptor_shortage.
Result<std::vector<std::string>> expand_input_pattern(std::string_view pattern,
                                                      std::vector<std::string>* unfit = nullptr);

struct InputList {
    std::vector<std::string> paths;
    // Per path: found by a pattern or in the working directory rather than named. Such a
    // capture is read through a descriptor checked at its turn, never by its name.
    std::vector<bool> found;
    // One line per found file that was left out, naming it and the reason, in the order met.
    std::vector<std::string> skipped;
};

// Entries expanded in order, sorted byte-wise; the default capture patterns only when the
// entries found nothing at all (none given, or patterns that matched no file; a file found and
// left out counts as found). Fails when the list stays empty (when files were left out, with
// their lines as the error's notices), or when the program runs out of descriptors while it
// looks (no found file is left out for that). Each skipped line is also said on stderr as it
// is met, before any failure. The entries at the positions `found_entries` are
// names a caller found by a pattern (the MCP server hands its matches on by name): they
// are judged and taken as found inputs, as the matches of a pattern here would be. Without
// `announce`, nothing is said.
Result<InputList> expand_inputs(const std::vector<std::string>& entries,
                                const std::vector<size_t>& found_entries = {}, bool announce = true);

// How the MCP server tells a run it starts which of its --input entries it found by a
// pattern: their positions, as "0,2,3", in this variable of the run's environment.
inline constexpr const char* kFoundInputsVariable = "TRELLISAN_INTERNAL_FOUND_INPUTS";
std::string found_entries_text(const std::vector<bool>& found);
// The positions this process was told; none when it was told nothing.
std::vector<size_t> found_entries_told();

// The failure of a run whose every capture was found and skipped, `skipped` of them.
Error no_readable_captures_error(size_t skipped);
// Its opening words: "No readable captures found: {n} found capture was skipped".
std::string no_readable_captures_head(size_t skipped);

// "Skipping capture {path}: {reason}"
std::string skipped_capture_notice(std::string_view path, std::string_view reason);

// Why a capture with this path cannot be drawn whatever it holds: a run names its captures
// as text, in its outputs and its summary, so a path that is not UTF-8 (the file's own name,
// or a folder's on the way, as written or as the path resolves: the working directory's own
// name and folders a link leads through count too) is refused. Nothing when the path is fit.
std::optional<std::string> capture_name_unfit(std::string_view path);

// Why a found capture is left out: its path (capture_name_unfit), else as judged on an opened
// descriptor (let go at once); nothing when it is fit. Fails only when the program has no
// descriptor left to judge it with.
Result<std::optional<std::string>> found_capture_unfit(const std::string& path);

// One output name per input, in input order: the base name, or "{name}_{n}" free of
// every name given so far and of every input's own base name.
std::vector<std::string> assign_output_names(const std::vector<std::string>& inputs);

}  // namespace trellisan
