// The materialize_config tool: a capture's directory becomes a project that later runs
// use without flags (templates, trellisan.toml with the decoding arguments, .gitignore).
#include "cli/paths.hpp"
#include "cli/value_types.hpp"
#include "common/excerpt.hpp"
#include "common/file_io.hpp"
#include "common/path_guard.hpp"
#include "common/shell_words.hpp"
#include "common/utf8.hpp"
#include "config/toml_document.hpp"
#include "fxt/loading.hpp"
#include "fxt/parse.hpp"
#include "fxt/queries.hpp"
#include "fxt/validate.hpp"
#include "mcp/materialize_config.hpp"
#include "mcp/self_cli.hpp"
#include "mcp/tool_inputs.hpp"
#include "mcp/tools.hpp"
#include "mcp/validate_fxt_support.hpp"
#include "project/scaffold.hpp"
#include "wireshark/tshark_arg_gate.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace trellisan::mcp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFxtNames[] = {"explore.fxt.xml", "sessions.fxt.xml"};

bool is_regular(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file's bytes, or the reason it could not be read; `opened` receives the status of the
// file read.
std::variant<std::string, std::string> read_bytes(const std::string& path, size_t max_bytes,
                                                  struct stat* opened = nullptr) {
    auto bytes = file_io::read_side_file(path, max_bytes, opened);
    if (bytes) return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(*bytes));
    const auto& causes = bytes.error().causes();
    return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                  causes.empty() ? bytes.error().message() : causes.front());
}

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The file as UTF-8 text, or the error text.
std::variant<std::string, std::string> read_text(const std::string& path,
                                                 size_t max_bytes = file_io::kTemplateFileLimit) {
    auto bytes = read_bytes(path, max_bytes);
    if (bytes.index() == 1) return bytes;
    auto& text = std::get<0>(bytes);
    if (utf8::to_valid(text) != text) return std::variant<std::string, std::string>(std::in_place_index<1>, std::string(kNotUtf8));
    return bytes;
}

std::optional<fxt::Fxt> read_fxt(const std::string& path) {
    auto text = read_text(path);
    if (text.index() != 0) return std::nullopt;
    auto parsed = fxt::parse_fxt_str(std::get<0>(text));
    if (!parsed.ok()) return std::nullopt;
    fxt::Fxt doc = std::move(parsed).value();
    fxt::flatten_template_groups(doc);
    return doc;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string text_of(const std::string& path) { return utf8::to_valid(path); }

std::string parent_of(const std::string& path) { return fs::path(path).parent_path().string(); }

int ensure_directory(const std::string& dir) {
    if (dir.empty()) return 0;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return ec.value();
    if (!fs::is_directory(dir, ec)) return ENOTDIR;
    return 0;
}

// One file to copy: where it comes from and the name it gets in the project.
struct SampleFile {
    std::string source;
    std::string name;  // the sample's own file name
    std::string dest;
};

// What a template copy made, taken back when the copy fails part way: the files it wrote
// (each removed only while it is still the file written) and the folders it created.
class CopyUndo {
public:
    // Call before creating `dir`: notes the folders that are missing on its way.
    void note_missing_folders(const std::string& dir) {
        struct stat st {};
        for (fs::path p(dir); !p.empty() && ::lstat(p.c_str(), &st) != 0 && errno == ENOENT; p = p.parent_path()) {
            folders_.push_back(p.string());
            if (p == p.parent_path()) break;
        }
    }
    void note_file(const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) files_.push_back({path, st.st_dev, st.st_ino});
    }
    void undo() const {
        for (const auto& f : files_) {
            struct stat st {};
            if (::lstat(f.path.c_str(), &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino) ::unlink(f.path.c_str());
        }
        // Deepest first; a folder something else has meanwhile put a file in stays.
        for (const auto& d : folders_) ::rmdir(d.c_str());
    }

private:
    struct File {
        std::string path;
        dev_t dev;
        ino_t ino;
    };
    std::vector<File> files_;
    std::vector<std::string> folders_;
};

// Why trellisan.toml cannot be written at `config_path`: a file there without `force`, or an
// entry that is no regular file even with it.
std::optional<std::string> existing_file_refusal(const std::string& config_path, bool force) {
    struct stat st {};
    if (::lstat(config_path.c_str(), &st) != 0) return std::nullopt;
    if (!force) return fmt::format("Refusing to overwrite existing {} (pass force=true to override).", config_path);
    if (!S_ISREG(st.st_mode))
        return fmt::format("Refusing to write {}: it is a symbolic link or not a regular file.", config_path);
    return std::nullopt;
}

}  // namespace

