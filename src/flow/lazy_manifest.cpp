/*
 * Writes and reads a render manifest file kept in a folder. Serializing goes through Members,
 * which emits a two-space-indented object with one member per line and drops unset optionals.
 * Writing joins the folder with kLazyManifestName and replaces the file through write_atomic.
 * Reading returns nothing when no regular file is there; otherwise it reads the file under a size
 * limit, checks UTF-8, refuses NUL bytes anywhere, and fills the struct through read_record, so an
 * earlier fault in the text is reported before a missing required member.
 */
#include "flow/lazy_manifest.hpp"

#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "flow/json_tree.hpp"

#include <sys/stat.h>

namespace trellisan {

namespace jt = json_tree;

namespace {

// Builds a pretty-printed object: the first member opens with a line feed and two spaces, later
// ones with a comma before that, and finish closes with a line feed and `}`. With no members the
// result is `{`, a line feed, then `}`.
class Members {
public:
    void text(std::string_view key, const std::string& v) {
        start(key);
        jt::append_string(out_, v);
    }
    void text(std::string_view key, const std::optional<std::string>& v) {
        if (v) text(key, *v);
    }
    void number(std::string_view key, uint32_t v) {
        start(key);
        out_ += std::to_string(v);
    }
    void number(std::string_view key, const std::optional<uint32_t>& v) {
        if (v) number(key, *v);
    }
    void flag(std::string_view key, bool v) {
        start(key);
        out_ += v ? "true" : "false";
    }
    std::string finish() { return out_ + "\n}"; }

private:
    void start(std::string_view key) {
        out_ += first_ ? "\n  " : ",\n  ";
        first_ = false;
        jt::append_string(out_, key);
        out_ += ": ";
    }
    std::string out_ = "{";
    bool first_ = true;
};

// A required boolean, where null fails, unlike opt_bool.
Result<bool> req_bool(const jt::Node& n) {
    if (n.kind != jt::Node::Kind::Bool) return jt::invalid_type(n, "a boolean");
    return n.boolean;
}

}  // namespace

// Members go in this fixed order and optionals only when set. parse_lazy_render_manifest accepts
// the members in any order.
std::string serialize_lazy_render_manifest(const LazyRenderManifest& m) {
    Members w;
    w.number("version", m.version);
    w.text("axis", m.axis);
    w.text("axis_order", m.axis_order);
    w.text("hosts_file", m.hosts_file);
    w.text("timestamp_format", m.timestamp_format);
    w.flag("monochrome", m.monochrome);
    w.text("paper_size", m.paper_size);
    w.number("max_params", m.max_params);
    w.text("fonts_dir", m.fonts_dir);
    w.flag("multilingual_line_height", m.multilingual_line_height);
    w.text("input_file", m.input_file);
    w.number("max_pages", m.max_pages);
    w.number("max_axes", m.max_axes);
    w.text("page_footer", m.page_footer);
    w.text("remark_width", m.remark_width);
    w.flag("frame_numbers", m.frame_numbers);
    w.flag("filter_hosts", m.filter_hosts);
    return w.finish();
}

Status write_lazy_render_manifest(const std::string& folder, const LazyRenderManifest& manifest) {
    std::string path = file_io::join_path(folder, kLazyManifestName);
    // A write failure is rewrapped under a message that names the target path, and its causes are
    // kept.
    auto written = file_io::write_atomic(path, serialize_lazy_render_manifest(manifest));
    if (!written) {
        Error e(fmt::format("Failed to write manifest to {}", path));
        for (const auto& c : written.error().causes()) e.with_cause(c);
        return e;
    }
    return {};
}

Result<LazyRenderManifest> parse_lazy_render_manifest(std::string_view text) {
    auto root = TRY(jt::parse(text));
    // Runs before any typed read, so a NUL byte anywhere, even in an unknown member, fails the
    // whole manifest.
    TRY(jt::refuse_nul_texts(root));
    // These enumerators index the name list below and must follow its order, because the switch
    // and the seen checks depend on it.
    enum { Version, Axis, AxisOrder, Hosts, Ts, Mono, Paper, MaxParams, Fonts, Multi, Input, MaxPages, MaxAxes,
           Footer, RemarkW, FrameNo, Filter };
    LazyRenderManifest m;
    auto seen = TRY(jt::read_record(
        root,
        {"version", "axis", "axis_order", "hosts_file", "timestamp_format", "monochrome", "paper_size", "max_params",
         "fonts_dir", "multilingual_line_height", "input_file", "max_pages", "max_axes", "page_footer", "remark_width",
         "frame_numbers", "filter_hosts"},
        "struct LazyRenderManifest", [&](size_t i, const jt::Node& v) -> Status {
            switch (i) {
                case Version: m.version = TRY(jt::as_u32(v)); break;
                case Axis: m.axis = TRY(jt::as_string(v)); break;
                case AxisOrder: m.axis_order = TRY(jt::as_string(v)); break;
                case Hosts: m.hosts_file = TRY(jt::opt_string(&v)); break;
                case Ts: m.timestamp_format = TRY(jt::as_string(v)); break;
                case Mono: m.monochrome = TRY(req_bool(v)); break;
                case Paper: m.paper_size = TRY(jt::opt_string(&v)); break;
                case MaxParams: m.max_params = TRY(jt::opt_u32(&v)); break;
                case Fonts: m.fonts_dir = TRY(jt::opt_string(&v)); break;
                case Multi: m.multilingual_line_height = TRY(req_bool(v)); break;
                case Input: m.input_file = TRY(jt::opt_string(&v)); break;
                case MaxPages: m.max_pages = TRY(jt::opt_u32(&v)); break;
                case MaxAxes: m.max_axes = TRY(jt::opt_u32(&v)); break;
                case Footer: m.page_footer = TRY(jt::opt_string(&v)); break;
                case RemarkW: m.remark_width = TRY(jt::opt_string(&v)); break;
                case FrameNo: m.frame_numbers = TRY(req_bool(v)); break;
                case Filter: m.filter_hosts = TRY(req_bool(v)); break;
            }
            return {};
        }));
    // Members not checked here may be absent and keep the struct's defaults. If present, they must
    // still have the type their case reads; for example, frame_numbers must be true or false.
    if (!seen[Version]) return jt::missing_field("version", root);
    if (!seen[Axis]) return jt::missing_field("axis", root);
    if (!seen[Ts]) return jt::missing_field("timestamp_format", root);
    if (!seen[Mono]) return jt::missing_field("monochrome", root);
    if (!seen[Multi]) return jt::missing_field("multilingual_line_height", root);
    return m;
}

Result<std::optional<LazyRenderManifest>> read_lazy_render_manifest(const std::string& folder) {
    std::string path = file_io::join_path(folder, kLazyManifestName);
    struct stat st {};
    // A missing path, a failed stat, or a directory or other non-regular file all read as no
    // manifest rather than as an error.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::optional<LazyRenderManifest>{};
    auto text = file_io::read_side_file(path, file_io::kManifestFileLimit);
    if (!text) {
        Error e(fmt::format("Failed to read manifest from {}", path));
        for (const auto& c : text.error().causes()) e.with_cause(c);
        return e;
    }
    // Invalid UTF-8 is refused before parsing, under the same read-failure heading.
    if (!utf8::is_valid(*text))
        return Error(fmt::format("Failed to read manifest from {}", path)).with_cause("stream did not contain valid UTF-8");
    auto parsed = parse_lazy_render_manifest(*text);
    // A parse fault is reported under a heading that names the file, with the fault's message kept
    // as the cause.
    if (!parsed)
        return Error(fmt::format("Failed to parse manifest from {}", path)).with_cause(parsed.error().message());
    return std::optional<LazyRenderManifest>(std::move(*parsed));
}

}  // namespace trellisan
