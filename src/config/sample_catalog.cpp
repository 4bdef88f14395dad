/*
 * Reads the samples directory's catalog.toml into a map from sample name to entry, lists the
 * sample directories, and splits a sample's tshark argument text into words, pointing bare
 * decryption file names into a base directory. sample_decode_args_for_fxt ties these together. It
 * takes the sample name from the file's parent directory and checks by canonical path that this
 * parent is that sample's directory under samples_dir. It then re-reads the catalogue on every
 * call and rebases the matching entry's arguments onto the parent. Every failure gives an empty
 * result, except in list_sample_dirs, which returns an Error.
 */
#include "config/sample_catalog.hpp"

#include "common/file_io.hpp"
#include "common/shell_words.hpp"
#include "common/utf8.hpp"
#include "config/toml_document.hpp"

#include "cli/paths.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

namespace trellisan {

namespace {

using file_io::join_path;

std::string os_cause(int err) { return file_io::os_error_cause(err); }

// realpath resolves links and relative parts into a PATH_MAX buffer; an empty path or any realpath
// failure, such as a missing file, gives nothing.
std::optional<std::string> canonical(const std::string& p) {
    char buf[PATH_MAX];
    if (p.empty() || !::realpath(p.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

// Reads one entry; nothing when a required key is missing or a value has the wrong type.
std::optional<SampleMeta> read_entry(const TomlDocument& doc, const toml::node& value) {
    const auto* table = value.as_table();
    if (!table) return std::nullopt;
    auto text = [&](const toml::node& n) -> std::optional<std::string> {
        // A string that big_integer recognises stands for an oversized integer literal, so it is
        // refused here rather than read as its placeholder text.
        if (!n.is_string() || doc.big_integer(n)) return std::nullopt;
        return n.as_string()->get();
    };
    SampleMeta meta;
    bool has_category = false, has_description = false;
    for (const auto& [k, v] : *table) {
        std::string_view name = k.str();
        if (name == "capture_file") {
            if (auto one = text(v)) {
                // capture_file may be one string or an array of strings; a single non-string
                // element rejects the whole entry.
                meta.capture_file = {*one};
            } else if (const auto* list = v.as_array()) {
                for (const auto& element : *list) {
                    auto t = text(element);
                    if (!t) return std::nullopt;
                    meta.capture_file.push_back(*t);
                }
            } else {
                return std::nullopt;
            }
            continue;
        }
        // category and description are staged in `required` and copied below; keys not listed here
        // are skipped.
        std::optional<std::string>* target = nullptr;
        std::optional<std::string> required;
        if (name == "category" || name == "description") target = &required;
        else if (name == "tshark_args") target = &meta.tshark_args;
        else if (name == "capture_url") target = &meta.capture_url;
        else if (name == "capture_note") target = &meta.capture_note;
        else continue;
        *target = text(v);
        // A known key with a non-string value rejects the whole entry, not just that key.
        if (!*target) return std::nullopt;
        if (name == "category") meta.category = *required, has_category = true;
        if (name == "description") meta.description = *required, has_description = true;
    }
    if (!has_category || !has_description) return std::nullopt;
    return meta;
}

std::optional<std::string> rebase_bare_file(std::string_view word, std::string_view prefix, const std::string& base) {
    // A word without the prefix gives nothing, so the caller tries its next rule; a word with a
    // directory part comes back unchanged and ends the chain.
    if (word.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view file = word.substr(prefix.size());
    // Only a bare file name lives in the sample's own directory; any directory part is
    // the author's choice and kept.
    if (file.find('/') != std::string_view::npos || file.find('\\') != std::string_view::npos)
        return std::string(word);
    std::string joined = utf8::to_valid(join_path(base, file));
    for (char& c : joined)
        if (c == '\\') c = '/';
    return fmt::format("{}{}", prefix, joined);
}

}  // namespace

std::unordered_map<std::string, SampleMeta> read_sample_catalog(const std::string& samples_dir) {
    auto text = file_io::read_file(join_path(samples_dir, "catalog.toml"));
    // An unreadable file or invalid UTF-8 gives the empty map, the same as a missing catalogue.
    if (!text.ok() || !utf8::is_valid(*text)) return {};
    auto doc = TomlDocument::parse(*text);
    if (!doc.ok()) return {};
    std::unordered_map<std::string, SampleMeta> catalog;
    for (const auto& [k, v] : doc->root()) {
        auto meta = read_entry(*doc, v);
        // One bad entry discards the whole catalogue, not just that sample.
        if (!meta) return {};
        catalog.emplace(std::string(k.str()), std::move(*meta));
    }
    return catalog;
}

Result<std::vector<std::string>> list_sample_dirs(const std::string& samples_dir) {
    DIR* dir = ::opendir(samples_dir.c_str());
    if (!dir) return Error("Failed to read trellisan examples directory", {os_cause(errno)});
    std::vector<std::string> out;
    for (;;) {
        // errno is cleared first because readdir returns null both at the end and on error, and
        // only errno tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            int err = errno;
            ::closedir(dir);
            if (err != 0) return Error("Failed to read directory entry", {os_cause(err)});
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = join_path(samples_dir, name);
        struct stat st {};
        // stat follows links, so a link to a directory counts; entries stat cannot read are
        // skipped silently.
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(std::move(path));
    }
    return out;
}

std::vector<std::string> sample_decode_args_for_fxt(const std::string& fxt, const std::string& samples_dir) {
    std::string_view p = fxt;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return {};  // no directory part: empty parent
    std::string parent(slash == 0 ? std::string_view("/") : p.substr(0, slash));
    // The sample name is the parent's last component.
    std::string_view trimmed = parent;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    auto name_start = trimmed.rfind('/');
    std::string_view name = name_start == std::string_view::npos ? trimmed : trimmed.substr(name_start + 1);
    if (name.empty() || name == "/" || name == "." || name == ".." || !utf8::is_valid(name)) return {};

    auto here = canonical(parent);
    auto sample_dir = canonical(join_path(samples_dir, name));
    // Canonical paths must match, so relative or linked spellings of the sample's directory pass,
    // while a same-named directory elsewhere is refused.
    if (!here || !sample_dir || *here != *sample_dir) return {};

    auto catalog = read_sample_catalog(samples_dir);
    auto it = catalog.find(std::string(name));
    if (it == catalog.end() || !it->second.tshark_args) return {};
    return rebase_decode_file_paths(*it->second.tshark_args, parent);
}

std::vector<std::string> rebase_decode_file_paths(std::string_view text, const std::string& base) {
    auto words = shell_words::split(text);
    if (!words) return {};
    for (auto& w : *words) {
        // The first rule that returns a value wins; protobuf search paths are tried before the two
        // decryption-file prefixes.
        if (auto r = resolve_protobuf_search_paths(w, base)) w = *r;
        else if (auto k = rebase_bare_file(w, "kerberos.file:", base)) w = *k;
        else if (auto t = rebase_bare_file(w, "tls.keylog_file:", base)) w = *t;
    }
    return std::move(*words);
}

}  // namespace trellisan