TemplateSample template_sample(std::string_view template_text) {
    TemplateSample out;
    out.trimmed = std::string(utf8::trim(template_text));
    std::string normalised = out.trimmed;
    for (auto& c : normalised)
        if (c == '\\') c = '/';
    // The sample is the first segment; a file name after it does not change the pair copied.
    out.name = normalised;
    for (size_t at = 0; at < normalised.size();) {
        size_t slash = std::min(normalised.find('/', at), normalised.size());
        if (slash > at) {
            out.name = normalised.substr(at, slash - at);
            break;
        }
        at = slash + 1;
    }
    out.dir = file_io::join_path(find_data_dir("samples"), out.name);
    // Only a plain name of a sample directory: "." or ".." never reach outside the samples.
    std::error_code ec;
    out.found = !out.name.empty() && out.name != "." && out.name != ".." &&
                out.name.find('/') == std::string::npos && fs::is_directory(out.dir, ec);
    if (out.found)
        if (auto text = sample_decoding_args(find_data_dir("samples"), out.name))
            out.words = shell_words::split(*text).value_or(std::vector<std::string>{});
    return out;
}

Status copy_sample_templates(std::string_view template_text, const std::string& project_dir,
                             std::vector<std::string>& messages, std::vector<std::string>& copied) {
    const TemplateSample found = template_sample(template_text);
    const std::string& sample = found.name;
    const std::string& sample_dir = found.dir;
    std::vector<SampleFile> sources;
    // The pair is the one `new` renders, copied under the names generate finds by itself.
    if (found.found) {
        const ProjectTemplates pair = sample_templates(sample_dir);
        if (pair.explore)
            sources.push_back({file_io::join_path(sample_dir, *pair.explore), *pair.explore, std::string(kFxtNames[0])});
        if (pair.sessions)
            sources.push_back(
                {file_io::join_path(sample_dir, *pair.sessions), *pair.sessions, std::string(kFxtNames[1])});
    }
    if (sources.empty())
        return Error(fmt::format("Unknown template `{}`: no built-in sample `{}` with an explore.fxt.xml / "
                                 "sessions.fxt.xml (looked in {}). Use a sample name from analyze_capture's "
                                 "suggested_templates.",
                                 excerpt(found.trimmed), excerpt(sample), sample_dir));
    const size_t templates = sources.size();
    // A file the sample's decoding arguments name (a key log) comes along, as `new` copies
    // it: the arguments name it by its bare name, read from the project's folder.
    for (const auto& named : tshark_named_paths(found.words)) {
        const std::string source = file_io::join_path(sample_dir, named.name);
        const bool listed = std::any_of(sources.begin(), sources.end(), [&](const SampleFile& f) { return f.dest == named.name; });
        if (named.name.find('/') == std::string::npos && !listed && is_regular(source))
            sources.push_back({source, named.name, named.name});
    }
    // A copy that fails leaves nothing of this call behind.
    CopyUndo undo;
    undo.note_missing_folders(project_dir);
    if (int err = ensure_directory(project_dir)) {
        undo.undo();
        return Error(fmt::format("Failed to create project directory {}: {}", excerpt(project_dir),
                                 file_io::os_error_text(err)));
    }

    for (const auto& t : sources) {
        std::string dest = file_io::join_path(project_dir, t.dest);
        if (is_regular(dest)) {
            messages.push_back(fmt::format("Kept existing {} — not overwritten by sample `{}`.", t.dest, sample));
            continue;
        }
        struct stat st {};
        auto bytes = read_bytes(t.source, file_io::kTemplateFileLimit, &st);
        std::string why;
        if (bytes.index() == 1) why = std::get<1>(bytes);
        // Create-only: whatever sits at the destination (a link, a folder) is never written through.
        else if (int err = write_project_file(dest, std::get<0>(bytes), false, false, st.st_mode & 07777))
            why = file_io::os_error_text(err);
        if (!why.empty()) {
            undo.undo();
            return Error(fmt::format("Failed to copy {} to {}: {}", t.source, dest, why));
        }
        undo.note_file(dest);
        if (t.name == t.dest)
            messages.push_back(fmt::format("Copied {} from sample `{}`.", t.dest, sample));
        else
            messages.push_back(fmt::format("Copied {} from sample `{}` as {}.", text_of(t.name), sample, t.dest));
        copied.push_back(text_of(dest));
    }
    if (templates == 1)
        messages.push_back(fmt::format("Sample `{}` ships only {}; no sibling to copy.", sample, text_of(sources[0].name)));
    return {};
}

