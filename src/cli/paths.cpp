/*
 * Resolves the places and names the commands work with: the user configuration folder, installed
 * data folders searched in a fixed order from an environment variable down to system prefixes,
 * folder-safe slugs for session types and outcomes, and output base names stripped of capture
 * suffixes. It also sums input sizes, reading the gzip trailer of compressed captures, and copies
 * sample trees either overwriting or keeping what is already at the destination. Further helpers
 * find PDFs and plain or gzipped files, and rewrite a relative protobuf search path preference
 * into an absolute one. The helpers in the anonymous namespaces wrap POSIX stat, readdir, readlink
 * and open calls, and nothing here keeps state between calls.
 */
#include "cli/paths.hpp"
#include "cli/data_dirs.hpp"

#include "common/file_io.hpp"
#include "common/path_guard.hpp"
#include "common/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <set>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

namespace trellisan {

std::optional<std::string> user_config_dir() {
    const char* home = std::getenv("HOME");
    if (!home || !utf8::is_valid(home)) return std::nullopt;
    return file_io::join_path(file_io::join_path(home, ".config"), "trellisan");
}

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder; a path that cannot be
// stat'ed counts as no folder.
bool is_dir(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Like is_dir, this follows links, so a link to a regular file passes.
bool is_regular(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "/a/b" gives "/a", "/bin" gives "/" and a bare "x" gives "". Because parent_of("/") is "/"
// again, callers must stop climbing at "/" themselves.
std::string parent_of(const std::string& p) {
    auto slash = p.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

using file_io::join_path;

// The last component of a path when it is a normal name (not "", "." or "..").
std::optional<std::string_view> file_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes go first, so "caps/x.pcap/" yields "x.pcap"; a lone "/" keeps its slash,
    // its last component is empty and the result is nothing.
    auto slash = path.find_last_of('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return last;
}

std::optional<std::string> executable_path() {
    char buf[PATH_MAX];
    // readlink does not add a terminator, so the string is built from the returned length. A
    // failed or empty read gives nothing, and data_dir_candidates then skips every place relative
    // to the executable.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// `ok` only says whether the folder could be opened; the names come back in readdir order,
// unsorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& dir, bool& ok) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    ok = d != nullptr;
    if (!d) return names;
    while (auto* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    ::closedir(d);
    return names;
}

}  // namespace

std::string data_dir_variable(std::string_view name) {
    // Only ASCII letters are upper-cased: "samples" becomes "TRELLISAN_SAMPLES_DIR".
    return "TRELLISAN_" + utf8::ascii_upper(std::string(name)) + "_DIR";
}

// The order is also the search order of find_data_dir and data_dir_search_note. The environment
// variable counts only when it is set, valid UTF-8 and non-empty; then come the executable's
// folder and up to three folders above it, the bare name, and the fixed prefixes.
std::vector<std::string> data_dir_candidates(std::string_view name) {
    std::string n(name);
    std::vector<std::string> candidates;
    if (const char* v = std::getenv(data_dir_variable(name).c_str()); v && utf8::is_valid(v) && *v)
        candidates.push_back(v);
    if (auto exe = executable_path()) {
        std::string d = parent_of(*exe);
        if (!d.empty()) {
            candidates.push_back(join_path(d, n));
            // Each higher level is added only while the level below is not "/". For an executable
            // in /usr/local/bin, d, p and g are "/usr/local/bin", "/usr/local" and "/usr", and the
            // last candidate is joined to "/".
            if (d != "/") {
                std::string p = parent_of(d);
                candidates.push_back(join_path(p, n));
                candidates.push_back(join_path(join_path(p, "share/trellisan"), n));
                if (p != "/") {
                    std::string g = parent_of(p);
                    candidates.push_back(join_path(g, n));
                    if (g != "/") candidates.push_back(join_path(parent_of(g), n));
                }
            }
        }
    }
    // A bare name resolves against the working directory at the moment is_dir checks it.
    candidates.push_back(n);
    for (const char* prefix : {"/opt/homebrew/share/trellisan", "/usr/local/share/trellisan", "/usr/share/trellisan"})
        candidates.push_back(join_path(prefix, n));
    return candidates;
}

// The first existing folder wins. When none exists, the bare name is returned anyway, so a missing
// folder only shows up when the caller uses it.
std::string find_data_dir(std::string_view name) {
    for (const auto& c : data_dir_candidates(name))
        if (is_dir(c)) return c;
    return std::string(name);
}

std::string data_dir_search_note(std::string_view name, std::string_view what) {
    std::string looked;
    // The list stops at the first existing folder, so the note names exactly the places
    // find_data_dir tried. Paths pass through to_valid so that they print.
    for (const auto& c : data_dir_candidates(name)) {
        looked += (looked.empty() ? "" : ", ") + utf8::to_valid(c);
        if (is_dir(c)) break;
    }
    return fmt::format("looked in {}; set {} to the folder that holds {}", looked, data_dir_variable(name), what);
}

std::string output_base_name(std::string_view path) {
    auto name_opt = file_name(path);
    if (!name_opt || !utf8::is_valid(*name_opt)) return "output";
    std::string_view name = *name_opt;
    // ".gz" is removed first, then at most one capture suffix, compared case-sensitively:
    // "call.pcapng.gz" gives "call", "x.gz" gives "x", "CALL.PCAP" stays whole, and ".pcap" leaves
    // "", which becomes "output".
    if (name.size() >= 3 && ends_with(name, ".gz")) name.remove_suffix(3);
    if (name.size() >= 7 && ends_with(name, ".pcapng")) name.remove_suffix(7);
    else if (name.size() >= 5 && ends_with(name, ".pcap")) name.remove_suffix(5);
    else if (name.size() >= 5 && ends_with(name, ".pdml")) name.remove_suffix(5);
    else if (name.size() >= 4 && ends_with(name, ".cap")) name.remove_suffix(4);
    return folder_name_or(name, "output");
}

std::string folder_name_or(std::string_view name, std::string_view fallback) {
    // These would name the folder itself or its parent, not a folder inside it.
    if (name.empty() || name == "." || name == "..") return std::string(fallback);
    return std::string(name);
}

// slugify turns "." into "_", so a slug can never be "." or ".."; only an empty type falls back,
// to "implicit", just as an empty outcome falls back to "incomplete".
std::string type_slug(std::string_view type) { return folder_name_or(slugify(type), "implicit"); }

std::string outcome_slug(std::string_view outcome) { return folder_name_or(slugify(outcome), "incomplete"); }

std::map<std::string, std::string> session_type_slugs(const std::vector<std::string>& type_names) {
    // The set drops duplicate names and orders them by bytes, which fixes who gets the plain slug.
    // "A B" and "A/B" both slug to "A_B"; space sorts before "/", so "A B" gets "A_B" and "A/B"
    // gets "A_B~2".
    std::set<std::string> names(type_names.begin(), type_names.end());
    std::map<std::string, std::string> out;
    std::map<std::string, int> used;  // slug -> how many types claimed it
    for (const auto& name : names) {
        std::string slug = type_slug(name);
        int n = ++used[slug];
        out[name] = n == 1 ? slug : fmt::format("{}~{}", slug, n);
    }
    return out;
}

Result<std::string> session_output_folder(const std::string& output_dir, std::string_view type,
                                          std::string_view outcome) {
    std::string folder = join_path(join_path(output_dir, type_slug(type)), outcome_slug(outcome));
    // A failed containment check is returned in place of the folder.
    TRY(path_guard::check_inside(output_dir, folder, "write"));
    return folder;
}

Status check_output_path(const std::string& output_dir, const std::string& path) {
    return path_guard::check_inside(output_dir, path, "write");
}

// Each step decodes one code point. A kept character is copied as its original bytes, so non-ASCII
// letters stay UTF-8, while a rejected code point becomes a single "_" whatever its byte length:
// "SIP/2.0" becomes "SIP_2_0".
std::string slugify(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        char32_t cp = utf8::decode(text, i);
        bool keep = cp == '-' || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) ||
                    u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER ||
                    u_charType(static_cast<UChar32>(cp)) == U_LETTER_NUMBER ||
                    u_charType(static_cast<UChar32>(cp)) == U_OTHER_NUMBER;
        if (keep) out.append(text.substr(start, i - start));
        else out.push_back('_');
    }
    return out;
}

// There is always at least one piece: "" gives {""}, ".x" gives {"", "x"} and "a..b" gives {"a",
// "", "b"}.
std::vector<std::string> split_dotted(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        out.emplace_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// n = 2 gives "../../"; n = 0 gives "".
std::string parent_prefix(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += "../";
    return out;
}

namespace {
// The uncompressed size a gzip capture claims, or nothing when it cannot be read.
std::optional<uint64_t> gzip_size(const std::string& path) {
    struct stat st {};
    auto opened = file_io::open_regular(path, st);
    if (!opened) return std::nullopt;
    int fd = *opened;
    unsigned char magic[2];
    std::optional<uint64_t> result;
    // 1F 8B is the gzip magic, and 18 bytes is the smallest file that holds the 10-byte header and
    // the 8-byte trailer. Anything else leaves the result empty, and the caller then counts the
    // size on disk.
    if (::read(fd, magic, 2) == 2 && magic[0] == 0x1F && magic[1] == 0x8B && st.st_size >= 18) {
        unsigned char tail[4];
        if (::pread(fd, tail, 4, st.st_size - 4) == 4) {
            // The last four bytes are the little-endian ISIZE. The top byte is widened to 64 bits
            // before the 24-bit shift so that it cannot overflow int.
            uint64_t isize = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<uint64_t>(tail[3]) << 24);
            const auto length = static_cast<uint64_t>(st.st_size);
            // Deflate expands at most 1032-fold: a larger trailer is not a size at all (a cut
            // or damaged file ends in compressed data), so the capture counts that much at most.
            constexpr uint64_t kMaxDeflateRatio = 1032;
            // A 20-byte file claiming 100 MB is capped at 20 × 1032 = 20640 bytes.
            isize = std::min(isize, length * kMaxDeflateRatio);
            // The trailer holds the size modulo 2^32; a file longer than that number has
            // wrapped, and its own length is the better lower bound.
            result = std::max(isize, length);
        }
    }
    ::close(fd);
    return result;
}
}  // namespace

// Unreadable paths count 0. Only ".pcap.gz" and ".pcapng.gz", in any ASCII case, are measured
// through the trailer; any other ".gz" counts its compressed size.
uint64_t total_input_size(const std::vector<std::string>& paths) {
    uint64_t total = 0;
    for (const auto& p : paths) {
        std::string l = utf8::ascii_lower(p);
        std::optional<uint64_t> size;
        if (ends_with(l, ".pcap.gz") || ends_with(l, ".pcapng.gz")) size = gzip_size(p);
        if (!size) {
            struct stat st {};
            size = ::stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        }
        // Adding 10 to UINT64_MAX - 5 stays at UINT64_MAX instead of wrapping.
        total = total > UINT64_MAX - *size ? UINT64_MAX : total + *size;
    }
    return total;
}

namespace {
// The OS text for `err` is attached as the cause, after the caller's message.
Error fs_error(std::string message, int err) {
    return Error(std::move(message)).with_cause(file_io::os_error_cause(err));
}

// With `keep`, an entry already at `to` is left alone and `kept` set.
Status copy_file(const std::string& from, const std::string& to, bool keep, bool& kept) {
    struct stat st {};
    auto opened = file_io::open_regular(from, st);
    if (!opened)
        return Error(fmt::format("Failed to copy file from {} to {}", from, to)).with_cause(opened.error().message());
    int in = *opened;
    // O_EXCL together with O_CREAT makes open fail with EEXIST when anything is already at `to`, a
    // dangling link included, so keep mode never touches it; otherwise O_TRUNC overwrites.
    const int how = keep ? O_EXCL : O_TRUNC;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | how | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        int err = errno;
        ::close(in);
        // The source descriptor is already closed here, so returning early leaks nothing.
        if (keep && err == EEXIST) {
            kept = true;
            return {};
        }
        return fs_error(fmt::format("Failed to copy file from {} to {}", from, to), err);
    }
    char buf[65536];
    int err = 0;
    while (true) {
        ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) { err = errno; break; }
        if (r == 0) break;
        ssize_t off = 0;
        // write may take only part of the buffer, so it is called again from `off` until the whole
        // read chunk is written; EINTR retries the same call.
        while (off < r) {
            ssize_t w = ::write(out, buf + off, static_cast<size_t>(r - off));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) { err = errno; break; }
            off += w;
        }
        if (err) break;
    }
    ::fchmod(out, st.st_mode & 07777);
    ::close(in);
    // A close failure is reported only when no earlier error was recorded, so the first error
    // wins.
    if (::close(out) != 0 && !err) err = errno;
    if (err) return fs_error(fmt::format("Failed to copy file from {} to {}", from, to), err);
    return {};
}
}  // namespace

