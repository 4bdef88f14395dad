/*
 * Creates a project folder from a bundled sample for the `new` and `init` commands.
 * scaffold_project_files checks the sample name and copies the sample into the target, leaving any
 * entries already there untouched. It then works out the templates, captures, hosts file, axis and
 * decoding arguments, and writes trellisan.toml and .gitignore only where none exist.
 * create_project_from_sample reports what was created and renders each chosen template over the
 * captures through run_generate. It may then start a local server or open a file, and it prints
 * next-step commands that supply any settings a kept user trellisan.toml lacks. The
 * ScaffoldedProject carries every result from scaffolding on to rendering and printing.
 */
#include "project/scaffold.hpp"

#include "cli/console.hpp"
#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/shell_words.hpp"
#include "common/utf8.hpp"
#include "config/config.hpp"
#include "config/sample_catalog.hpp"
#include "config/toml_document.hpp"
#include "pipeline/generate.hpp"
#include "project/sample_list.hpp"
#include "serve/auto_serve.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace trellisan {

namespace fs = std::filesystem;

namespace {

// Suffix test that ignores ASCII letter case only; e.g. "TRACE.PCAP" ends with ".pcap".
bool ends_with_icase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && utf8::iequals_ascii(s.substr(s.size() - suffix.size()), suffix);
}

// Case-sensitive, unlike the capture extensions: "X.FXT.XML" is not a template.
bool is_fxt_name(std::string_view name) { return name.size() >= 8 && name.ends_with(".fxt.xml"); }

// Uses lstat, so a dangling symbolic link still counts as existing, and nothing is written under
// its name.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Follows links; any error counts as "not a regular file".
bool is_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string join(const std::string& a, std::string_view b) { return file_io::join_path(a, b); }

// One plain path component: never a way out of the samples or into another folder.
bool is_plain_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Error unknown_sample(std::string_view sample, const std::vector<std::string>& suggestions) {
    std::string hint = "Use the list command to see available samples.";
    if (!suggestions.empty()) {
        std::string names;
        // Suggestions are joined with ", "; e.g. {"ims", "imap"} gives "Did you mean: ims, imap?".
        // With no suggestions the hint points to the list command.
        for (size_t i = 0; i < suggestions.size(); ++i) names += (i ? ", " : "") + suggestions[i];
        hint = fmt::format("Did you mean: {}?", names);
    }
    return Error(fmt::format("Unknown sample '{}'. {}", sample, hint));
}

std::optional<std::string> detected_decryption_arg(const std::vector<std::string>& names) {
    // A Kerberos keytab wins over any TLS key log. Both callers sort the names, so the first match
    // in byte order is the one used.
    for (const auto& name : names)
        if (name.size() >= 7 && name.ends_with(".keytab"))
            return fmt::format("-o kerberos.decrypt:TRUE -o kerberos.file:{}", name);
    for (const auto& name : names) {
        // The three fixed key-log names match ignoring ASCII case; the "-keylog.txt" suffix is
        // matched case-sensitively.
        bool keylog = utf8::iequals_ascii(name, "sslkey.log") || utf8::iequals_ascii(name, "premaster.txt") ||
                      utf8::iequals_ascii(name, "sslkeylog.log") || (name.size() >= 11 && name.ends_with("-keylog.txt"));
        if (keylog) return fmt::format("-o tls.keylog_file:{}", name);
    }
    return std::nullopt;
}

// A project's decoding arguments: its sample's catalogue text, then the decryption argument
// of a key file among the project's file names (which stay relative to the project).
std::optional<std::string> decoding_args(const std::optional<std::string>& catalogue_args,
                                         const std::vector<std::string>& names) {
    std::optional<std::string> detected = detected_decryption_arg(names);
    // With both present, the catalogue text comes first and the detected argument follows after a
    // space, e.g. "A" and "B" give "A B". Otherwise whichever one exists is returned, or nothing.
    if (catalogue_args && detected) return *catalogue_args + " " + *detected;
    return catalogue_args ? catalogue_args : detected;
}

}  // namespace

bool matches_view_pattern(std::string_view name, std::string_view view) {
    // A name matches when it starts with the view, or contains the view between ".", "_" or "-"
    // and a dot. E.g. "gtp_sessions.fxt.xml" and "sessions.fxt.xml" match "sessions", but
    // "mysessions.fxt.xml" does not.
    if (name.starts_with(view)) return true;
    for (const char* sep : {".", "_", "-"}) {
        std::string infix = std::string(sep) + std::string(view) + ".";
        if (name.find(infix) != std::string_view::npos) return true;
    }
    return false;
}

