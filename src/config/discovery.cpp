// Finding and loading trellisan.toml, making its paths absolute, and the two small
// environment readers of the configuration layer.

#include "common/file_io.hpp"
#include "common/shell_words.hpp"
#include "common/utf8.hpp"
#include "config/config.hpp"

#include "cli/paths.hpp"
#include "wireshark/tshark_arg_gate.hpp"
#include "wireshark/tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trellisan {

namespace {

constexpr std::string_view kFileName = "trellisan.toml";

using file_io::join_path;

// The parent directory of a path text: the empty text for a bare name, nothing for the
// empty text and for the root.
std::optional<std::string> parent_of(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p.empty() || p == "/") return std::nullopt;
    auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return std::string();
    std::string_view parent = p.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) return std::string("/");
    return std::string(parent);
}

// A folder whose path is longer than any the system opens holds no file we can read:
// the search starts at the longest ancestor that fits, instead of walking a path of
// millions of pieces one piece at a time.
std::string fitting_ancestor(std::string path) {
    if (path.size() <= PATH_MAX) return path;
    const auto slash = std::string_view(path).substr(0, PATH_MAX + 1).rfind('/');
    if (slash == std::string_view::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Path components for comparison: "a//b/" and "a/./b" name the same directory as "a/b".
std::vector<std::string> components(std::string_view p) {
    std::vector<std::string> out;
    if (!p.empty() && p.front() == '/') out.emplace_back("/");
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view part = p.substr(i, j - i);
        if (!part.empty() && !(part == "." && !out.empty())) out.emplace_back(part);
        i = j + 1;
    }
    return out;
}

bool is_directory(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string canonical_or_given(const std::string& p) {
    char buf[PATH_MAX];
    if (!p.empty() && ::realpath(p.c_str(), buf)) return buf;
    return p;
}

void rebase_path(std::optional<std::string>& value, const std::string& base) {
    if (value) value = rebase_config_path(*value, base);
}

void rebase_paths(std::optional<std::vector<std::string>>& values, const std::string& base) {
    if (values)
        for (auto& v : *values) v = rebase_config_path(v, base);
}

template <typename S>
void rebase_tshark(std::optional<S>& section, const std::string& base) {
    if (!section) return;
    rebase_tshark_args_text(section->tshark_args, base);
    section->tshark_arg = rebase_tshark_words(std::move(section->tshark_arg), base);
}

void rebase_config(Config& c, const std::string& base) {
    rebase_tshark(c.defaults, base);
    if (auto& s = c.generate) {
        rebase_paths(s->input, base);
        rebase_path(s->fxt, base);
        rebase_paths(s->fxt_views, base);
        rebase_path(s->hosts_file, base);
        rebase_path(s->output, base);
        rebase_path(s->fonts_dir, base);
    }
    rebase_tshark(c.generate, base);
    if (auto& s = c.fields) {
        rebase_path(s->input, base);
        rebase_path(s->output, base);
    }
    rebase_tshark(c.fields, base);
    if (auto& s = c.protocols) {
        rebase_path(s->input, base);
        rebase_path(s->output, base);
    }
    rebase_tshark(c.protocols, base);
    if (auto& s = c.endpoints) rebase_path(s->output, base);
    rebase_tshark(c.endpoints, base);
    if (auto& s = c.analyze) rebase_path(s->output, base);
    rebase_tshark(c.analyze, base);
    rebase_tshark(c.init, base);
    if (auto& s = c.serve) rebase_path(s->root, base);
    if (auto& s = c.clean) rebase_path(s->output, base);
    if (auto& s = c.convert) {
        rebase_paths(s->input, base);
        rebase_path(s->output, base);
        rebase_path(s->hosts_file, base);
        rebase_path(s->fonts_dir, base);
    }
}

// A file planted by someone else in an ancestor (a shared /tmp, say) must not choose
// the tshark options this user runs with.
bool owned_by_someone_else(const struct stat& st) { return st.st_uid != ::geteuid() && st.st_uid != 0; }

// The whole file, or nothing when it belongs to another user. The owner is checked on
// the link itself, on what it points to, and again on the file opened, so the entry
// cannot be swapped after the check.
Result<std::optional<std::string>> read_own_file(const std::string& path) {
    struct stat link {}, target {};
    if (::lstat(path.c_str(), &link) == 0 && owned_by_someone_else(link)) return std::optional<std::string>();
    if (::stat(path.c_str(), &target) == 0 && owned_by_someone_else(target)) return std::optional<std::string>();
    struct stat opened {};
    auto text = file_io::read_side_file(path, file_io::kConfigSideFileLimit, &opened);
    if (!text) return Error(fmt::format("Failed to read config file {}", path), text.error().causes());
    if (owned_by_someone_else(opened)) return std::optional<std::string>();
    return std::optional<std::string>(std::move(*text));
}

// A found file is not the user's own word: each of its tshark keys is taken only when the
// gate takes every word of it, and is left out whole otherwise.
template <typename S>
void gate_section(std::optional<S>& section, const std::string& source, std::vector<std::string>& notices) {
    if (!section) return;
    if (auto& text = section->tshark_args) {
        // A text whose quotes do not match is dropped whole by the merge, with its own notice.
        if (auto words = shell_words::split(*text)) {
            auto refused = gate_tshark_args(*words);
            for (const auto& r : refused) {
                std::string notice = tshark_arg_notice(r, source + " tshark-args");
                if (std::find(notices.begin(), notices.end(), notice) == notices.end()) notices.push_back(notice);
            }
            if (!refused.empty()) text.reset();
        }
    }
    section->tshark_arg = take_tshark_args(std::move(section->tshark_arg), source + " tshark-arg", notices);
}

void gate_config(Config& c, const std::string& path) {
    std::vector<std::string> notices;
    gate_section(c.defaults, path + " [defaults]", notices);
    gate_section(c.generate, path + " [generate]", notices);
    gate_section(c.fields, path + " [fields]", notices);
    gate_section(c.protocols, path + " [protocols]", notices);
    gate_section(c.endpoints, path + " [endpoints]", notices);
    gate_section(c.analyze, path + " [analyze]", notices);
    gate_section(c.init, path + " [init]", notices);
    for (const auto& n : notices) fmt::print(stderr, "{}\n", utf8::visible(n));
}

// Each template of a `fxt` list is a full pass over the captures, and a repeated one would
// run again over its own output.
constexpr size_t kMaxTemplates = 16;

// `written` holds the entries as the file gives them, before rebasing: the error names those.
std::optional<std::string> template_list_fault(const Config& c, const std::vector<std::string>& written) {
    if (!c.generate || !c.generate->fxt_views) return std::nullopt;
    const auto& list = *c.generate->fxt_views;
    if (list.size() > kMaxTemplates)
        return fmt::format("[generate] fxt lists {} templates; at most {} are taken", list.size(), kMaxTemplates);
    // Two entries are one template when they name one file (links followed), or, for a
    // file that is not there, one absolute normal path (a file found from the current
    // folder keeps relative names).
    struct Seen {
        std::string entry, normal;
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    std::vector<Seen> seen;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string& t = list[i];
        std::error_code ec;
        auto absolute = std::filesystem::absolute(t, ec);
        Seen now{written[i], (ec ? std::filesystem::path(t) : absolute).lexically_normal().string()};
        struct stat st {};
        if (::stat(t.c_str(), &st) == 0) now = {now.entry, now.normal, true, st.st_dev, st.st_ino};
        for (const auto& before : seen) {
            bool same = now.exists && before.exists ? now.dev == before.dev && now.ino == before.ino
                                                    : now.normal == before.normal;
            if (!same) continue;
            if (now.entry == before.entry) return fmt::format("[generate] fxt names {} more than once", now.entry);
            return fmt::format("[generate] fxt names one template twice: {} and {}", before.entry, now.entry);
        }
        seen.push_back(std::move(now));
    }
    return std::nullopt;
}

Result<Config> parse_file(const std::string& path, const std::string& text, const std::string& base) {
    if (!utf8::is_valid(text))
        return Error(fmt::format("Failed to read config file {}", path), {"the file is not valid UTF-8"});
    auto config = deserialize_config(text);
    if (!config.ok()) return Error(fmt::format("Failed to parse config file {}", path), {config.error().message()});
    std::vector<std::string> templates_written;
    if (config->generate && config->generate->fxt_views) templates_written = *config->generate->fxt_views;
    rebase_config(*config, base);
    if (auto fault = template_list_fault(*config, templates_written))
        return Error(fmt::format("Failed to parse config file {}", path), {*fault});
    fmt::print(stderr, "⚙️ Loaded config from: {}\n", utf8::visible(path));
    gate_config(*config, path);
    config->file = path;
    return config;
}

// The entries already named as another user's during one discovery: the walks from an
// input's folder and from the current folder may meet the same file under two names.
using WarnedEntries = std::set<std::pair<dev_t, ino_t>>;

Result<std::optional<Config>> load_walking_up(const std::string& dir, WarnedEntries& warned) {
    std::optional<std::string> current = dir;
    while (current) {
        std::string candidate = join_path(*current, kFileName);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0) {
            std::optional<std::string> text = TRY(read_own_file(candidate));
            if (!text) {
                struct stat entry {};
                bool first = ::lstat(candidate.c_str(), &entry) != 0 ||
                             warned.emplace(entry.st_dev, entry.st_ino).second;
                if (first) fmt::print(stderr, "⚠️  Ignoring {}: owned by another user\n", utf8::visible(candidate));
            } else {
                Config config = TRY(parse_file(candidate, *text, *current));
                return std::optional<Config>(std::move(config));
            }
        }
        current = parent_of(*current);
    }
    return std::optional<Config>();
}

}  // namespace

