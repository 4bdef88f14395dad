/*
 * Serves files under one root folder for GET and HEAD, and sends misses to a fallback handler.
 * handle decodes the target and opens it through open_below_root, which uses a kernel-confined
 * openat2 with a realpath-based open_inside as the slow path. It then turns folders into redirects
 * or index pages, prefers a .gz twin when the client accepts gzip, and applies the conditional and
 * Range headers before handing the open descriptor to the response body. prefix_inside decides
 * whether a miss may reach the fallback or ends as a 404. The root and its descriptor are set at
 * construction and only read afterwards.
 */
#include "serve/static_service.hpp"

#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "serve/content_type.hpp"
#include "serve/http_date.hpp"
#include "serve/on_demand.hpp"
#include "serve/range_header.hpp"
#include "serve/url_decoding.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <fmt/format.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace trellisan::serve {

namespace {

// realpath allocates its result with malloc, and the unique_ptr frees it. On failure errno is
// saved in err so the caller can tell a miss from a fault.
std::optional<std::string> canonical_path(const std::string& path, int& err) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        err = errno;
        return std::nullopt;
    }
    err = 0;
    return std::string(resolved.get());
}

// These errors mean the path cannot name an existing file (including a link loop or an overlong
// name), so they count as a miss rather than a server failure.
bool is_missing_error(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG; }

// Only the first "q=" (or, failing that, "Q=") is read. Example: "q=0.000" and "Q=0" are zero,
// while "q=0.5" and "q=1" are not.
bool is_zero_q(std::string_view params) {
    // params: everything after the first ";" of one entry
    size_t q = params.find("q=");
    if (q == std::string_view::npos) q = params.find("Q=");
    if (q == std::string_view::npos) return false;
    std::string_view v = utf8::trim(params.substr(q + 2));
    size_t end = v.find_first_of(";, ");
    v = v.substr(0, end);
    if (v.empty() || v[0] != '0') return false;
    for (char c : v.substr(1))
        if (c != '.' && c != '0') return false;
    return true;
}

}  // namespace

// The first entry named gzip (in any letter case) decides. Example: "br, gzip;q=0" is false and
// "gzip;q=0.8" is true; "*" alone is false, since only the name gzip counts.
bool accepts_gzip(std::string_view accept_encoding) {
    size_t pos = 0;
    // pos may run one past the end so that a trailing empty entry is still visited. An empty
    // header gives one empty entry and so false.
    while (pos <= accept_encoding.size()) {
        size_t comma = accept_encoding.find(',', pos);
        if (comma == std::string_view::npos) comma = accept_encoding.size();
        std::string_view entry = accept_encoding.substr(pos, comma - pos);
        pos = comma + 1;
        size_t semi = entry.find(';');
        std::string_view name = utf8::trim(entry.substr(0, semi));
        if (!utf8::iequals_ascii(name, "gzip")) continue;
        return semi == std::string_view::npos || !is_zero_q(entry.substr(semi + 1));
    }
    return false;
}