bool is_capture_file_name(std::string_view name) {
    if (name.empty()) return false;
    // Extensions are compared ignoring ASCII case, so ".PCAPNG.GZ" counts as a capture.
    for (const char* ext : {".pcap", ".pcapng", ".pcap.gz", ".pcapng.gz", ".cap", ".cap.gz"})
        if (ends_with_icase(name, ext)) return true;
    return false;
}

std::string project_file_label(std::string_view name) {
    if (is_fxt_name(name)) {
        // Explore is tested first, so a name matching both views, such as
        // "explore_sessions.fxt.xml", is labelled explore.
        if (matches_view_pattern(name, "explore")) return "Explore FXT template";
        if (matches_view_pattern(name, "sessions")) return "Sessions FXT template";
        return "FXT template";
    }
    // Only these two spellings get the hosts label; "Hosts.txt" is a plain project file.
    if (name == "hosts.txt" || name == "HOSTS.txt") return "Host name mappings";
    if (name == "README.md") return "Protocol documentation";
    if (is_capture_file_name(name)) return "Network capture file";
    return "Project file";
}

std::vector<std::string> suggest_sample_names(const std::vector<std::string>& names, std::string_view requested) {
    std::string want = utf8::ascii_lower(requested);
    std::vector<std::string> out;
    for (const auto& name : names) {
        std::string have = utf8::ascii_lower(name);
        size_t common = 0;
        while (common < have.size() && common < want.size() && have[common] == want[common]) ++common;
        // Comparison ignores ASCII case. A name is suggested when either text contains the other,
        // or when they share a prefix longer than two characters; an empty request suggests every
        // name. E.g. "gtpx" against "gtp-inner" shares "gtp", three characters, so it is
        // suggested.
        if (want.empty() || have.find(want) != std::string::npos || want.find(have) != std::string::npos || common > 2)
            out.push_back(name);
    }
    return out;
}

std::optional<std::string> axis_from_hosts_text(std::string_view text) {
    size_t start = 0;
    // Uses <= so that a last line without a newline is still read; past the last line, start moves
    // beyond the size to end the loop.
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        line = utf8::trim(line);
        if (line.empty() || line.front() == '#') continue;
        // The first token, up to Unicode white space.
        size_t pos = 0, end = 0;
        // decode moves pos past one code point, so end finishes just after the last code point
        // before the first white space.
        while (pos < line.size()) {
            size_t at = pos;
            char32_t cp = utf8::decode(line, pos);
            if (utf8::is_white_space(cp)) break;
            end = pos;
            (void)at;
        }
        std::string_view token = line.substr(0, end);
        bool port = token.starts_with("[") ? token.find("]:") != std::string_view::npos
                                           : std::count(token.begin(), token.end(), ':') == 1;
        // Any single entry with a port makes the axis "port"; lines without one are passed over.
        if (port) return std::string("port");
    }
    // When no entry carries a port, no axis is set and generate keeps its own default.
    return std::nullopt;
}

