// What materialize_config refuses before it writes anything: caller texts that would give a
// trellisan.toml every later run refuses to read, or whose tshark arguments those runs leave
// out, or a .gitignore line it does not mean.
#include "common/excerpt.hpp"
#include "common/file_io.hpp"
#include "common/path_guard.hpp"
#include "common/utf8.hpp"
#include "config/config.hpp"
#include "config/toml_document.hpp"
#include "mcp/materialize_config.hpp"
#include "mcp/self_cli.hpp"
#include "wireshark/tshark_arg_gate.hpp"
#include "wireshark/tool_words.hpp"
#include "wireshark/tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace trellisan::mcp {

namespace {

// A C0 or C1 control character or DEL: git reads a line break as the end of a pattern, and
// the others make a pattern nobody can type. Invalid UTF-8 counts as text here.
bool has_control_character(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
        // U+0080..U+009F are 0xC2 0x80..0x9F in UTF-8.
        if (c == 0xc2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

size_t escaped_size(std::string_view text) { return escape_toml_text(text).size(); }

size_t keys_size(const std::vector<PdcpUeKey>& keys) {
    size_t n = 0;
    for (const auto& k : keys) {
        n += std::to_string(k.ueid).size();
        for (const auto* key : {&k.rrc_cipher_key, &k.up_cipher_key, &k.rrc_integrity_key, &k.up_integrity_key})
            if (auto normal = normalize_pdcp_key(*key)) n += escaped_size(*normal);
    }
    return n;
}

// The bytes each caller parameter puts into trellisan.toml for sure (escaped, as often as it
// is written), whatever the probes of the capture add.
std::vector<std::pair<std::string_view, size_t>> caller_shares(const MaterializeConfigParams& p) {
    std::vector<std::pair<std::string_view, size_t>> shares;
    if (p.output_dir) shares.emplace_back("output_dir", 2 * escaped_size(*p.output_dir));
    if (p.keylog_file) shares.emplace_back("keylog_file", escaped_size(*p.keylog_file));
    if (p.keytab_file) shares.emplace_back("keytab_file", escaped_size(*p.keytab_file));
    size_t args = 0;
    for (const auto& a : p.tshark_arg) args += escaped_size(a);
    if (args) shares.emplace_back("tshark_arg", args);
    // With keys a stack writes its SN length into one preference per direction (NR) or one
    // for both (LTE), and each key into its UE's row.
    if (!p.pdcp_nr_keys.empty()) {
        shares.emplace_back("pdcp_nr_keys", keys_size(p.pdcp_nr_keys));
        if (p.pdcp_nr_sn_length) shares.emplace_back("pdcp_nr_sn_length", 2 * escaped_size(*p.pdcp_nr_sn_length));
    }
    if (!p.pdcp_lte_keys.empty()) {
        shares.emplace_back("pdcp_lte_keys", keys_size(p.pdcp_lte_keys));
        if (p.pdcp_lte_sn_length) shares.emplace_back("pdcp_lte_sn_length", escaped_size(*p.pdcp_lte_sn_length));
    }
    return shares;
}

std::string too_large_text(std::string_view argument) {
    return fmt::format("{} is too long: trellisan.toml would be larger than {}, which later runs refuse to read; "
                       "nothing was written.",
                       argument, file_io::size_text(file_io::kConfigSideFileLimit));
}

// The parameter with the largest share, named when the file would be too large.
std::string_view largest_share(const MaterializeConfigParams& params) {
    std::string_view name = "tshark_arg";
    size_t most = 0;
    for (const auto& [n, size] : caller_shares(params))
        if (size > most) {
            most = size;
            name = n;
        }
    return name;
}

// What the kernel lets one argument and one path be: MAX_ARG_STRLEN and PATH_MAX count the
// terminating NUL, NAME_MAX does not.
constexpr size_t kArgumentLimit = 131072;
constexpr size_t kPathLimit = 4096;
constexpr size_t kNameLimit = 255;

bool path_fits(std::string_view path) {
    if (path.size() + 1 > kPathLimit) return false;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end - at > kNameLimit) return false;
        at = end + 1;
    }
    return true;
}

// A path as later runs of the project use it: taken from the project directory when relative.
bool project_path_fits(std::string_view path, const std::string& project_dir) {
    if (!path_fits(path)) return false;
    if (!path.empty() && path.front() == '/') return true;
    std::string base = absolute_tool_path(project_dir.empty() ? "." : project_dir);
    return path_fits(base + "/" + std::string(path));
}

std::string too_long_argument_text(std::string_view argument) {
    return fmt::format("{} is too long: it would become a tshark argument longer than one argument may be ({} "
                       "bytes), which later runs could not start tshark with; nothing was written.",
                       argument, kArgumentLimit - 1);
}

std::string too_long_path_text(std::string_view argument) {
    return fmt::format("{} is too long: a path may hold at most {} bytes and each of its names at most {}, so later "
                       "runs could not open it; nothing was written.",
                       argument, kPathLimit - 1, kNameLimit);
}

// The UE-keys row of one UE is one argument; its fixed part is short.
bool keys_fit(const std::vector<PdcpUeKey>& keys) {
    for (const auto& k : keys) {
        size_t row = 64 + std::to_string(k.ueid).size();
        for (const auto* key : {&k.rrc_cipher_key, &k.up_cipher_key, &k.rrc_integrity_key, &k.up_integrity_key})
            if (auto normal = normalize_pdcp_key(*key)) row += normal->size() + 3;
        if (row + 1 > kArgumentLimit) return false;
    }
    return true;
}

// The first caller text that later runs could not hand to the kernel as one argument or
// one path.
std::optional<std::string> refused_length(const MaterializeConfigParams& p, const std::string& config_path) {
    const std::string project_dir = std::filesystem::path(config_path).parent_path().string();
    if (p.output_path && !project_path_fits(*p.output_path, "")) return too_long_path_text("output_path");
    if (p.output_dir && !project_path_fits(*p.output_dir, project_dir)) return too_long_path_text("output_dir");
    if (p.keylog_file && !project_path_fits(*p.keylog_file, project_dir)) return too_long_path_text("keylog_file");
    if (p.keytab_file && !project_path_fits(*p.keytab_file, project_dir)) return too_long_path_text("keytab_file");
    for (const auto& a : p.tshark_arg)
        if (a.size() + 1 > kArgumentLimit) return too_long_argument_text("tshark_arg");
    // The SN length is written into a preference of some 40 bytes.
    for (const auto& [name, sn] : {std::pair{"pdcp_nr_sn_length", &p.pdcp_nr_sn_length},
                                   std::pair{"pdcp_lte_sn_length", &p.pdcp_lte_sn_length}})
        if (*sn && (*sn)->size() + 64 + 1 > kArgumentLimit) return too_long_argument_text(name);
    if (!keys_fit(p.pdcp_nr_keys)) return too_long_argument_text("pdcp_nr_keys");
    if (!keys_fit(p.pdcp_lte_keys)) return too_long_argument_text("pdcp_lte_keys");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> refused_materialize_input(const MaterializeConfigParams& params,
                                                     const std::string& config_path) {
    if (params.write_gitignore) {
        const std::string output = trim_output_value(params.output_dir.value_or("output/"));
        if (has_control_character(output))
            return std::string("output_dir holds a line break or another control character, which a .gitignore "
                               "line cannot hold; nothing was written.");
    }
    size_t total = 0;
    for (const auto& share : caller_shares(params)) total += share.second;
    if (total > file_io::kConfigSideFileLimit) return too_large_text(largest_share(params));
    return refused_length(params, config_path);
}

std::optional<std::string> refused_project_place(const MaterializeConfigParams& params,
                                                 const std::string& config_path) {
    const std::string project_dir = std::filesystem::path(config_path).parent_path().string();
    const std::string folder = path_guard::resolved_absolute(project_dir.empty() ? "." : project_dir);
    // A project file applies to every folder below its own that has none: above the home
    // folder, or in it, that is the user's every folder (and clean would clean what it names).
    for (const auto& home : path_guard::home_folders())
        if (path_guard::is_within(folder, home))
            return fmt::format("Refusing to write {}: its folder {} is the home folder or holds it, and a project file "
                               "there would apply to every folder below it; nothing was written.",
                               excerpt(config_path, 4096), utf8::to_valid(folder));
    // Runs of the project write only inside its folder: an output folder elsewhere would give a
    // project whose own generate and clean are refused.
    const std::string output = params.output_dir.value_or("output/");
    const std::string target = path_guard::resolved_absolute(output.starts_with('/') ? output : folder + "/" + output);
    if (path_guard::is_within(folder, target)) return std::nullopt;
    return fmt::format("output_dir {} leads to {}, outside {}, the folder of the trellisan.toml being written: runs "
                       "of the project write only inside that folder; nothing was written.",
                       excerpt(output, 4096), utf8::to_valid(target), utf8::to_valid(folder));
}

std::vector<std::string> project_run_words(std::vector<std::string> words, const std::string& project_dir) {
    return rebase_tshark_words(std::move(words), project_dir);
}

std::optional<std::string> refused_key_file_settings(const MaterializeConfigParams& params,
                                                     const std::string& project_dir) {
    std::vector<std::string> sentences;
    auto add = [&](std::string sentence) {
        if (std::find(sentences.begin(), sentences.end(), sentence) == sentences.end())
            sentences.push_back(std::move(sentence));
    };
    // Each setting on its own, so that every sentence names the parameter it comes from.
    auto check_file = [&](std::string_view name, const std::string& path, std::vector<std::string> words) {
        for (const auto& r : gate_tshark_args(project_run_words(std::move(words), project_dir)))
            add(fmt::format("{} {} is not accepted through MCP: runs of the project would refuse '{}' because {}",
                            name, path, r.item, r.why));
    };
    if (params.keylog_file) check_file("keylog_file", *params.keylog_file, keylog_file_words(*params.keylog_file));
    // A keytab of a type that is no file is refused by its type, before its name is taken
    // for a path inside the project.
    if (params.keytab_file) {
        if (auto type = keytab_type_refusal(*params.keytab_file))
            add(fmt::format("keytab_file {} is not accepted through MCP: {}", *params.keytab_file, *type));
        else
            check_file("keytab_file", *params.keytab_file, keytab_file_words(*params.keytab_file));
    }
    if (auto refused = find_refused_tshark_arg(project_run_words(params.tshark_arg, project_dir))) add(*refused);
    if (sentences.empty()) return std::nullopt;
    return join(sentences, "; ");
}

std::optional<std::string> refused_project_words(const std::vector<std::string>& words,
                                                 const std::string& project_dir) {
    auto refused = find_refused_tshark_arg(project_run_words(words, project_dir));
    if (!refused) return std::nullopt;
    return *refused + "; trellisan.toml was not written";
}

std::optional<std::string> oversized_config_text(const MaterializeConfigParams& params, size_t text_size) {
    if (text_size <= file_io::kConfigSideFileLimit) return std::nullopt;
    return too_large_text(largest_share(params));
}

}  // namespace trellisan::mcp