Result<std::optional<Config>> load_project_config(const std::string& dir) {
    WarnedEntries warned;
    return load_walking_up(dir, warned);
}

Result<Config> discover_project_config(const std::vector<std::string>& search_paths) {
    WarnedEntries warned;
    std::vector<std::vector<std::string>> searched;
    for (const auto& input : search_paths) {
        std::string start;
        if (is_directory(input)) {
            start = input;
        } else if (auto parent = parent_of(input)) {
            start = *parent;
        } else {
            continue;
        }
        start = canonical_or_given(fitting_ancestor(std::move(start)));
        auto parts = components(start);
        bool seen = false;
        for (const auto& s : searched) seen = seen || s == parts;
        if (seen) continue;
        searched.push_back(std::move(parts));
        if (auto found = TRY(load_walking_up(start, warned))) return std::move(*found);
    }
    std::string cwd = ".";
    if (char* c = ::getcwd(nullptr, 0)) {
        cwd = c;
        std::free(c);
    }
    if (auto found = TRY(load_walking_up(cwd, warned))) return std::move(*found);
    return Config{};
}

std::string rebase_config_path(std::string_view value, std::string_view base) {
    if (!value.empty() && value.front() == '/') return std::string(value);
    return utf8::to_valid(join_path(base, value));
}

