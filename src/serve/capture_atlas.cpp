#include "serve/capture_atlas.hpp"

#include "backend/page_kit.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "flow/apply_remarks.hpp"
#include "flow/json_tree.hpp"
#include "serve/lazy_render.hpp"
#include "serve/visited_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace trellisan::serve {

namespace {

namespace jt = json_tree;

// Real manifests nest three levels; deeper text is refused before the recursive parser sees it.
constexpr int kManifestNestingLimit = 32;
// Threads that walk one served tree together.
constexpr unsigned kScanThreads = 4;

// A folder listing read straight from the kernel: the walk opens every capture folder on
// each request, and a DIR stream costs two more system calls per folder than the listing.
class Listing {
public:
    explicit Listing(int fd) : fd_(fd) {}
    ~Listing() {
        if (fd_ >= 0) ::close(fd_);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The next item, or null at the end or on a failing read.
    const dirent64* next() {
        if (pos_ >= len_) {
            ssize_t n;
            do n = ::getdents64(fd_, buf_, sizeof buf_);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return nullptr;
            len_ = static_cast<size_t>(n);
            pos_ = 0;
        }
        auto* item = reinterpret_cast<const dirent64*>(buf_ + pos_);
        pos_ += item->d_reclen;
        return item;
    }
    bool rewind() {
        pos_ = len_ = 0;
        return ::lseek(fd_, 0, SEEK_SET) == 0;
    }

private:
    int fd_;
    size_t pos_ = 0, len_ = 0;
    alignas(dirent64) char buf_[8192];
};

int open_folder(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC); }

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Follows links, as a status query on the name would.
bool is_regular_at(int dir_fd, const char* name) {
    struct stat st{};
    return ::fstatat(dir_fd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

// A listing item counts as a file only when it is one itself: links do not.
bool listed_regular_file(int dir_fd, const dirent64* item) {
    if (item->d_type == DT_REG) return true;
    if (item->d_type != DT_UNKNOWN) return false;
    struct stat st{};
    return ::fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool is_link(int dir_fd, const dirent64* item) {
    if (item->d_type == DT_LNK) return true;
    if (item->d_type != DT_UNKNOWN) return false;
    struct stat st{};
    return ::fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::string> real_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// Whether the folder opened as `fd` (reached through a link at `path`) is the root or lies
// below it. The opened folder itself is checked, so a link swapped after the check cannot
// lead the walk outside.
bool link_stays_inside(const std::string& root, int fd, const std::string& path) {
    auto root_real = real_path(root);
    auto target = real_path("/proc/self/fd/" + std::to_string(fd));
    if (!target && ::access("/proc/self/fd", F_OK) != 0) target = real_path(path);
    if (!root_real || !target) return false;
    if (*target == *root_real) return true;
    if (*root_real == "/") return true;
    return target->size() > root_real->size() && target->compare(0, root_real->size(), *root_real) == 0 &&
           (*target)[root_real->size()] == '/';
}

// The folder's path below the root with "/" separators: empty for the root itself, none
// when the folder is not below it.
std::optional<std::string> relative_below(const std::string& root, const std::string& folder) {
    namespace fs = std::filesystem;
    try {
        fs::path rel = fs::path(folder).lexically_normal().lexically_relative(fs::path(root).lexically_normal());
        if (rel.empty()) return std::nullopt;
        if (rel == ".") return std::string();
        auto first = rel.begin();
        if (first != rel.end() && *first == "..") return std::nullopt;
        std::string text = rel.generic_string();
        while (!text.empty() && text.back() == '/') text.pop_back();
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Result<uint64_t> as_u64(const jt::Node& n) {
    if (n.kind == jt::Node::Kind::Unsigned) return n.unsigned_;
    return jt::invalid_type(n, "u64");
}

bool nesting_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kManifestNestingLimit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

Result<SessionTreeBucket> read_bucket(const jt::Node& node) {
    SessionTreeBucket b;
    if (node.kind == jt::Node::Kind::Array) {
        if (node.items.size() < 3 || node.items.size() > 4) return Error("invalid length");
        b.type = TRY(jt::as_string(node.items[0]));
        b.result = TRY(jt::as_string(node.items[1]));
        b.count = TRY(as_u64(node.items[2]));
        if (node.items.size() == 4) b.slug = TRY(jt::opt_string(&node.items[3]));
        return b;
    }
    auto seen = TRY(jt::read_record(node, {"type", "result", "count", "slug"}, "struct SessionTreeBucket",
                                    [&](size_t i, const jt::Node& v) -> Status {
                                        switch (i) {
                                            case 0: b.type = TRY(jt::as_string(v)); break;
                                            case 1: b.result = TRY(jt::as_string(v)); break;
                                            case 2: b.count = TRY(as_u64(v)); break;
                                            default: b.slug = TRY(jt::opt_string(&v)); break;
                                        }
                                        return {};
                                    }));
    if (!seen[0] || !seen[1] || !seen[2]) return Error("missing bucket field");
    return b;
}

Result<std::vector<SessionTreeBucket>> read_buckets(const jt::Node& node) {
    if (node.kind != jt::Node::Kind::Array) return jt::invalid_type(node, "a sequence");
    std::vector<SessionTreeBucket> out;
    out.reserve(node.items.size());
    for (const auto& item : node.items) out.push_back(TRY(read_bucket(item)));
    return out;
}

Result<SessionTreeManifest> read_manifest(const jt::Node& node) {
    SessionTreeManifest m;
    if (node.kind == jt::Node::Kind::Array) {
        if (node.items.size() != 4) return Error("invalid length");
        m.schema = TRY(jt::as_u32(node.items[0]));
        m.input_file = TRY(jt::opt_string(&node.items[1]));
        m.total = TRY(as_u64(node.items[2]));
        m.buckets = TRY(read_buckets(node.items[3]));
        return m;
    }
    auto seen = TRY(jt::read_record(node, {"schema", "input_file", "total", "buckets"}, "struct SessionTreeManifest",
                                    [&](size_t i, const jt::Node& v) -> Status {
                                        switch (i) {
                                            case 0: m.schema = TRY(jt::as_u32(v)); break;
                                            case 1: m.input_file = TRY(jt::opt_string(&v)); break;
                                            case 2: m.total = TRY(as_u64(v)); break;
                                            default: m.buckets = TRY(read_buckets(v)); break;
                                        }
                                        return {};
                                    }));
    if (!seen[0] || !seen[2] || !seen[3]) return Error("missing manifest field");
    return m;
}

enum Class { Viewer = 0, Html = 1, Pdf = 2 };

// The entry files of an open folder, read from the listing onward. Everything is looked
// up relative to the folder's descriptor: the server runs this for every folder on each
// request, and whole-path lookups were most of its cost.
std::vector<std::string> entry_files(Listing& listing) {
    const int fd = listing.fd();
    bool navigator = false;
    // [class][0 annotated, 1 plain]
    std::optional<std::string> slots[3][2];
    while (const dirent64* item = listing.next()) {
        std::string_view name = item->d_name;
        if (!navigator && (name == "index.html" || name == "index.html.gz")) {
            // The Navigator may be a link: it counts when what it names is a file.
            navigator = item->d_type == DT_REG ||
                        ((item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) && is_regular_at(fd, item->d_name));
        }
        if (!utf8::is_valid(name) || !listed_regular_file(fd, item)) continue;
        std::string_view stem = ends_with(name, ".gz") ? name.substr(0, name.size() - 3) : name;
        if (stem.empty()) continue;
        int cls;
        if (stem.size() >= 12 && ends_with(stem, "_viewer.html")) cls = Viewer;
        else if (stem.size() >= 4 && ends_with(stem, ".pdf")) cls = Pdf;
        else if (stem.size() >= 5 && ends_with(stem, ".html") && !stem.starts_with("index.")) cls = Html;
        else continue;
        auto& slot = slots[cls][is_annotated_artifact(name) ? 0 : 1];
        if (!slot) slot = std::string(stem);
    }
    std::vector<std::string> out;
    if (navigator) out.emplace_back("index.html");
    for (int cls : {Viewer, Html, Pdf}) {
        if (!slots[cls][0] && !slots[cls][1]) continue;
        for (auto& slot : slots[cls])
            if (slot) out.push_back(std::move(*slot));
        break;
    }
    return out;
}

// Read like a side file: a FIFO or a link to a device there must not stall the server.
std::optional<SessionTreeManifest> read_manifest_at(int dir_fd) {
    auto text = file_io::read_side_file_at(dir_fd, "session_tree.json", file_io::kTreeManifestFileLimit);
    if (!text) return std::nullopt;
    return parse_session_tree_manifest(*text);
}

// A link to a folder, met during the walk and followed only after it (see resolve_links).
struct LinkStep {
    std::string folder;
    std::optional<std::string> rel;
    uint32_t depth;
};

// What one folder's walk found, in walk order: its entries (with their buckets) and, where
// a subfolder without entries was walked, that subfolder's own result. Subfolders may be
// walked on other threads; the results are put together in this order afterwards.
struct ScanSlot {
    struct Piece {
        AtlasEntry entry;
        std::optional<std::vector<SessionTreeBucket>> buckets;
        std::unique_ptr<ScanSlot> below;
        std::optional<LinkStep> link;  // a link, walked when `below` is set
    };
    std::vector<Piece> pieces;

    void collect(std::vector<AtlasEntry>& entries, AtlasBucketMap& buckets) {
        for (auto& piece : pieces) {
            if (piece.below) {
                piece.below->collect(entries, buckets);
                continue;
            }
            if (piece.link) continue;
            if (piece.buckets) buckets[piece.entry.url] = std::move(*piece.buckets);
            entries.push_back(std::move(piece.entry));
        }
    }
};

class ScanPool;

// What every step of one walk shares: the root, the folders already seen, and the pool
// that takes subfolders off the calling thread (none: all of it is read here).
struct Walk {
    const std::string& root;
    VisitedFolders& seen;
    ScanPool* pool = nullptr;
};

// Worker threads for one walk. A big served tree is thousands of folders, each a few
// system calls and a small manifest to decode; spread over a few threads the page is
// ready in a fraction of the time.
class ScanPool {
public:
    struct Task {
        std::unique_ptr<Listing> listing;
        std::string folder;
        std::optional<std::string> rel;  // path below the root; none when the folder is not below it
        uint32_t depth;
        ScanSlot* slot;
    };

    explicit ScanPool(const Walk& walk) : walk_{walk.root, walk.seen, this} {}

    // Takes the folder's walk when the queue has room; each queued folder holds its
    // descriptor open, so the queue stays short and the caller walks the rest itself.
    bool offer(Task& task) {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= kQueueLimit) return false;
        queue_.push_back(std::move(task));
        ++pending_;
        wake_.notify_one();
        return true;
    }

    // Walks the root on this thread with `extra` helpers, until every queued folder is done.
    void run(Listing& listing, const std::string& dir, const std::optional<std::string>& rel, ScanSlot& slot,
             unsigned extra);

private:
    static constexpr size_t kQueueLimit = 64;

    void work();

    const Walk walk_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    size_t pending_ = 0;  // queued or running, the root walk included
};

void scan_listing(const Walk& walk, Listing& listing, const std::string& dir, const std::optional<std::string>& rel_dir,
                  uint32_t depth, ScanSlot& slot);

// One subfolder: its entries (with the Navigator's buckets) when it has any, else its own
// subfolders, as far down as the depth limit allows.
void scan_folder(const Walk& walk, ScanPool::Task& task) {
    ScanSlot& slot = *task.slot;
    std::vector<std::string> names = entry_files(*task.listing);
    if (names.empty()) {
        // A lazy run whose template matched nothing has no page of its own: its folder is
        // listed, and the server answers it with a page that says why it is empty.
        if (task.rel && !task.rel->empty() && utf8::is_valid(*task.rel) &&
            ::faccessat(task.listing->fd(), ".trellisan.json", F_OK, 0) == 0 && empty_lazy_run(task.folder)) {
            std::string label_path = *task.rel;
            std::replace(label_path.begin(), label_path.end(), '\\', '/');
            auto& piece = slot.pieces.emplace_back();
            piece.entry.url = "/" + percent_encode_path(*task.rel) + "/";
            piece.entry.label = label_path + "/no sessions";
            return;
        }
        if (task.depth <= 8 && task.listing->rewind())
            scan_listing(walk, *task.listing, task.folder, task.rel, task.depth, slot);
        return;
    }

    std::string rel = task.rel ? std::move(*task.rel) : std::string();
    if (!utf8::is_valid(rel)) rel.clear();
    std::string label_path = rel;
    std::replace(label_path.begin(), label_path.end(), '\\', '/');

    std::optional<SessionTreeManifest> manifest;
    if (names.front() == "index.html") manifest = read_manifest_at(task.listing->fd());

    for (const auto& file : names) {
        // The URL names the real segments, so a backslash in a folder name still opens.
        auto& piece = slot.pieces.emplace_back();
        AtlasEntry& e = piece.entry;
        e.url = "/" + percent_encode_path(rel.empty() ? file : rel + "/" + file);
        std::string_view kind = file == "index.html"       ? "sessions"
                                : is_annotated_artifact(file) ? "annotated"
                                                              : "explore";
        e.label = label_path.empty() ? std::string(kind) : label_path + "/" + std::string(kind);
        if (file == "index.html" && manifest) piece.buckets = manifest->buckets;
    }
}

// `rel` is the path of `dir` below the root, carried down the walk rather than worked out
// again for every capture folder. Each subfolder gets its place in `slot` here, in listing
// order, and is read by whichever thread takes it; links only keep their place.
void scan_listing(const Walk& walk, Listing& listing, const std::string& dir, const std::optional<std::string>& rel_dir,
                  uint32_t depth, ScanSlot& slot) {
    const int fd = listing.fd();
    while (const dirent64* item = listing.next()) {
        std::string_view name = item->d_name;
        if (name == "." || name == ".." || item->d_type == DT_REG) continue;
        if (utf8::is_valid(name) && (name.front() == '.' || name.front() == '_')) continue;
        std::string folder = file_io::join_path(dir, name);
        std::optional<std::string> rel_folder;
        if (rel_dir) rel_folder = rel_dir->empty() ? std::string(name) : *rel_dir + "/" + std::string(name);
        if (is_link(fd, item)) {
            slot.pieces.emplace_back().link = LinkStep{std::move(folder), std::move(rel_folder), depth + 1};
            continue;
        }
        // Opening fails for anything that is not a folder. A folder met twice without a
        // link (a bind mount of its own ancestor) is walked once.
        auto child = std::make_unique<Listing>(
            ::openat(fd, item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!child->is_open() || !walk.seen.first_visit(child->fd())) continue;

        auto& piece = slot.pieces.emplace_back();
        piece.below = std::make_unique<ScanSlot>();
        ScanPool::Task task{std::move(child), std::move(folder), std::move(rel_folder), depth + 1, piece.below.get()};
        if (!walk.pool || !walk.pool->offer(task)) scan_folder(walk, task);
    }
}

// Follows the links the walk kept in `slot`, in walk order, after the folders themselves:
// each folder is shown once, under its own name when the walk reaches it without a link,
// else under the first link that leads to it, whichever thread read what. A link that
// leaves the root, or leads to a folder already seen (a loop among them), is not followed.
void resolve_links(const Walk& walk, ScanSlot& slot) {
    for (auto& piece : slot.pieces) {
        if (piece.link) {
            LinkStep& step = *piece.link;
            auto child = std::make_unique<Listing>(open_folder(step.folder));
            if (child->is_open() && link_stays_inside(walk.root, child->fd(), step.folder) &&
                walk.seen.first_visit(child->fd())) {
                piece.below = std::make_unique<ScanSlot>();
                ScanPool::Task task{std::move(child), step.folder, step.rel, step.depth, piece.below.get()};
                scan_folder(walk, task);
            }
        }
        if (piece.below) resolve_links(walk, *piece.below);
    }
}

void ScanPool::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return !queue_.empty() || pending_ == 0; });
        if (queue_.empty()) return;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            scan_folder(walk_, task);
        } catch (...) {
            // Out of memory in one folder: that folder is left out, as an unreadable one would be.
        }
        task.listing.reset();
        lock.lock();
        if (--pending_ == 0) wake_.notify_all();
    }
}

void ScanPool::run(Listing& listing, const std::string& dir, const std::optional<std::string>& rel, ScanSlot& slot,
                   unsigned extra) {
    {
        std::lock_guard lock(mutex_);
        pending_ = 1;
    }
    std::vector<std::thread> helpers;
    try {
        for (unsigned i = 0; i < extra; ++i) helpers.emplace_back([this] { work(); });
    } catch (...) {
        // No threads to be had: the walk goes on with those that started.
    }
    try {
        scan_listing(walk_, listing, dir, rel, 0, slot);
    } catch (...) {
    }
    {
        std::lock_guard lock(mutex_);
        if (--pending_ == 0) wake_.notify_all();
    }
    work();
    for (auto& t : helpers) t.join();
}

}  // namespace

std::vector<std::string> find_index_html(const std::string& dir) {
    Listing listing(open_folder(dir));
    if (listing.is_open()) return entry_files(listing);
    // Without a listing only the Navigator can still be seen.
    std::vector<std::string> out;
    struct stat st{};
    for (const char* name : {"/index.html", "/index.html.gz"}) {
        if (::stat((dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            out.emplace_back("index.html");
            break;
        }
    }
    return out;
}

void scan_capture_atlas(const std::string& root, const std::string& dir, uint32_t depth,
                        std::vector<AtlasEntry>& entries, AtlasBucketMap& buckets) {
    if (depth > 8) return;
    Listing listing(open_folder(dir));
    if (!listing.is_open()) return;
    ScanSlot slot;
    std::optional<std::string> rel = relative_below(root, dir);
    VisitedFolders seen;
    seen.first_visit(listing.fd());
    Walk walk{root, seen};
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kScanThreads);
    if (threads > 1 && depth == 0) {
        ScanPool pool(walk);
        pool.run(listing, dir, rel, slot, threads - 1);
    } else {
        scan_listing(walk, listing, dir, rel, depth, slot);
    }
    try {
        resolve_links(walk, slot);
    } catch (...) {
        // Out of memory while following links: what was found without them is shown.
    }
    slot.collect(entries, buckets);
}

std::optional<SessionTreeManifest> parse_session_tree_manifest(std::string_view text) {
    if (!nesting_within_limit(text)) return std::nullopt;
    auto node = jt::parse(text);
    if (!node.ok() || !jt::refuse_nul_texts(*node)) return std::nullopt;
    auto manifest = read_manifest(*node);
    if (!manifest.ok()) return std::nullopt;
    return std::move(manifest).value();
}

std::optional<SessionTreeManifest> read_session_tree_manifest(const std::string& dir) {
    int fd = open_folder(dir);
    if (fd < 0) return std::nullopt;
    auto manifest = read_manifest_at(fd);
    ::close(fd);
    return manifest;
}

AtlasNode build_atlas_tree(std::vector<AtlasEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const AtlasEntry& a, const AtlasEntry& b) { return a.label < b.label; });
    AtlasNode root;
    for (const auto& e : entries) {
        AtlasNode* node = &root;
        size_t pos = 0;
        std::string_view label = e.label;
        while (pos <= label.size()) {
            size_t slash = label.find('/', pos);
            if (slash == std::string_view::npos) slash = label.size();
            if (slash > pos) node = &node->children[std::string(label.substr(pos, slash - pos))];
            pos = slash + 1;
        }
        node->url = e.url;
    }
    return root;
}

}  // namespace trellisan::serve