DestinationCheck check_destination_fxts(const std::string& project_dir) {
    DestinationCheck check;
    for (auto name : kFxtNames) {
        const std::string path = file_io::join_path(project_dir, name);
        if (!is_regular(path)) continue;
        std::vector<FxtValidationIssue> issues;
        auto text = read_text(path);
        if (text.index() == 1) {
            FxtValidationIssue issue;
            issue.severity = "error";
            issue.message = fmt::format("Failed to read FXT file: {}", std::get<1>(text));
            issue.code = "FXT-IO";
            issues.push_back(std::move(issue));
        } else {
            for (auto& i : fxt::issues_to_mcp(fxt::validate_fxt(std::get<0>(text), text_of(path), nullptr)))
                issues.push_back({i.severity, i.message, i.line, i.column, i.end_line, i.end_column, i.code});
            xml_comment_dash_hint(issues);
        }
        FxtValidationEntry entry;
        entry.path = text_of(path);
        for (auto& issue : issues)
            if (issue.severity == "error") entry.issues.push_back(std::move(issue));
        entry.valid = entry.issues.empty();
        check.any_error = check.any_error || !entry.valid;
        check.entries.push_back(std::move(entry));

        if (auto doc = read_fxt(path)) {
            (void)fxt::resolve_extends(*doc);  // a broken inheritance only hides its fields
            for (auto& f : fxt::collect_two_pass_fields(doc->templates)) check.traits.two_pass_fields.insert(f);
        }
        if (auto doc = read_fxt(path))
            for (const auto& item : doc->templates) {
                if (item.kind == fxt::TemplateKind::WifiMessage || item.kind == fxt::TemplateKind::MacMessage)
                    check.traits.has_link_layer = true;
                else if (item.kind != fxt::TemplateKind::TemplateGroup)
                    check.traits.has_other = true;
            }
    }
    return check;
}

Result<GenerateKeys> choose_generate_keys(const std::string& project_dir, const std::string& capture,
                                          const std::vector<std::string>& args, const TemplateTraits& traits,
                                          const std::optional<std::string>& timestamp_format,
                                          std::vector<std::string>& messages) {
    GenerateKeys keys;
    if (is_regular(file_io::join_path(project_dir, "hosts.txt"))) {
        keys.hosts = true;
        messages.push_back("Detected hosts.txt; including [generate].hosts-file = \"hosts.txt\".");
    }
    if (auto rec = detect_loopback_axis(capture, args)) {
        keys.axis = rec->recommended_axis;
        messages.push_back(fmt::format("Detected loopback/same-host traffic; including [generate].axis = \"{}\".", *keys.axis));
    }
    if (traits.has_link_layer && !traits.has_other && !keys.axis) {
        keys.link_layer_note = true;
        messages.push_back("FXTs are purely link-layer (<mac-message>/<wifi-message>); omitting [generate].axis — "
                           "the diagram is MAC-keyed and the IP/port axis does not apply.");
    }
    if (timestamp_format) {
        std::string err;
        auto parsed = parse_timestamp_format(*timestamp_format, &err);
        if (!parsed) return Error("Invalid timestamp_format: " + err);
        keys.timestamp_format = std::string(enum_name(*parsed));
        messages.push_back(fmt::format("Including [generate].timestamp-format = \"{}\" (relative-first resets per "
                                       "session in the extract_sessions view).",
                                       *keys.timestamp_format));
    }
    return keys;
}