std::string rebase_tshark_arg(std::string_view arg, std::string_view base) {
    // One word alone is a preference's value, as it is after a separate "-o".
    return rebase_tshark_words({"-o", std::string(arg)}, base)[1];
}

void rebase_tshark_args_text(std::optional<std::string>& text, std::string_view base) {
    if (!text) return;
    auto words = shell_words::split(*text);
    // Unbalanced quotes: leave the text as written; the merge reports and drops it.
    if (!words) return;
    auto rebased = rebase_tshark_words(*words, base);
    // A text naming nothing to rebase keeps its spacing and quoting exactly.
    if (rebased == *words) return;
    if (auto quoted = shell_words::join(rebased)) {
        text = std::move(*quoted);
        return;
    }
    std::string plain;
    for (size_t i = 0; i < rebased.size(); ++i) {
        if (i) plain += ' ';
        plain += rebased[i];
    }
    text = std::move(plain);
}

uint64_t max_axis_cap() {
    constexpr uint64_t kDefault = 64;
    const char* v = std::getenv("TRELLISAN_MAX_AXIS");
    if (!v) return kDefault;
    std::string_view s(v);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return kDefault;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return kDefault;
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10) return kDefault;
        n = n * 10 + d;
    }
    return n == 0 ? kDefault : n;
}

}  // namespace trellisan