namespace {
// `kept`, when given, collects the entries already at the destination (paths below it,
// after `below`), which are then never replaced.
Status copy_tree(const std::string& source, const std::string& destination, const std::string& below,
                 std::vector<std::string>* kept) {
    if (!is_dir(source)) return Error(fmt::format("Source is not a directory: {}", source));
    struct stat dst {};
    // Ancestors are created only when the destination is missing. For "/x/y", the search starts
    // after the leading "/" and creates "/x", then "/x/y"; EEXIST is accepted for parts that are
    // already there.
    if (::stat(destination.c_str(), &dst) != 0) {
        // Create every missing ancestor.
        std::string partial;
        size_t pos = 0;
        while (pos != std::string::npos) {
            pos = destination.find('/', pos + 1);
            partial = destination.substr(0, pos);
            if (!partial.empty() && ::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
                return fs_error("Failed to create destination directory", errno);
        }
    }
    DIR* d = ::opendir(source.c_str());
    if (!d) return fs_error(fmt::format("Failed to read source directory: {}", source), errno);
    std::vector<std::string> names;
    // errno is cleared before each readdir, so a non-zero value after the loop means a read error
    // rather than a leftover.
    errno = 0;
    while (auto* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
        errno = 0;
    }
    int read_err = errno;
    ::closedir(d);
    if (read_err) return fs_error("Failed to read directory entry", read_err);
    // The names are collected and the handle closed before the loop, so recursion never holds a
    // parent's directory handle open.
    for (const auto& n : names) {
        std::string s = join_path(source, n), t = join_path(destination, n);
        // At the top level rel is just the name; one level down, "a" and "b" give "a/b". These are
        // the paths added to `kept`.
        const std::string rel = below.empty() ? n : below + "/" + n;
        struct stat lst {};
        if (::lstat(s.c_str(), &lst) != 0) return fs_error("Failed to read directory entry", errno);
        if (S_ISLNK(lst.st_mode)) {
            // Links are recreated, never followed: a link may point anywhere, even back up.
            std::string target(static_cast<size_t>(lst.st_size > 0 ? lst.st_size : PATH_MAX), '\0');
            ssize_t len = ::readlink(s.c_str(), target.data(), target.size());
            if (len < 0) return fs_error(fmt::format("Failed to copy file from {} to {}", s, t), errno);
            target.resize(static_cast<size_t>(len));
            // Overwrite mode removes whatever is at `t` so that symlink can create the link; keep
            // mode leaves it, and EEXIST then records the entry as kept.
            if (!kept) ::unlink(t.c_str());
            if (::symlink(target.c_str(), t.c_str()) != 0) {
                if (kept && errno == EEXIST) {
                    kept->push_back(rel);
                    continue;
                }
                return fs_error(fmt::format("Failed to copy file from {} to {}", s, t), errno);
            }
            continue;
        }
        if (S_ISDIR(lst.st_mode)) {
            // These rendered output folders are skipped at every depth and in both modes.
            if (n == "output" || n == "output_test" || n == "output_explore" || n == "output_sessions") continue;
            // An existing folder takes the sample's files it lacks; anything else stays as it is.
            struct stat existing {};
            // lstat does not follow links, so a file or link at `t` where the sample has a folder
            // is recorded and the whole source subtree is skipped, while an existing folder is
            // merged by recursion.
            if (kept && ::lstat(t.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode)) {
                kept->push_back(rel);
                continue;
            }
            TRY(copy_tree(s, t, rel, kept));
            continue;
        }
        bool was_there = false;
        // was_there can only be set in keep mode, which is when `kept` is non-null.
        TRY(copy_file(s, t, kept != nullptr, was_there));
        if (was_there) kept->push_back(rel);
    }
    return {};
}
}  // namespace

Status copy_dir_recursive(const std::string& source, const std::string& destination) {
    return copy_tree(source, destination, "", nullptr);
}

Status copy_dir_keeping_existing(const std::string& source, const std::string& destination,
                                 std::vector<std::string>& kept) {
    // `kept` is only appended to, never cleared, and its paths are relative to `destination`, such
    // as "docs/readme.txt".
    return copy_tree(source, destination, "", &kept);
}

// A name counts when its extension after the last dot is "pdf" in any ASCII case and the name does
// not start with that dot. Among the regular files found, the byte-wise smallest wins: "B.PDF"
// beats "a.pdf".
std::optional<std::string> first_pdf_in_dir(const std::string& dir) {
    bool ok;
    auto names = list_dir(dir, ok);
    if (!ok) return std::nullopt;
    std::vector<std::string> pdfs;
    for (const auto& n : names) {
        auto dot = n.find_last_of('.');
        if (dot == std::string::npos || dot == 0) continue;
        if (!utf8::iequals_ascii(std::string_view(n).substr(dot + 1), "pdf")) continue;
        std::string p = join_path(dir, n);
        if (is_regular(p)) pdfs.push_back(n);
    }
    if (pdfs.empty()) return std::nullopt;
    std::sort(pdfs.begin(), pdfs.end());
    return utf8::to_valid(join_path(dir, pdfs.front()));
}

// Immediate subfolders are searched in byte order before the folder itself, and only one level
// deep, so "x/sub/a.pdf" wins over "x/a.pdf".
std::optional<std::string> find_first_pdf(const std::string& dir) {
    bool ok;
    auto names = list_dir(dir, ok);
    if (!ok) return first_pdf_in_dir(dir);
    std::vector<std::string> subdirs;
    for (const auto& n : names)
        if (is_dir(join_path(dir, n))) subdirs.push_back(n);
    std::sort(subdirs.begin(), subdirs.end());
    for (const auto& s : subdirs)
        if (auto p = first_pdf_in_dir(join_path(dir, s))) return p;
    return first_pdf_in_dir(dir);
}

// A plain file is preferred over its ".gz" form.
std::optional<std::string> find_file_or_gz(const std::string& dir, std::string_view name) {
    std::string p = join_path(dir, name);
    if (is_regular(p)) return utf8::to_valid(p);
    std::string gz = p + ".gz";
    if (is_regular(gz)) return utf8::to_valid(gz);
    return std::nullopt;
}

// With base_dir "/w", `uat:protobuf_search_paths:"./protos","TRUE"` becomes
// `uat:protobuf_search_paths:"/w/protos","TRUE"`. The tail starts at the closing quote, so
// everything after the value is kept as it is.
std::optional<std::string> resolve_protobuf_search_paths(std::string_view arg, const std::string& base_dir) {
    constexpr std::string_view prefix = "uat:protobuf_search_paths:\"";
    if (arg.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = arg.substr(prefix.size());
    auto close = rest.find('"');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view value = rest.substr(0, close);
    std::string_view tail = rest.substr(close);
    std::string resolved;
    if (!value.empty() && value[0] == '/') {
        resolved = std::string(value);
    } else {
        std::string_view v = value;
        while (v.substr(0, 2) == "./") v.remove_prefix(2);
        resolved = (v.empty() || v == ".") ? base_dir : join_path(base_dir, v);
    }
    // A relative or empty result, from a relative base_dir, is made absolute against the working
    // directory; if getcwd fails it stays relative.
    if (resolved.empty() || resolved[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd)) resolved = join_path(cwd, resolved);
    }
    resolved = utf8::to_valid(resolved);
    // Backslashes in the whole resolved path, base_dir included, become slashes.
    std::replace(resolved.begin(), resolved.end(), '\\', '/');
    // A value that was already absolute and came out unchanged, such as "/p", yields nothing, so
    // the caller keeps the original argument.
    if (resolved == value) return std::nullopt;
    return std::string(prefix) + resolved + std::string(tail);
}

}  // namespace trellisan