std::string render_materialized_toml(const std::vector<std::string>& args, std::string_view output_value,
                                     const GenerateKeys& keys) {
    std::string out;
    if (!args.empty()) {
        out += "[defaults]\ntshark-arg = [\n";
        for (const auto& a : args) out += fmt::format("    \"{}\",\n", escape_toml_text(a));
        out += "]\n\n";
    }
    out += fmt::format("[generate]\noutput = \"{}\"\n", escape_toml_text(output_value));
    if (keys.hosts) out += fmt::format("hosts-file = \"{}\"\n", escape_toml_text("hosts.txt"));
    if (keys.axis) out += fmt::format("axis = \"{}\"\n", *keys.axis);
    else if (keys.link_layer_note)
        out += "# No axis override: the <mac-message>/<wifi-message> templates render a\n"
               "# MAC-keyed diagram. This capture has no IP/port layer, so the axis setting\n"
               "# does not apply.\n";
    if (keys.timestamp_format) out += fmt::format("timestamp-format = \"{}\"\n", *keys.timestamp_format);
    out += fmt::format("\n[clean]\noutput = \"{}\"\n", escape_toml_text(output_value));
    return out;
}

std::string trim_output_value(std::string_view output_value) {
    while (!output_value.empty() && output_value.back() == '/') output_value.remove_suffix(1);
    return std::string(output_value);
}

Result<std::string> gitignore_line(std::string_view path, bool folder) {
    const std::string shown(path);
    if (!path.empty() && path.front() == '/')
        return Error(fmt::format("{} is not inside the project directory, so no .gitignore line there can name it", shown));
    std::string line;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        std::string_view step = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        at = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
        if (step.empty() || step == ".") continue;
        if (step == "..")
            return Error(fmt::format("{} is not inside the project directory, so no .gitignore line there can name it",
                                     shown));
        line += '/';
        for (char c : step) {
            // Git reads these as pattern characters; a backslash makes each stand for itself.
            if (c == '*' || c == '?' || c == '[' || c == '\\') line += '\\';
            line += c;
        }
    }
    if (line.empty())
        return Error("the output directory is the project directory itself, so no .gitignore line can name it alone");
    if (folder) return line + "/";
    // Git drops spaces at the end of a line unless each is escaped. A leading "#" or "!"
    // cannot occur: the line begins with the anchoring "/".
    size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ') --end;
    std::string kept = line.substr(0, end);
    for (size_t i = end; i < line.size(); ++i) kept += "\\ ";
    return kept;
}

namespace {

// A .gitignore line as git reads it: without its "\r", and without the spaces at its end that
// no backslash keeps.
std::string_view git_pattern_text(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ' && !(end >= 2 && line[end - 2] == '\\')) --end;
    return line.substr(0, end);
}

// Adds the line `entry` to the project's .gitignore unless a line already means it: the
// same line, or the same without the anchoring "/" or the folder's trailing "/" (an
// unanchored name ignores the entry too, wherever else it may match).
std::variant<GitignoreAction, std::string> ensure_gitignore_line(const std::string& project_dir,
                                                                 const std::string& entry) {
    std::vector<std::string> covering = {entry};
    if (entry.size() > 1 && entry.back() == '/') covering.push_back(entry.substr(0, entry.size() - 1));
    for (size_t i = 0, n = covering.size(); i < n; ++i) covering.push_back(covering[i].substr(1));
    const std::string path = file_io::join_path(project_dir, ".gitignore");
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (int err = write_project_file(path, entry + "\n", false, false)) return file_io::os_error_text(err);
        return GitignoreAction::Written;
    }
    // Never written through a link into some other file.
    if (S_ISLNK(st.st_mode)) return std::string("refusing to write through the symbolic link ") + text_of(path);
    auto text = read_text(path, file_io::kConfigSideFileLimit);
    if (text.index() == 1) return std::get<1>(text);
    const std::string& old = std::get<0>(text);
    for (auto line : split_lines(old)) {
        auto t = git_pattern_text(line);
        for (const auto& c : covering)
            if (t == c) return GitignoreAction::AlreadyCoversOutput;
    }
    std::string updated = old;
    if (!updated.empty() && updated.back() != '\n') updated += '\n';
    updated += entry + "\n";
    if (int err = write_project_file(path, updated, true, false, st.st_mode & 07777)) return file_io::os_error_text(err);
    return GitignoreAction::Appended;
}

}  // namespace

std::variant<GitignoreAction, std::string> manage_gitignore(const std::string& project_dir,
                                                            std::string_view trimmed_output, bool write_gitignore) {
    if (!write_gitignore) return GitignoreAction::SkippedByRequest;
    auto line = gitignore_line(trimmed_output, true);
    if (!line) return line.error().message();
    return ensure_gitignore_line(project_dir, *line);
}

