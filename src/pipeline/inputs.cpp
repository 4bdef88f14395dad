#include "pipeline/inputs.hpp"

#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <dirent.h>
#include <fmt/format.h>
#include <fnmatch.h>
#include <map>
#include <set>
#include <sys/stat.h>

namespace trellisan {

namespace {

constexpr const char* kDefaultPatterns[] = {"*.pcap", "*.pcapng", "*.pcap.gz", "*.pcapng.gz", "*.cap", "*.cap.gz"};
constexpr const char* kDefaultPatternList = "*.pcap, *.pcapng, *.pcap.gz, *.pcapng.gz, *.cap, *.cap.gz";

// Nothing to draw and nothing left out: no input was given, or the patterns given (named here)
// matched no file, and the working directory holds no capture either.
Error no_inputs_error(const std::vector<std::string>& unmatched) {
    if (unmatched.empty())
        return Error(fmt::format("No input files specified and no captures ({}) found in the current directory. "
                                 "Specify with --input or in trellisan.toml.",
                                 kDefaultPatternList));
    std::string named;
    for (const auto& p : unmatched) named += fmt::format("{}'{}'", named.empty() ? "" : ", ", utf8::to_valid(p));
    return Error(fmt::format("No files matched the input {} {}, and no captures ({}) found in the current directory. "
                             "Specify with --input or in trellisan.toml.",
                             unmatched.size() == 1 ? "pattern" : "patterns", named, kDefaultPatternList));
}

// Which name of a path that is not valid UTF-8 is at fault: its own, or a folder's.
std::string name_fault(std::string_view path) {
    std::string_view name = path;
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (!utf8::is_valid(name)) return "its name is not valid UTF-8: rename it to draw it";
    return "the name of a folder on its path is not valid UTF-8: rename that folder to draw it";
}

// Syntax of one component: "**" only alone, no "***", every "[" closed.
std::optional<std::string> check_component(std::string_view c) {
    if (c.find("***") != std::string_view::npos) return "wildcards are either regular `*` or recursive `**`";
    if (c != "**" && c.find("**") != std::string_view::npos)
        return "recursive wildcards must form a single path component";
    for (size_t i = 0; i < c.size(); ++i) {
        if (c[i] != '[') continue;
        size_t j = i + 1;
        if (j < c.size() && (c[j] == '!' || c[j] == '^')) ++j;
        if (j < c.size() && c[j] == ']') ++j;  // a leading "]" is a member
        while (j < c.size() && c[j] != ']') ++j;
        if (j >= c.size()) return "invalid range pattern";
        i = j;
    }
    return std::nullopt;
}

std::string join(const std::string& prefix, std::string_view name) {
    if (prefix.empty()) return std::string(name);
    if (prefix == "/") return "/" + std::string(name);
    return prefix + "/" + std::string(name);
}

struct Walker {
    std::vector<std::string> components;
    std::vector<std::string> found;
    std::optional<Error> shortage;  // the program ran out of descriptors: nothing more is listed

    // Sorted entry names of a directory, "." and ".." left out; a read failure is
    // reported and yields nothing.
    std::vector<std::string> list(const std::string& prefix) {
        std::vector<std::string> names;
        if (shortage) return names;
        std::string dir = prefix.empty() ? "." : prefix;
        DIR* d = ::opendir(dir.c_str());
        if (!d) {
            if (file_io::is_descriptor_shortage(errno)) shortage = Error(file_io::os_error_cause(errno));
            else if (errno != ENOENT && errno != ENOTDIR)
                fmt::print(stderr, "⚠️  glob error: attempting to read `{}` resulted in an error: {}\n",
                           utf8::visible(dir), file_io::os_error_cause(errno));
            return names;
        }
        while (dirent* e = ::readdir(d)) {
            std::string_view n = e->d_name;
            if (n == "." || n == "..") continue;
            names.emplace_back(n);
        }
        ::closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    }