// Owns a descriptor and its stat. release passes the descriptor on, to the response body or
// another Opened, so the destructor does not close it.
struct StaticService::Opened {
    int fd = -1;
    struct stat st {};
    Opened() = default;
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    ~Opened() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

StaticService::StaticService(std::string served_root, Handler fallback)
    : root_(std::move(served_root)), fallback_(std::move(fallback)) {
    int err = 0;
    // An empty root means the working folder. If the root cannot be resolved, the text as given
    // stands in as the canonical root.
    canonical_root_ = canonical_path(root_.empty() ? "." : root_, err).value_or(root_);
    // O_PATH opens the folder only as an anchor for openat2. If this fails, root_fd_ stays -1 and
    // every lookup takes the slow path.
    root_fd_ = ::open(canonical_root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

StaticService::~StaticService() {
    if (root_fd_ >= 0) ::close(root_fd_);
}

// One system call in the common case: the kernel resolves the path and refuses any step
// that leaves the root. Absolute links and escapes it refuses are judged again the slow
// way, since an absolute link may well point inside the root.
StaticService::Lookup StaticService::open_below_root(const std::string& rel, Opened& out) const {
    out.reset();
    if (root_fd_ >= 0) {
        open_how how{};
        how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        // RESOLVE_BENEATH makes the kernel refuse any resolution that leaves root_fd_, whether
        // through ".." or a link. RESOLVE_NO_MAGICLINKS also refuses links of the /proc kind. An
        // empty rel opens the root itself.
        long fd = ::syscall(SYS_openat2, root_fd_, rel.empty() ? "." : rel.c_str(), &how, sizeof how);
        if (fd >= 0) {
            out.fd = static_cast<int>(fd);
            return ::fstat(out.fd, &out.st) == 0 ? Lookup::Found : Lookup::Failed;
        }
        int err = errno;
        if (is_missing_error(err)) return Lookup::Missing;
        // EXDEV (a refused escape), ENOSYS (no openat2), EPERM and EAGAIN fall through to the
        // realpath check. Any other error is a failure.
        if (err != EXDEV && err != ENOSYS && err != EPERM && err != EAGAIN) return Lookup::Failed;
    }
    return open_inside(rel.empty() ? root_ : file_io::join_path(root_.empty() ? "." : root_, rel), out);
}

// A plain string comparison with a "/" boundary: root /srv/a admits /srv/a/x but not /srv/ab, and
// a root of "/" admits everything.
bool StaticService::inside_root(const std::string& canonical) const {
    if (canonical == canonical_root_) return true;
    if (canonical_root_ == "/") return true;
    return canonical.size() > canonical_root_.size() && canonical.compare(0, canonical_root_.size(), canonical_root_) == 0 &&
           canonical[canonical_root_.size()] == '/';
}

// The file must resolve to a place below the root: links are followed, but not out of it.
StaticService::Lookup StaticService::open_inside(const std::string& path, Opened& out) const {
    int err = 0;
    auto canonical = canonical_path(path, err);
    if (!canonical) return is_missing_error(err) ? Lookup::Missing : Lookup::Failed;
    if (!inside_root(*canonical)) return Lookup::Outside;
    // Opens the resolved path, so the name that was checked is the name opened.
    int fd = ::open(canonical->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return is_missing_error(errno) ? Lookup::Missing : Lookup::Failed;
    out.fd = fd;
    // O_NONBLOCK only keeps open() from hanging on a FIFO; regular files ignore it.
    if (::fstat(fd, &out.st) != 0) return Lookup::Failed;
    return Lookup::Found;
}

// For a target that does not exist: the longest part of it that does must still lie below the root.
bool StaticService::prefix_inside(const std::string& path) const {
    std::string p = path;
    while (true) {
        int err = 0;
        if (auto canonical = canonical_path(p.empty() ? "." : p, err)) return inside_root(*canonical);
        size_t slash = p.find_last_of('/');
        if (slash == std::string::npos) {
            if (p.empty() || p == ".") return false;
            p = ".";
            continue;
        }
        if (slash == 0) return inside_root("/");
        p.resize(slash);
    }
}

void StaticService::handle(const Request& req, Reply reply) const {
    if (!is_get_or_head(req)) return reply(method_not_allowed());
    auto [raw_path, query] = split_target(std::string_view(req.target().data(), req.target().size()));
    // A target that does not decode to a relative path is a 404 without touching the disk.
    auto rel = relative_file_path(raw_path);
    if (!rel) return reply(empty_response(http::status::not_found));

    // A trailing slash asks for a folder; an empty path stands for the root.
    bool wants_folder = raw_path.empty() || raw_path.back() == '/';

    // The target itself: a folder is redirected or stands for its index page.
    Opened opened;
    Lookup found = open_below_root(*rel, opened);
    std::string file = *rel;
    if (found == Lookup::Outside) return reply(empty_response(http::status::not_found));
    // A folder asked for without its slash is redirected with the query kept: "/docs?x=1" goes to
    // "/docs/?x=1".
    if (found == Lookup::Found && S_ISDIR(opened.st.st_mode)) {
        if (!wants_folder) {
            Response res = empty_response(http::status::temporary_redirect);
            // One leading "/" only: "//host/dir" in a location would send the browser to another site.
            std::string_view path = raw_path;
            while (path.size() > 1 && path[0] == '/' && path[1] == '/') path.remove_prefix(1);
            std::string location(path);
            location += '/';
            if (!query.empty()) location += fmt::format("?{}", query);
            res.set(http::field::location, location);
            return reply(std::move(res));
        }
        // A folder with its slash is served through its index.html, which is opened below.
        file = rel->empty() ? "index.html" : *rel + "/index.html";
        found = Lookup::Missing;
    } else if (found == Lookup::Found && wants_folder && !rel->empty()) {
        // "a.pdf/" names no file; treated like any other miss.
        file = *rel + "/";
        found = Lookup::Missing;
    }
    // Only regular files are served. Folders, FIFOs, devices and other kinds count as missing, so
    // they take the miss path.
    if (found == Lookup::Found && !S_ISREG(opened.st.st_mode)) found = Lookup::Missing;
    // Remembers whether the plain file opened, so it is not opened a second time below.
    bool plain_open = found == Lookup::Found;

    bool gzip = false;
    // For "a.html" the twin is "a.html.gz", and for a folder it is the twin of its index page. A
    // twin that escapes the root ends the request with a 404 even if the plain file exists. The
    // content type is still taken from the plain name.
    if (accepts_gzip(ssv(req[http::field::accept_encoding]))) {
        Opened twin;
        Lookup z = open_below_root(file + ".gz", twin);
        if (z == Lookup::Outside) return reply(empty_response(http::status::not_found));
        if (z == Lookup::Found && S_ISREG(twin.st.st_mode)) {
            opened.reset();
            opened.fd = twin.release();
            opened.st = twin.st;
            gzip = true;
            found = Lookup::Found;
        }
    }
    // Opens the target only when neither the first lookup nor the twin did, as for an index page.
    if (!gzip && !plain_open) {
        found = open_below_root(file, opened);
        if (found == Lookup::Found && !S_ISREG(opened.st.st_mode)) found = Lookup::Missing;
    }
    switch (found) {
        case Lookup::Found: break;
        case Lookup::Outside: return reply(empty_response(http::status::not_found));
        case Lookup::Failed: return reply(empty_response(http::status::internal_server_error));
        // A miss whose deepest existing ancestor lies outside the root is a 404. Any other miss
        // goes to the fallback.
        case Lookup::Missing:
            if (!prefix_inside(file.empty() ? root_ : file_io::join_path(root_.empty() ? "." : root_, file)))
                return reply(empty_response(http::status::not_found));
            return fallback_(req, std::move(reply));
    }

    // Size and time come from whichever file was opened, so with gzip the length, the validators
    // and any Range all refer to the compressed bytes.
    const uint64_t size = static_cast<uint64_t>(opened.st.st_size);
    const std::time_t mtime = opened.st.st_mtim.tv_sec;
    std::string last_modified = format_http_date(mtime);

    auto with_headers = [&](Response& res) {
        res.set(http::field::content_type, bsv(content_type_for(file)));
        res.set(http::field::last_modified, last_modified);
        res.set(http::field::accept_ranges, "bytes");
        if (gzip) res.set(http::field::content_encoding, "gzip");
    };

    // If-Unmodified-Since gives 412 when the file is newer. An unparsable date is ignored.
    auto unmodified_since = req.find(http::field::if_unmodified_since);
    if (unmodified_since != req.end()) {
        auto t = parse_http_date(std::string_view(unmodified_since->value().data(), unmodified_since->value().size()));
        if (t && mtime > *t) return reply(empty_response(http::status::precondition_failed));
    }
    // If-Modified-Since gives 304 when the whole-second mtime is not later than the date, and the
    // 304 carries only Last-Modified. It is checked after If-Unmodified-Since.
    auto modified_since = req.find(http::field::if_modified_since);
    if (modified_since != req.end()) {
        auto t = parse_http_date(std::string_view(modified_since->value().data(), modified_since->value().size()));
        if (t && mtime <= *t) {
            Response res{http::status::not_modified, 11};
            res.set(http::field::last_modified, last_modified);
            return reply(std::move(res));
        }
    }

    uint64_t offset = 0, length = size;
    // The 11 is the HTTP version, 1.1.
    Response res{http::status::ok, 11};
    auto range_field = req.find(http::field::range);
    if (range_field != req.end()) {
        RangeRequest range = parse_range(std::string_view(range_field->value().data(), range_field->value().size()), size);
        switch (range.kind) {
            case RangeKind::Ignore: break;
            case RangeKind::Multiple:
                return reply(text_response(http::status::range_not_satisfiable, "text/plain; charset=utf-8",
                                           "Cannot serve multipart range requests"));
            case RangeKind::Unsatisfiable: {
                Response bad = empty_response(http::status::range_not_satisfiable);
                bad.set(http::field::content_range, fmt::format("bytes */{}", size));
                return reply(std::move(bad));
            }
            // Example: offset 100 and length 100 of a 1000-byte file give "bytes 100-199/1000"
            // with status 206.
            case RangeKind::Single:
                offset = range.range.first;
                length = range.range.length;
                res.result(http::status::partial_content);
                res.set(http::field::content_range,
                        fmt::format("bytes {}-{}/{}", offset, offset + length - 1, size));
                break;
        }
    }
    with_headers(res);
    res.content_length(length);
    // HEAD gets the headers with the real length but no body, and a zero-length GET sends no body.
    // Otherwise the descriptor passes to the body, which owns it from then on.
    if (req.method() == http::verb::get && length > 0) res.body().set_file(opened.release(), offset, length);
    reply(std::move(res));
}

// The service is shared by every copy of the returned handler and lives as long as any of them.
Handler build_static_service(std::string served_root, BlockingPool& blocking) {
    auto service = std::make_shared<StaticService>(served_root, serve_pdf_on_demand(served_root, blocking));
    return [service](const Request& req, Reply reply) { service->handle(req, std::move(reply)); };
}

}  // namespace trellisan::serve