std::variant<GitignoreAction, std::string> gitignore_file_entry(const std::string& project_dir,
                                                                std::string_view name) {
    auto line = gitignore_line(name, false);
    if (!line) return line.error().message();
    return ensure_gitignore_line(project_dir, *line);
}

int write_project_file(const std::string& path, std::string_view data, bool replace, bool private_mode,
                       std::optional<mode_t> mode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!replace) return EEXIST;
        if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
    }
    std::string temp;
    int fd = file_io::open_temp_beside(path, temp);
    if (fd < 0) return errno;
    int err = 0;
    if (private_mode) ::fchmod(fd, 0600);
    else if (mode) ::fchmod(fd, *mode);
    for (size_t done = 0; done < data.size() && !err;) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno != EINTR) err = errno;
        } else {
            done += static_cast<size_t>(w);
        }
    }
    if (::close(fd) != 0 && !err) err = errno;
    if (!err) {
        // Replacing renames over the regular file; creating links, so a file that appeared
        // meanwhile is never replaced.
        int rc = replace ? ::rename(temp.c_str(), path.c_str()) : ::link(temp.c_str(), path.c_str());
        if (rc != 0) err = errno;
        else if (!replace) ::unlink(temp.c_str());
    }
    if (err) ::unlink(temp.c_str());
    return err;
}