    static bool is_real_dir(const std::string& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    static bool is_dir(const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    void walk(const std::string& prefix, size_t idx) {
        if (idx == components.size()) {
            found.push_back(prefix.empty() ? "." : prefix);
            return;
        }
        const std::string& comp = components[idx];
        if (comp == "**") {
            walk(prefix, idx + 1);
            for (const auto& name : list(prefix)) {
                std::string sub = join(prefix, name);
                if (is_real_dir(sub)) walk(sub, idx);  // links are not entered: no cycles
            }
        } else if (has_wildcard(comp)) {
            bool last = idx + 1 == components.size();
            for (const auto& name : list(prefix)) {
                if (::fnmatch(comp.c_str(), name.c_str(), 0) != 0) continue;
                std::string sub = join(prefix, name);
                if (last || is_dir(sub)) walk(sub, idx + 1);
            }
        } else {
            walk(join(prefix, comp), idx + 1);
        }
    }
};

}  // namespace

bool has_wildcard(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

Error glob_pattern_error(std::string_view pattern, std::string_view message) {
    return Error(fmt::format("Invalid glob pattern '{}': {}", pattern, message));
}

std::string skipped_capture_notice(std::string_view path, std::string_view reason) {
    return fmt::format("Skipping capture {}: {}", utf8::to_valid(path), reason);
}

std::optional<std::string> capture_name_unfit(std::string_view path) {
    if (!utf8::is_valid(path)) return name_fault(path);
    // The run reads the capture by its whole path: the working directory's own name, or a
    // folder a link leads through, counts as much as the names written here.
    char resolved[PATH_MAX];
    if (::realpath(std::string(path).c_str(), resolved) && !utf8::is_valid(resolved)) return name_fault(resolved);
    return std::nullopt;
}

Result<std::optional<std::string>> found_capture_unfit(const std::string& path) {
    if (auto why = capture_name_unfit(path)) return why;
    auto opened = file_io::open_for_reader(path);
    if (opened) return std::optional<std::string>();
    if (file_io::is_descriptor_shortage(opened.error())) return std::move(opened).error();
    return std::optional<std::string>(opened.error().message());
}

std::string no_readable_captures_head(size_t skipped) {
    return fmt::format("No readable captures found: {} found {} skipped", skipped,
                       skipped == 1 ? "capture was" : "captures were");
}

Error no_readable_captures_error(size_t skipped) {
    return Error(no_readable_captures_head(skipped) + " (see above). Specify with --input or in trellisan.toml.");
}

Result<std::vector<std::string>> expand_input_pattern(std::string_view pattern, std::vector<std::string>* unfit) {
    Walker w;
    std::string prefix;
    std::string_view rest = pattern;
    if (!rest.empty() && rest.front() == '/') prefix = "/";
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t slash = rest.find('/', pos);
        std::string_view c = rest.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (!c.empty()) {
            if (auto err = check_component(c)) return glob_pattern_error(pattern, *err);
            w.components.emplace_back(c);
        }
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    w.walk(prefix, 0);
    if (w.shortage) return std::move(*w.shortage);

    // Paths stay byte for byte, so that what is kept opens as found; a name that is not UTF-8
    // is left out with a word. Folders are no captures and pass without a word; anything else
    // (a link that loops or leads nowhere) is judged on an opened descriptor, as tshark would
    // reach it, and named when left out.
    std::vector<std::string> kept;
    for (auto& p : w.found) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        if (auto why = TRY(found_capture_unfit(p))) {
            if (unfit) unfit->push_back(skipped_capture_notice(p, *why));
            continue;
        }
        kept.push_back(p);
    }
    if (kept.empty()) return Error(fmt::format("No files matched pattern '{}' in '{}'", pattern, "."));
    return kept;
}

Result<InputList> expand_inputs(const std::vector<std::string>& entries, const std::vector<size_t>& found_entries,
                                bool announce) {
    std::vector<std::pair<std::string, bool>> out;
    std::vector<std::string> unfit;
    // Adds what a pattern finds; false when it found nothing at all, not even a file left out.
    // Running out of descriptors ends the run.
    auto add_matches = [&](std::string_view pattern) -> Result<bool> {
        size_t unfit_before = unfit.size();
        auto m = expand_input_pattern(pattern, &unfit);
        if (!m) {
            if (file_io::is_descriptor_shortage(m.error())) return std::move(m).error();
            return unfit.size() > unfit_before;
        }
        for (auto& p : *m) out.emplace_back(std::move(p), true);
        return true;
    };
    std::vector<std::string> unmatched;  // patterns that found nothing at all
    bool handed_found = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (std::find(found_entries.begin(), found_entries.end(), i) != found_entries.end()) {
            handed_found = true;
            if (auto why = TRY(found_capture_unfit(e))) unfit.push_back(skipped_capture_notice(e, *why));
            else out.emplace_back(e, true);
        } else if (has_wildcard(e)) {
            if (!TRY(add_matches(e))) unmatched.push_back(e);
        } else {
            out.emplace_back(e, false);
        }
    }
    // Only inputs that found nothing give way to the working directory's captures: captures
    // found and left out, or found by a caller's pattern, are no call to draw others.
    if (out.empty() && unfit.empty() && !handed_found)
        for (const char* p : kDefaultPatterns) TRY(add_matches(p));
    InputList list;
    // Said at once, also when nothing is left to run; a file two patterns match, once.
    for (auto& u : unfit) {
        if (std::find(list.skipped.begin(), list.skipped.end(), u) != list.skipped.end()) continue;
        if (announce) fmt::print(stderr, "⚠️  {}\n", utf8::visible(u));
        list.skipped.push_back(std::move(u));
    }
    if (out.empty() && !list.skipped.empty())
        return no_readable_captures_error(list.skipped.size()).with_notices(list.skipped);
    if (out.empty()) return no_inputs_error(unmatched);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [path, found] : out) {
        list.paths.push_back(std::move(path));
        list.found.push_back(found);
    }
    return list;
}

std::string found_entries_text(const std::vector<bool>& found) {
    std::string text;
    for (size_t i = 0; i < found.size(); ++i)
        if (found[i]) text += (text.empty() ? "" : ",") + std::to_string(i);
    return text;
}

std::vector<size_t> found_entries_told() {
    std::vector<size_t> positions;
    const char* told = std::getenv(kFoundInputsVariable);
    if (!told) return positions;
    std::string_view rest = told;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        size_t n = 0;
        if (std::from_chars(item.data(), item.data() + item.size(), n).ptr == item.data() + item.size() &&
            !item.empty())
            positions.push_back(n);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return positions;
}

std::vector<std::string> assign_output_names(const std::vector<std::string>& inputs) {
    std::vector<std::string> bases;
    for (const auto& i : inputs) bases.push_back(output_base_name(i));
    std::set<std::string> own(bases.begin(), bases.end());
    std::set<std::string> given;
    std::vector<std::string> names;
    for (const auto& b : bases) {
        std::string name = b;
        if (given.count(name)) {
            for (size_t n = 2;; ++n) {
                name = fmt::format("{}_{}", b, n);
                if (!given.count(name) && !own.count(name)) break;
            }
        }
        given.insert(name);
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace trellisan