ProjectTemplates sample_templates(const std::string& sample_dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // A directory read error ends the scan quietly, keeping the names read so far.
    for (fs::directory_iterator it(sample_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // A name the project file could not hold as a plain string stays out of it.
        const bool control = std::any_of(name.begin(), name.end(),
                                         [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
        // Only regular files named *.fxt.xml whose names are valid UTF-8 and free of control
        // characters become candidates.
        if (!is_fxt_name(name) || !utf8::is_valid(name) || control || !it->is_regular_file(ec)) continue;
        names.push_back(std::move(name));
    }
    // Two sessions templates, or two explore templates, would share the output folder and
    // replace each other's diagrams: the project renders one of each. The sessions template
    // is sessions.fxt.xml, else the first sessions-named one in byte order; the explore
    // template is explore.fxt.xml, else the first explore-named one, else the first other
    // template, in name order ignoring letter case, so that "gtp-inner" goes with
    // "GTP-inner_sessions".
    std::sort(names.begin(), names.end());
    ProjectTemplates chosen;
    auto has = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    if (has("sessions.fxt.xml")) chosen.sessions = "sessions.fxt.xml";
    for (const auto& name : names)
        if (!chosen.sessions && matches_view_pattern(name, "sessions")) chosen.sessions = name;
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return utf8::ascii_lower(a) < utf8::ascii_lower(b);
    });
    if (has("explore.fxt.xml")) chosen.explore = "explore.fxt.xml";
    for (const auto& name : names)
        if (!chosen.explore && matches_view_pattern(name, "explore")) chosen.explore = name;
    // A template named for neither view becomes the explore template. When every template is
    // sessions-named, explore stays empty.
    for (const auto& name : names)
        if (!chosen.explore && !matches_view_pattern(name, "sessions")) chosen.explore = name;
    return chosen;
}

std::optional<std::string> sample_decoding_args(const std::string& samples_root, const std::string& sample) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(join(samples_root, sample), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(utf8::to_valid(it->path().filename().string()));
    std::sort(names.begin(), names.end());
    auto catalogue = read_sample_catalog(samples_root);
    auto entry = catalogue.find(sample);
    // A sample missing from the catalogue gets only the arguments of a key file found in its
    // folder.
    return decoding_args(entry == catalogue.end() ? std::nullopt : entry->second.tshark_args, names);
}

std::vector<std::string> project_templates(const ScaffoldedProject& p) {
    std::vector<std::string> out;
    // Explore comes first, then sessions. When explore_fxt is the sessions template, as it is when
    // there is no explore template, it is listed only once.
    if (!p.explore_fxt.empty() && p.explore_fxt != p.sessions_fxt) out.push_back(p.explore_fxt);
    if (p.sessions_fxt) out.push_back(*p.sessions_fxt);
    return out;
}

std::string render_project_toml(const ScaffoldedProject& p) {
    std::string out = "# Trellisan project configuration\n";
    if (p.tshark_args) {
        out += "\n[defaults]\ntshark-arg = [\n";
        // The argument text is split into shell words and each word is written as an escaped TOML
        // string. Text that does not split yields an empty list.
        for (const auto& word : shell_words::split(*p.tshark_args).value_or(std::vector<std::string>{}))
            out += fmt::format("    \"{}\",\n", escape_toml_text(word));
        out += "]\n";
    }
    out += "\n[generate]\noutput = \"output/\"\n";
    // In the shown code the axis only ever holds "port", taken from the hosts file.
    if (p.axis) out += fmt::format("axis = \"{}\"\n", *p.axis);
    if (p.hosts_file) out += fmt::format("hosts-file = \"{}\"\n", escape_toml_text(*p.hosts_file));
    // generate finds explore.fxt.xml and sessions.fxt.xml by itself; other names are listed.
    const auto templates = project_templates(p);
    // The fxt list is written only when some template has another name; e.g. {"explore.fxt.xml",
    // "gtp_sessions.fxt.xml"} lists both.
    if (std::any_of(templates.begin(), templates.end(),
                    [](const std::string& t) { return t != "explore.fxt.xml" && t != "sessions.fxt.xml"; })) {
        out += "fxt = [\n";
        for (const auto& name : templates) out += fmt::format("    \"{}\",\n", escape_toml_text(name));
        out += "]\n";
    }
    out += "\n[clean]\noutput = \"output/\"\n";
    return out;
}

Result<ScaffoldedProject> scaffold_project_files(const std::string& samples_root, const ScaffoldRequest& request) {
    const std::string& target = request.target_dir;
    // Checked before anything on disk is touched.
    if (!is_plain_component(request.sample)) return unknown_sample(request.sample, {});
    // For `new`, any existing entry at the target blocks creation, including a plain file or a
    // dangling link.
    if (request.require_new_dir && exists(target))
        return Error(fmt::format("🛑 Directory already exists: {}. Remove it, rename it, or `cd` into it and run {} to "
                                 "populate the existing directory.",
                                 target, style_command("trellisan init <SAMPLE>")));
    // Remembered so that a failed sample lookup removes only a folder this run made.
    const bool created = !exists(target);
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return Error(fmt::format("Failed to create directory: {}", target), {ec.message()});

    auto dirs = list_sample_dirs(samples_root);
    if (!dirs) return dirs.error();
    std::vector<std::string> names = dir_entry_file_names(*dirs);
    // The sample name is matched ignoring ASCII case, and *found gives the spelling on disk used
    // for copying. The catalogue lookup and the title below use the name as typed.
    auto found = std::find_if(names.begin(), names.end(),
                              [&](const std::string& n) { return utf8::iequals_ascii(n, request.sample); });
    if (found == names.end()) {
        // A directory made for nothing is not left behind to block the corrected retry.
        if (created) fs::remove(target, ec);
        return unknown_sample(request.sample, suggest_sample_names(names, request.sample));
    }
    auto listing_of = [&] {
        std::vector<std::string> names;
        std::error_code e;
        for (fs::directory_iterator it(target, e), end; !e && it != end; it.increment(e))
            names.push_back(utf8::to_valid(it->path().filename().string()));
        std::sort(names.begin(), names.end());
        return names;
    };
    // The user's own files in the folder stay: the project is what the folder holds.
    ScaffoldedProject p;
    // A sorted snapshot taken before copying, so that create_project_from_sample can binary-search
    // it to tell the user's entries from copied ones.
    p.preexisting = listing_of();
    // Entries already in the target are left as they are and their names go into kept_entries.
    if (auto copied = copy_dir_keeping_existing(join(samples_root, *found), target, p.kept_entries); !copied)
        return Error("Failed to copy directory", {copied.error().joined()});
    std::sort(p.kept_entries.begin(), p.kept_entries.end());

    // Lists everything now in the folder, the user's entries and the copied ones, each with its
    // label.
    for (auto& name : listing_of()) p.files.emplace_back(name, project_file_label(name));

    // The sample's own templates decide what the project renders: `new` renders them now and
    // the project's generate (through the fxt list of trellisan.toml) renders them later.
    // Without an explore template the sessions template is the one view of the capture.
    const ProjectTemplates chosen = sample_templates(join(samples_root, *found));
    p.sessions_fxt = chosen.sessions;
    // Without an explore template the sessions one serves as explore. With neither, the default
    // name is used even if no such file exists, and create_project_from_sample then warns.
    p.explore_fxt = chosen.explore ? *chosen.explore : chosen.sessions.value_or("explore.fxt.xml");

    for (const auto& [name, label] : p.files) {
        if (!is_capture_file_name(name)) continue;
        // The first capture in sorted order is the primary one; e.g. "a.pcap" and "b.pcapng" make
        // "a.pcap" primary.
        if (!p.primary_capture) p.primary_capture = name;
        else p.other_captures.push_back(name);
    }
    if (exists(join(target, "hosts.txt"))) p.hosts_file = "hosts.txt";
    else if (exists(join(target, "HOSTS.txt"))) p.hosts_file = "HOSTS.txt";

    auto catalogue = read_sample_catalog(samples_root);
    std::optional<std::string> catalogue_args;
    if (auto entry = catalogue.find(request.sample); entry != catalogue.end()) {
        p.capture_url = entry->second.capture_url;
        p.capture_note = entry->second.capture_note;
        p.capture_files = entry->second.capture_file;
        catalogue_args = entry->second.tshark_args;
    }
    std::vector<std::string> file_names;
    for (const auto& [name, label] : p.files) file_names.push_back(name);
    // Key files are looked for among every entry of the folder, the user's own included.
    p.tshark_args = decoding_args(catalogue_args, file_names);

    if (p.hosts_file)
        if (auto text = file_io::read_side_file(join(target, *p.hosts_file), file_io::kHostsFileLimit); text && utf8::is_valid(*text))
            p.axis = axis_from_hosts_text(*text);
    p.title = fmt::format("{} sample", request.sample);
    p.has_readme = exists(join(target, "README.md"));

    const std::string output = join(target, "output");
    fs::create_directories(output, ec);
    if (ec) return Error(fmt::format("Failed to create output directory: {}", output), {ec.message()});
    // Both files are written whole and never replace one the user already has.
    const std::string gitignore = join(target, ".gitignore");
    if (!exists(gitignore))
        if (auto w = file_io::write_new(gitignore, "output/\n"); !w && !exists(gitignore))
            return Error(fmt::format("Failed to write .gitignore: {}", gitignore), {w.error().joined()});
    const std::string toml = join(target, "trellisan.toml");
    if (!exists(toml))
        if (auto w = file_io::write_new(toml, render_project_toml(p)); !w && !exists(toml))
            return Error(fmt::format("Failed to write trellisan.toml: {}", toml), {w.error().joined()});
    return p;
}

GenerateArgs build_project_generate_args(const std::string& fxt, const std::vector<std::string>& inputs,
                                         const std::string& output_dir, const std::optional<std::string>& hosts,
                                         const std::vector<std::string>& tshark_arg,
                                         const std::optional<std::string>& axis,
                                         const std::optional<std::string>& footer) {
    GenerateArgs g;
    g.input = inputs;
    g.fxt = fxt;
    g.output = output_dir;
    g.hosts_file = hosts;
    g.tshark_arg = tshark_arg;
    g.footer = footer;
    // Any other axis text, or none, leaves g.axis at its default.
    if (axis == "port") g.axis = Axis::Port;
    else if (axis == "ip") g.axis = Axis::Ip;
    g.field_check = true;
    return g;
}

namespace {

// The file a browser opens when the server could not be started: a Navigator, else a
// viewer, else a PDF of the output folder.
void open_output_fallback(const std::string& output) {
    std::vector<std::string> subdirs;
    std::error_code ec;
    for (fs::directory_iterator it(output, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec)) subdirs.push_back(it->path().string());
    // A subfolder's index.html wins over the output folder's own; subfolders are tried in
    // directory order.
    for (const auto& d : subdirs)
        if (is_file(join(d, "index.html"))) return (void)open_in_browser(join(d, "index.html"));
    if (is_file(join(output, "index.html"))) return (void)open_in_browser(join(output, "index.html"));
    auto viewer_in = [](const std::string& dir) -> std::optional<std::string> {
        std::error_code e;
        for (fs::directory_iterator it(dir, e), end; !e && it != end; it.increment(e))
            if (it->path().filename().string().ends_with("_viewer.html") && it->is_regular_file(e))
                return it->path().string();
        return std::nullopt;
    };
    for (const auto& d : subdirs)
        if (auto v = viewer_in(d)) return (void)open_in_browser(*v);
    if (auto v = viewer_in(output)) return (void)open_in_browser(*v);
    // As the last resort the first PDF is opened; with none, nothing opens.
    if (auto pdf = find_first_pdf(output)) open_in_browser(*pdf);
}

std::string download_instructions(const ScaffoldedProject& p, const std::string& display_dir) {
    std::string s = "⚠️  This sample ships without its capture (licensing).\n";
    if (p.capture_note) s += fmt::format("   {}\n", *p.capture_note);
    // Called only when capture_url is set, in the branch below that checks it.
    s += fmt::format("   Download the capture from:\n     {}\n", *p.capture_url);
    // With no named files the folder is named; one file is given with its full path; several files
    // are listed one per line.
    if (p.capture_files.empty()) {
        s += fmt::format("   and save it into: {}/\n", display_dir);
    } else if (p.capture_files.size() == 1) {
        s += fmt::format("   and save it as: {}/{}\n", display_dir, p.capture_files.front());
    } else {
        s += "   and save these files into it:\n";
        for (const auto& f : p.capture_files) s += fmt::format("     {}/{}\n", display_dir, f);
    }
    return s + "   then follow the Next steps below.";
}

// What the sample's trellisan.toml would have given generate and the folder's own, kept in
// its place, does not: the keys by section, and the options that stand in for them. Every
// command that reads the capture needs the decoding options; the others are generate's own.
struct LackedSettings {
    std::vector<std::string> defaults_keys, generate_keys;
    std::string decoding_options, generate_options;
    bool per_template = false;  // no template list: one run per template
};

LackedSettings lacked_settings(const std::string& target, const std::vector<std::string>& tshark_words,
                               const std::optional<std::string>& axis, const std::optional<std::string>& hosts_name,
                               const std::vector<std::string>& templates) {
    LackedSettings out;
    // Only which keys it holds matters; a file generate cannot read fails it with its own reason.
    auto text = file_io::read_side_file(join(target, "trellisan.toml"), file_io::kConfigSideFileLimit);
    // A failed read or parse returns empty settings, so no keys are reported and no options are
    // added to the commands.
    auto parsed = text ? deserialize_config(*text) : Result<Config>(text.error());
    if (!parsed) return out;
    const Config& config = *parsed;
    const GenerateConfig g = config.generate.value_or(GenerateConfig{});
    const DefaultsConfig d = config.defaults.value_or(DefaultsConfig{});
    auto lacks = [](std::vector<std::string>& keys, const char* key, std::string& options, std::string_view flag,
                    const std::string& value) {
        keys.push_back(key);
        options += fmt::format(" {} {}", flag, shell_words::quote(value).value_or(value));
    };
    // Decoding counts as lacking only when none of the four tshark settings exists in either
    // section, and the words join into one line.
    if (!tshark_words.empty() && !d.tshark_args && d.tshark_arg.empty() && !g.tshark_args && g.tshark_arg.empty())
        if (auto line = shell_words::join(tshark_words))
            lacks(out.defaults_keys, "tshark-arg", out.decoding_options, "--tshark-args", *line);
    std::string& options = out.generate_options;
    if (!g.output) lacks(out.generate_keys, "output", options, "--output", "output/");
    if (axis && !g.axis) lacks(out.generate_keys, "axis", options, "--axis", *axis);
    // generate finds hosts.txt, explore.fxt.xml and sessions.fxt.xml by itself.
    if (hosts_name && *hosts_name != "hosts.txt" && !g.hosts_file)
        lacks(out.generate_keys, "hosts-file", options, "--hosts-file", *hosts_name);
    // No option string can stand in for a template list, so per_template makes each command repeat
    // once per template with --fxt.
    if (!g.fxt && !g.fxt_views && std::any_of(templates.begin(), templates.end(), [](const std::string& t) {
            return t != "explore.fxt.xml" && t != "sessions.fxt.xml";
        })) {
        out.generate_keys.push_back("fxt");
        out.per_template = true;
    }
    return out;
}

}  // namespace

Status create_project_from_sample(const std::string& samples_root, const std::string& sample, const std::string& target,
                                  bool require_new_dir, const std::optional<std::string>& tshark_args,
                                  const std::vector<std::string>& tshark_arg, bool no_serve,
                                  const std::optional<std::string>& footer) {
    std::string target_text = utf8::to_valid(target);
    // E.g. "proj\" is shown as "proj/"; backslashes become slashes for display only.
    std::replace(target_text.begin(), target_text.end(), '\\', '/');
    // Every console line below shows the folder's name this way.
    target_text = utf8::visible(target_text);
    std::string stripped = target_text;
    while (stripped.size() > 1 && stripped.back() == '/') stripped.pop_back();
    const bool here = target == ".";
    const std::string file_prefix = here ? "" : (target_text.ends_with("/") ? target_text : target_text + "/");
    const std::string cd_prefix = here ? "" : fmt::format("cd {} && ", stripped);
    const std::string display_dir = here ? "." : stripped;
    // Built from the raw target, not from the display text.
    const std::string output = join(target, "output");

    fmt::print("🔧 Initializing Trellisan project in: {}\n", utf8::visible(target));
    std::fflush(stdout);
    // A scaffolding failure returns here, after only the heading has been printed.
    ScaffoldedProject p = TRY(scaffold_project_files(samples_root, {target, sample, require_new_dir}));

    fmt::print("\n📦 Project initialized from {}\n", p.title);
    // Only what this run wrote: an entry the folder already held is the user's.
    auto was_there = [&](const std::string& name) {
        return std::binary_search(p.preexisting.begin(), p.preexisting.end(), name);
    };
    std::vector<std::pair<std::string, std::string>> created;
    // Copied entries are listed, except the three fixed ones reported below with their own labels.
    for (const auto& [name, label] : p.files)
        if (!was_there(name) && name != "trellisan.toml" && name != "output" && name != ".gitignore")
            created.emplace_back(name, label);
    // Each fixed entry is reported as created unless it existed before this run, whether the
    // sample's copy or this run put it there.
    for (const auto& [name, shown, label] :
         {std::tuple{"trellisan.toml", "trellisan.toml", "Project configuration"},
          std::tuple{"output", "output/", "Output directory for generated diagrams"},
          std::tuple{".gitignore", ".gitignore", "Git ignore rules (ignores output/)"}})
        if (!was_there(name)) created.emplace_back(shown, label);
    fmt::print("\n📁 Created files:{}\n", created.empty() ? " none" : "");
    // The path is padded to 24 characters so the labels line up.
    for (const auto& [name, label] : created) fmt::print("   {:<24} {}\n", file_prefix + name, label);

    // The command line's arguments replace the project's for these renders only.
    const std::optional<std::string>& args_text = tshark_args ? tshark_args : p.tshark_args;
    std::vector<std::string> args;
    std::vector<std::string> words;
    if (args_text) {
        // args go to the renders here and come from rebase_decode_file_paths with the target;
        // words keep the text as written and only feed the check of a kept trellisan.toml.
        args = rebase_decode_file_paths(*args_text, target);
        words = shell_words::split(*args_text).value_or(std::vector<std::string>{});
    }
    args.insert(args.end(), tshark_arg.begin(), tshark_arg.end());
    words.insert(words.end(), tshark_arg.begin(), tshark_arg.end());

    std::optional<std::string> hosts_name = p.hosts_file;
    // Rechecked on disk, with hosts.txt preferred over HOSTS.txt.
    if (exists(join(target, "hosts.txt"))) hosts_name = "hosts.txt";
    else if (exists(join(target, "HOSTS.txt"))) hosts_name = "HOSTS.txt";
    std::optional<std::string> hosts;
    if (hosts_name) hosts = join(target, *hosts_name);

    // The templates the project's own generate renders, in its order.
    std::vector<std::string> templates;
    for (const auto& name : project_templates(p))
        if (exists(join(target, name))) templates.push_back(name);

    // A project file of the user's own is kept as it is: the next step gives what it lacks.
    LackedSettings lacked;
    // When this run wrote trellisan.toml, or the sample's copy arrived, nothing is lacking and the
    // commands carry no extra options.
    if (was_there("trellisan.toml")) lacked = lacked_settings(target, words, p.axis, hosts_name, templates);
    std::string lacks =
        lacked.defaults_keys.empty() ? "" : fmt::format("[defaults] {}", fmt::join(lacked.defaults_keys, ", "));
    if (!lacked.generate_keys.empty())
        lacks += (lacks.empty() ? "" : " and ") + fmt::format("[generate] {}", fmt::join(lacked.generate_keys, ", "));

    if (!p.kept_entries.empty() || !lacks.empty()) fmt::print("\n");
    for (const auto& kept : p.kept_entries)
        fmt::print("Kept your {}; the sample's copy was not written.\n", utf8::visible(kept));
    if (!lacks.empty())
        fmt::print("Kept your trellisan.toml; the sample's was not written, and yours lacks its {}: the commands "
                   "below pass them on the command line.\n",
                   lacks);
    std::fflush(stdout);

    const std::string explore_fxt = join(target, p.explore_fxt);
    // Without a capture, a warning goes to stderr: a generic one, or the download steps when the
    // catalogue names a URL.
    if (!p.primary_capture) {
        fmt::print(stderr, "\n");
        if (!p.capture_url)
            fmt::print(stderr,
                       "⚠️  No capture file found in the sample.\n"
                       "   Expected a .pcap, .pcapng, or .cap file (or .gz variant).\n"
                       "   Diagrams cannot be generated without a capture file.\n");
        else
            fmt::print(stderr, "{}\n", download_instructions(p, display_dir));
    }
    // explore_fxt may be the default name that no file carries.
    if (!exists(explore_fxt)) fmt::print(stderr, "\n⚠️  FXT template not found: {}\n", utf8::visible(explore_fxt));

    std::vector<std::string> inputs;
    // The primary capture comes first, then the others in sorted order; only those present on disk
    // are passed.
    if (p.primary_capture && exists(join(target, *p.primary_capture))) inputs.push_back(join(target, *p.primary_capture));
    for (const auto& c : p.other_captures)
        if (exists(join(target, c))) inputs.push_back(join(target, c));

    bool attempted = false, rendered = false;
    // Each call prints its heading, runs generate and reports a failure on stderr without stopping
    // the loop. rendered becomes true once any run matched a frame. The "nothing" warning appears
    // only when no frame matched and nothing was skipped.
    auto render = [&](const std::string& fxt, const char* heading, const char* failed, std::string_view nothing) {
        fmt::print("\n📊 {}\n", heading);
        std::fflush(stdout);
        attempted = true;
        GenerateArgs g = build_project_generate_args(fxt, inputs, output, hosts, args, p.axis, footer);
        g.warn_unmatched = false;  // said below, once for the run
        auto outcome = run_generate(std::move(g));
        std::fflush(stdout);
        if (!outcome) {
            fmt::print(stderr, "   ⚠️  {}: {}\n", failed, utf8::visible(outcome.error().joined()));
            return;
        }
        if (outcome->matched_frame_count == 0 && outcome->skipped.empty()) fmt::print("   ⚠️  {}\n", nothing);
        if (outcome->matched_frame_count >= 1) rendered = true;
    };
    for (const auto& name : templates) {
        // With no inputs nothing renders, and attempted stays false.
        if (inputs.empty()) break;
        const std::string path = join(target, name);
        // Compares with the optional, so with no sessions template every template gets the explore
        // headings.
        if (name == p.sessions_fxt)
            render(path, "Generating session diagrams...", "Sessions generation failed",
                   "No messages matched the sessions FXT template");
        else
            render(path, "Generating explore diagram...", "Explore generation failed", kNoMessagesMatched);
    }

    // The server starts only when --no-serve is absent and at least one render matched frames.
    if (!no_serve && rendered) {
        // The server serves the folder holding the path it is given: for new the project
        // (its output folder is inside), for init the output folder (an entry inside it).
        std::string inside = output;
        // With an empty output folder, inside stays the output folder itself.
        if (here) {
            std::error_code ec;
            for (fs::directory_iterator it(output, ec), end; !ec && it != end; it.increment(ec)) {
                inside = it->path().string();
                break;
            }
        }
        auto handle = ensure_auto_serve(inside);
        if (handle) {
            std::string url = fmt::format("http://127.0.0.1:{}/", handle->port);
            fmt::print("   🌐 {}\n", url);
            std::fflush(stdout);
            // An existing tab is reused, so no new browser window opens.
            if (probe_existing_tab(*handle)) fmt::print("   ↳ existing tab detected, not opening a new one\n");
            else open_in_browser(url);
        } else {
            fmt::print(stderr, "   ⚠️  Auto-serve failed: {} — falling back to file://\n",
                       utf8::visible(handle.error().message()));
            open_output_fallback(output);
        }
    }

    // Said only where it holds: a kept project file may have none.
    if (args_text && lacked.defaults_keys.empty()) fmt::print("\nℹ️  tshark args are defined in trellisan.toml.\n");
    fmt::print("\n🚀 Next steps:\n");
    // Decoding options come first, then generate's own.
    const std::string generate_options = lacked.decoding_options + lacked.generate_options;
    auto commands = [&](const std::string& command) {
        std::string out;
        // Without per_template there is one command carrying every option; otherwise there is one
        // line per template, each with its quoted --fxt name.
        if (!lacked.per_template)
            return fmt::format("      {}{}\n", cd_prefix, style_command(command + generate_options));
        for (const auto& name : templates)
            out += fmt::format("      {}{}\n", cd_prefix,
                               style_command(fmt::format("{}{} --fxt {}", command, generate_options,
                                                         shell_words::quote(name).value_or(name))));
        return out;
    };
    // The generate commands are shown unless renders were attempted and none of them matched a
    // frame.
    if (!attempted || rendered) {
        // Without a capture, and with no download to point at, generate has nothing to read
        // until the user brings one.
        if (!p.primary_capture && !p.capture_url)
            fmt::print(
                "\n   ▶️  Put a capture file (.pcap, .pcapng or .cap) into {}/, then generate your diagrams:\n{}",
                display_dir, commands("trellisan generate"));
        else
            fmt::print("\n   ▶️  Generate your diagrams:\n{}", commands("trellisan generate"));
        bool split = false;
        std::error_code ec;
        // A missing split folder sets ec and the loop never runs; any capture-named entry inside
        // it adds the merge command.
        for (fs::directory_iterator it(join(target, "split"), ec), end; !ec && it != end; it.increment(ec))
            split = split || is_capture_file_name(it->path().filename().string());
        if (split)
            fmt::print("\n   🔗 Multi-file merge (sessions spanning split captures):\n{}",
                       commands("trellisan generate --input \"split/*.pcap\" --merge-inputs"));
    }
    if (p.has_readme) fmt::print("\n   📖 Read README.md for protocol details and capture descriptions\n");
    fmt::print("\n   ✏️  Edit the FXT template to customize your diagrams\n");
    std::optional<std::string> first_capture = p.primary_capture;
    // The analyze example uses the primary capture with the decoding options only, since
    // generate's options do not apply to it.
    if (first_capture)
        fmt::print("       Example — pick Wireshark field code points with:\n       {}{}\n", cd_prefix,
                   style_command(fmt::format("trellisan analyze {}{}",
                                             shell_words::quote(*first_capture).value_or(*first_capture),
                                             lacked.decoding_options)));
    return {};
}

Status run_init(const std::string& samples_dir, const InitArgs& args) {
    // init fills the current folder and accepts one that already exists.
    if (!args.sample) return Error("SAMPLE is required");
    return create_project_from_sample(samples_dir, *args.sample, ".", false, args.tshark_args, args.tshark_arg,
                                      args.no_serve, args.footer);
}

Status run_new(const std::string& samples_dir, const NewArgs& args) {
    // new names the folder after the sample and refuses one that already exists.
    return create_project_from_sample(samples_dir, args.sample, args.sample, true, args.tshark_args, args.tshark_arg,
                                      args.no_serve, args.footer);
}

}  // namespace trellisan