MaterializeConfigResult materialize_config(MaterializeConfigParams params) {
    MaterializeConfigResult result;
    auto fail_early = [&](std::string error) {
        MaterializeConfigResult r;
        r.error = std::move(error);
        return r;
    };
    try {
        const std::string& capture = params.pcap_file;
        if (path_guard::holds_nul(capture)) return fail_early(path_guard::nul_message("`pcap_file`"));
        if (params.output_path && path_guard::holds_nul(*params.output_path))
            return fail_early(path_guard::nul_message("`output_path`"));
        // A path that names something other than a capture gets the capture check's own reason.
        std::error_code missing;
        if (!fs::exists(capture, missing)) return fail_early(fmt::format("PCAP file not found: {}", capture));
        auto held = check_capture_paths({capture});  // the probes run here read what was judged
        if (!held) return fail_early(held.error().message());

        std::string config_path;
        if (params.output_path) config_path = *params.output_path;
        else {
            std::string parent = parent_of(capture);
            config_path = parent.empty() ? "trellisan.toml" : file_io::join_path(parent, "trellisan.toml");
        }
        // Later runs read only trellisan.toml; a file of any other name (a shell start-up
        // file) is never written, nor anything beside it.
        if (fs::path(config_path).filename() != "trellisan.toml")
            return fail_early(fmt::format("Refusing to write {}: a project file is named trellisan.toml; nothing was "
                                          "written.",
                                          excerpt(config_path, 4096)));
        std::string project_dir = parent_of(config_path);
        // Checked before the template copy, the first step that writes: the sizes, then the
        // tshark words as the runs that read the project will take them (key files opened as
        // tshark opens them).
        if (auto refused = refused_materialize_input(params, config_path)) return fail_early(*refused);
        if (auto refused = refused_project_place(params, config_path)) return fail_early(std::move(*refused));
        if (auto refused = refused_key_file_settings(params, project_dir)) return fail_early(std::move(*refused));
        // The sample's own decoding words pass the gate the caller's pass, their files read
        // where the sample keeps them.
        const bool with_template = params.template_ && !utf8::trim(*params.template_).empty();
        const TemplateSample sample = with_template ? template_sample(*params.template_) : TemplateSample{};
        if (auto refused = find_refused_tshark_arg(project_run_words(sample.words, sample.dir)))
            return fail_early(fmt::format("Sample `{}`'s decoding args are not accepted: {}", sample.name, *refused));
        const std::string output_value = params.output_dir.value_or("output/");
        const std::string trimmed_output = trim_output_value(output_value);

        std::vector<std::string>& messages = result.messages;
        // A file that will be refused is known now: no template is copied for a call that
        // writes nothing.
        const bool refused_file = existing_file_refusal(config_path, params.force).has_value();
        if (with_template && !refused_file) {
            if (auto st = copy_sample_templates(*params.template_, project_dir, messages, result.template_copied); !st)
                return fail_early(st.error().message());
        }

        auto check = check_destination_fxts(project_dir);
        result.fxt_validation = std::move(check.entries);
        if (check.any_error) {
            messages.push_back("Destination directory contains FXTs with structural errors; refusing to write "
                               "trellisan.toml until they're fixed.");
            return result;
        }

        auto derived = derive_capture_tshark_args(params, capture, check.traits, messages, sample);
        result.auto_applied_dlt = derived.dlt;
        result.null_decipher = derived.null_decipher;
        bool holds_keys = false;
        for (const auto& a : derived.args) {
            holds_keys = holds_keys || is_ue_keys_row(a);
            result.auto_applied_tshark_args.push_back(redact_ue_keys(a));
        }

        if (auto refusal = existing_file_refusal(config_path, params.force)) {
            messages.push_back(std::move(*refusal));
            return result;
        }

        auto keys = choose_generate_keys(project_dir, capture, derived.args, check.traits, params.timestamp_format,
                                         messages);
        if (!keys) {
            result.error = keys.error().message();
            return result;
        }
        // Words those runs would refuse make them leave out every word of the file.
        if (auto refused = refused_project_words(derived.args, project_dir)) {
            result.error = std::move(*refused);
            return result;
        }
        std::string text = render_materialized_toml(derived.args, output_value, *keys);
        if (auto refused = oversized_config_text(params, text.size())) {
            result.error = *refused;
            return result;
        }

        if (int err = ensure_directory(project_dir)) {
            result.error = fmt::format("Failed to create project directory {}: {}", excerpt(project_dir),
                                       file_io::os_error_text(err));
            return result;
        }
        if (int err = write_project_file(config_path, text, params.force, holds_keys)) {
            result.error = fmt::format("Failed to write {}: {}", config_path, file_io::os_error_text(err));
            return result;
        }
        messages.push_back(fmt::format("Wrote {}.", config_path));

        auto action = manage_gitignore(project_dir, trimmed_output, params.write_gitignore);
        if (auto* a = std::get_if<GitignoreAction>(&action)) {
            result.gitignore_action = *a;
            // The line itself is shown: escaped and anchored, it may differ from output_dir.
            auto line = [&] { return gitignore_line(trimmed_output, true).value(); };
            switch (*a) {
                case GitignoreAction::Written:
                    messages.push_back(
                        fmt::format("Wrote .gitignore covering the output directory (line `{}`).", line()));
                    break;
                case GitignoreAction::AlreadyCoversOutput:
                    messages.push_back("Existing .gitignore already covers the output directory.");
                    break;
                case GitignoreAction::Appended:
                    messages.push_back(
                        fmt::format("Appended output-directory entry to existing .gitignore (line `{}`).", line()));
                    break;
                case GitignoreAction::SkippedByRequest:
                    messages.push_back("Skipped .gitignore management (write_gitignore=false).");
                    break;
                case GitignoreAction::NotApplicable: break;
            }
        } else {
            messages.push_back(".gitignore management failed: " + std::get<std::string>(action));
        }

        if (holds_keys) {
            // The action says what this call did to the file: listing the configuration file
            // in a .gitignore that already covered the output is an append; a failure here
            // leaves the output entry's action, which is what was done.
            if (!params.write_gitignore) {
                messages.push_back(fmt::format(
                    "⚠️ {} holds PDCP key material and is not listed in .gitignore (write_gitignore=false).", config_path));
            } else {
                auto listed = gitignore_file_entry(project_dir, text_of(fs::path(config_path).filename().string()));
                if (auto* e = std::get_if<std::string>(&listed)) {
                    messages.push_back(".gitignore management failed: " + *e);
                } else {
                    if (std::get<GitignoreAction>(listed) == GitignoreAction::Appended &&
                        result.gitignore_action == GitignoreAction::AlreadyCoversOutput)
                        result.gitignore_action = GitignoreAction::Appended;
                    messages.push_back(fmt::format(
                        "🔐 {} holds PDCP key material: written with mode 0600 and listed in .gitignore.", config_path));
                }
            }
        }

        result.success = true;
        result.written_to = text_of(config_path);
        return result;
    } catch (const std::exception& e) {
        MaterializeConfigResult r;
        r.error = fmt::format("materialize_config failed: {}", e.what());
        return r;
    }
}

}  // namespace trellisan::mcp
