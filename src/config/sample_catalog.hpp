#pragma once
// The catalogue of installed sample projects ("catalog.toml" in the samples directory)
// and the decoding arguments a sample's templates are checked with.

#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace trellisan {

struct SampleMeta {
    std::string category;
    std::string description;
    std::optional<std::string> tshark_args;
    std::optional<std::string> capture_url;
    std::vector<std::string> capture_file;  // one text in the file becomes a one-element list
    std::optional<std::string> capture_note;
};

// Sample name -> entry. Any problem with the file (missing, not TOML, one bad entry)
// gives the empty map, silently.
std::unordered_map<std::string, SampleMeta> read_sample_catalog(const std::string& samples_dir);

// The sample directories (links followed), in directory order.
Result<std::vector<std::string>> list_sample_dirs(const std::string& samples_dir);

// The decoding arguments of the sample whose own directory holds `fxt`; empty for any
// other file or a sample without arguments.
std::vector<std::string> sample_decode_args_for_fxt(const std::string& fxt, const std::string& samples_dir);

// A sample's argument text split into words, with decryption files given by bare file
// name pointed into `base`. Unbalanced quotes give the empty list.
std::vector<std::string> rebase_decode_file_paths(std::string_view text, const std::string& base);

}  // namespace trellisan
