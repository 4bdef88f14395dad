#pragma once
// The pieces of the materialize_config tool: the project's template check, the decoding
// arguments a capture needs (link type, L2-over-UDP, PDCP radio stacks, NAS null cipher),
// the trellisan.toml text and the .gitignore entries.

#include "common/result.hpp"
#include "mcp/catalogue.hpp"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trellisan::mcp {

// What the project's templates tell about the capture's needs.
struct TemplateTraits {
    std::set<std::string> two_pass_fields;
    bool has_link_layer = false;  // wifi-message or mac-message
    bool has_other = false;       // message or any IP-based kind
};

// The built-in sample a `template` text names (its first segment, "\\" read as "/"), with the
// decoding words `new` writes into that sample's project file.
struct TemplateSample {
    std::string trimmed;  // the text as given, without surrounding white space
    std::string name, dir;
    bool found = false;  // a plain name of a samples directory
    std::vector<std::string> words;
};
TemplateSample template_sample(std::string_view template_text);

// Copies the sample's explore.fxt.xml / sessions.fxt.xml into `project_dir`, with any file its
// decoding words name (a key log), keeping files already there. The error is the whole
// failure text.
Status copy_sample_templates(std::string_view template_text, const std::string& project_dir,
                             std::vector<std::string>& messages, std::vector<std::string>& copied);

struct DestinationCheck {
    std::vector<FxtValidationEntry> entries;
    bool any_error = false;
    TemplateTraits traits;
};
DestinationCheck check_destination_fxts(const std::string& project_dir);

struct DerivedArgs {
    std::vector<std::string> args;
    std::optional<uint16_t> dlt;
    NullDecipherDecision null_decipher = NullDecipherDecision::NotApplicable;
};
// Probes the capture with tshark; never fails (a probe that fails contributes nothing). The
// `sample`'s decoding words follow what the capture showed, before the caller's own.
DerivedArgs derive_capture_tshark_args(const MaterializeConfigParams& params, const std::string& capture,
                                       const TemplateTraits& traits, std::vector<std::string>& messages,
                                       const TemplateSample& sample = TemplateSample{});

// The NAS decision from the two probes' value lines (security algorithm, type of ciphering).
NullDecipherDecision classify_nas_cipher_lines(const std::vector<std::string>& nas_5gs,
                                               const std::vector<std::string>& nas_eps);
NullDecipherDecision decide_null_decipher(const std::string& tshark, const std::string& capture,
                                          const std::vector<std::string>& main_args,
                                          const std::set<std::string>& protocols, std::vector<std::string>& messages);

// ---- PDCP radio stacks ----

struct PdcpStack {
    std::string_view label, lower;
    std::string_view ue_keys_table;
    std::string_view decipher_signalling, decipher_userplane, lcid_mapping;
    std::string_view cipher_field, ueid_field;
    std::string_view unkeyed_note;
    bool nr;
};
extern const PdcpStack PDCP_NR_STACK;
extern const PdcpStack PDCP_LTE_STACK;

// Trimmed, "0x"/"0X" dropped; absent when nothing is left.
std::optional<std::string> normalize_pdcp_key(const std::optional<std::string>& key);

std::vector<std::string> pdcp_stack_args(const PdcpStack& stack, const std::vector<PdcpUeKey>& keys,
                                         const std::optional<std::string>& sn_length,
                                         const std::vector<std::string>& base, const std::string& capture,
                                         std::vector<std::string>& messages);

struct CipherProbe {
    std::optional<uint8_t> algorithm;
    std::vector<uint32_t> ue_ids;  // distinct, ascending
};
CipherProbe read_cipher_probe(const std::vector<std::string>& lines);

// True for a `uat:pdcp_nr_ue_keys:` / `uat:pdcp_lte_ue_keys:` row.
bool is_ue_keys_row(std::string_view arg);
// The row with every key field reading "<redacted>" (the UE id kept); other arguments unchanged.
std::string redact_ue_keys(std::string_view arg);

// ---- trellisan.toml ----

struct GenerateKeys {
    bool hosts = false;
    std::optional<std::string> axis;
    bool link_layer_note = false;
    std::optional<std::string> timestamp_format;
};
// The error is the invalid-timestamp failure text.
Result<GenerateKeys> choose_generate_keys(const std::string& project_dir, const std::string& capture,
                                          const std::vector<std::string>& args, const TemplateTraits& traits,
                                          const std::optional<std::string>& timestamp_format,
                                          std::vector<std::string>& messages);

std::string render_materialized_toml(const std::vector<std::string>& args, std::string_view output_value,
                                     const GenerateKeys& keys);

// The tshark words that hand tshark a TLS key log or a Kerberos keytab, as trellisan.toml
// holds them and as analyze_capture applies a key file found beside a capture.
std::vector<std::string> keylog_file_words(const std::string& path);
std::vector<std::string> keytab_file_words(const std::string& path);

// ---- what is refused before anything is written ----

// The words of trellisan.toml as the runs that read it from `project_dir` hand them to
// tshark: file paths are taken relative to the project folder.
std::vector<std::string> project_run_words(std::vector<std::string> words, const std::string& project_dir);
// The failure text when the caller's key-file settings (keylog_file, keytab_file,
// tshark_arg) become words that the tshark-argument gate of those runs refuses (they would
// drop every tshark argument of the file): one sentence per refused item.
std::optional<std::string> refused_key_file_settings(const MaterializeConfigParams& params,
                                                     const std::string& project_dir);
// The same for the whole list of words about to be written.
std::optional<std::string> refused_project_words(const std::vector<std::string>& words,
                                                 const std::string& project_dir);

// The failure text when a caller text would make trellisan.toml larger than later runs read,
// or would be written as a .gitignore line while holding a line break or another control
// character; the argument is named, its text never quoted.
std::optional<std::string> refused_materialize_input(const MaterializeConfigParams& params,
                                                     const std::string& config_path);
// The failure text when the project would be written where its own runs cannot use it: a
// folder that is the home folder or holds it, or an output_dir that resolves (links followed,
// a relative one from the project's folder) outside the project's folder.
std::optional<std::string> refused_project_place(const MaterializeConfigParams& params,
                                                 const std::string& config_path);
// The same size refusal for the rendered text, which the probes' arguments add to.
std::optional<std::string> oversized_config_text(const MaterializeConfigParams& params, size_t text_size);

// ---- .gitignore ----

// The output value without its trailing slashes.
std::string trim_output_value(std::string_view output_value);

// The .gitignore line that ignores exactly `path` (relative to the project directory) and
// nothing else: anchored with a leading "/", a folder with a trailing "/", git's pattern
// characters and edge spaces escaped. The error says why no line can name it (the project
// directory itself, or a path outside it).
Result<std::string> gitignore_line(std::string_view path, bool folder);

// Makes `.gitignore` of `project_dir` name the output directory (`gitignore_line`). The
// error is the system's text, or why no line can name the directory.
std::variant<GitignoreAction, std::string> manage_gitignore(const std::string& project_dir,
                                                            std::string_view trimmed_output, bool write_gitignore);
// Makes `.gitignore` name one file of the project directory.
std::variant<GitignoreAction, std::string> gitignore_file_entry(const std::string& project_dir,
                                                                std::string_view name);

// Writes `data` to `path` through a temporary file beside it: replacing a regular file
// when `replace`, else only when nothing is there. 0600 when `private_mode`. Returns the
// errno of the failure, 0 on success.
int write_project_file(const std::string& path, std::string_view data, bool replace, bool private_mode,
                       std::optional<mode_t> mode = std::nullopt);

}  // namespace trellisan::mcp
