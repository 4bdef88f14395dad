#pragma once
// Names, paths and files shared across commands: output base names, slugs, sizes of
// inputs, directory copies and lookups, and the installed data directories.

#include "common/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// HOME/.config/trellisan; absent when HOME is unset or not UTF-8. Never creates it.
std::optional<std::string> user_config_dir();

// Installed data ("samples", "documents"): TRELLISAN_{NAME}_DIR, beside or above the
// executable, the working directory, the shared-data prefixes; else the bare name.
std::string find_data_dir(std::string_view name);

// "caps/call.pcapng.gz" -> "call"; "output" when nothing usable is left.
std::string output_base_name(std::string_view path);

// `name`, or `fallback` when `name` is empty, "." or "..": a name that would not make a
// folder of its own below the one it is joined to.
std::string folder_name_or(std::string_view name, std::string_view fallback);

// The folder names of a session type and an outcome: their slugs, with a fallback for a
// slug that cannot name a folder.
std::string type_slug(std::string_view type);
std::string outcome_slug(std::string_view outcome);

// The folder slug of each of a run's session types: over the distinct names in byte order
// the first with a given type_slug() form keeps it, later ones get "{slug}~2", "{slug}~3"
// and so on ("~" never comes out of slugify), so no two types share a folder.
std::map<std::string, std::string> session_type_slugs(const std::vector<std::string>& type_names);

// <output_dir>/<type slug>/<outcome slug>, refused when it would lead out of `output_dir`
// (a symbolic link on the way).
Result<std::string> session_output_folder(const std::string& output_dir, std::string_view type,
                                          std::string_view outcome);

// Refuses a file to be written that would not lie inside `output_dir`, or only through
// a symbolic link (the file itself included).
Status check_output_path(const std::string& output_dir, const std::string& path);

// Letters, digits and "-" stay; every other character becomes "_".
std::string slugify(std::string_view text);

// Cut at every "."; empty pieces stay.
std::vector<std::string> split_dotted(std::string_view text);

std::string parent_prefix(size_t n);

// Sum of the input sizes; gzip captures count their uncompressed size when the trailer
// can be trusted, and never more than deflate could expand them to. Saturates at the
// largest 64-bit value.
uint64_t total_input_size(const std::vector<std::string>& paths);

// Copies a sample tree; symbolic links are recreated as links, never followed, and
// rendered output folders are left out.
Status copy_dir_recursive(const std::string& source, const std::string& destination);

// The same copy into a folder that may hold the user's own files: an entry already there is
// never replaced, and its path below `destination` is added to `kept`.
Status copy_dir_keeping_existing(const std::string& source, const std::string& destination,
                                 std::vector<std::string>& kept);

std::optional<std::string> find_first_pdf(const std::string& dir);
std::optional<std::string> first_pdf_in_dir(const std::string& dir);
std::optional<std::string> find_file_or_gz(const std::string& dir, std::string_view name);

// Makes the directory of a "uat:protobuf_search_paths:" preference absolute against
// `base_dir`; nothing when the argument needs no change.
std::optional<std::string> resolve_protobuf_search_paths(std::string_view arg, const std::string& base_dir);

}  // namespace trellisan
