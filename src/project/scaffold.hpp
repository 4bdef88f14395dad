#pragma once
// Projects made from installed samples: `scaffold_project_files` copies a sample into a
// directory and writes its trellisan.toml and .gitignore; `init` and `new` then render the
// diagrams, show them through the local web server and print the next steps.

#include "cli/args.hpp"
#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellisan {

struct ScaffoldRequest {
    std::string target_dir;  // "." for init, the sample name for new
    std::string sample;      // as typed
    bool require_new_dir = false;
};

struct ScaffoldedProject {
    std::string title;
    std::vector<std::pair<std::string, std::string>> files;  // bare name, label
    std::string explore_fxt;
    std::optional<std::string> primary_capture;
    std::vector<std::string> other_captures;
    std::vector<std::string> capture_files;
    std::optional<std::string> hosts_file;
    std::optional<std::string> sessions_fxt;
    std::optional<std::string> tshark_args;
    std::optional<std::string> axis;
    std::optional<std::string> capture_url;
    std::optional<std::string> capture_note;
    bool has_readme = false;
    // Entries the folder already held, kept in place of the sample's (paths below it).
    std::vector<std::string> kept_entries;
    // Bare names the folder held before the sample came, sorted: none of them was created.
    std::vector<std::string> preexisting;
};

Result<ScaffoldedProject> scaffold_project_files(const std::string& samples_root, const ScaffoldRequest& request);

// ".pcap", ".pcapng", ".cap", each also with ".gz", in any letter case.
bool is_capture_file_name(std::string_view name);
// True when a template file name reads as the `view` ("explore" or "sessions") template:
// it starts with the word, or holds it between "." "_" or "-" and a ".".
bool matches_view_pattern(std::string_view name, std::string_view view);
// The label a project listing gives a file name.
std::string project_file_label(std::string_view name);
std::vector<std::string> suggest_sample_names(const std::vector<std::string>& names, std::string_view requested);
std::string render_project_toml(const ScaffoldedProject& project);
// The one explore and the one sessions template among a sample folder's templates.
struct ProjectTemplates {
    std::optional<std::string> explore, sessions;
};
ProjectTemplates sample_templates(const std::string& sample_dir);
// The decoding arguments (a shell-style text) that `new SAMPLE` writes into the project's
// trellisan.toml: the sample's catalogue entry, then the decryption argument of a key file the
// sample ships. File names in them are bare, read from the project's folder.
std::optional<std::string> sample_decoding_args(const std::string& samples_root, const std::string& sample);
// The templates a project renders, in order: its explore template (unless that is its
// sessions template too), then its sessions template. `new` renders these, and
// trellisan.toml lists them for generate when their names are not the pair generate finds
// by itself.
std::vector<std::string> project_templates(const ScaffoldedProject& project);
// "port" when a line of the hosts text names an address with a port.
std::optional<std::string> axis_from_hosts_text(std::string_view text);

// Renders, serves and explains a freshly scaffolded project.
Status create_project_from_sample(const std::string& samples_root, const std::string& sample, const std::string& target,
                                  bool require_new_dir, const std::optional<std::string>& tshark_args,
                                  const std::vector<std::string>& tshark_arg, bool no_serve,
                                  const std::optional<std::string>& footer);

GenerateArgs build_project_generate_args(const std::string& fxt, const std::vector<std::string>& inputs,
                                         const std::string& output_dir, const std::optional<std::string>& hosts,
                                         const std::vector<std::string>& tshark_arg,
                                         const std::optional<std::string>& axis,
                                         const std::optional<std::string>& footer);

Status run_init(const std::string& samples_dir, const InitArgs& args);
Status run_new(const std::string& samples_dir, const NewArgs& args);

}  // namespace trellisan
