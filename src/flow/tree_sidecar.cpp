/*
 * Writes and reads the trees sidecar, an NDJSON file beside a flow with one {"frame","tree"} line
 * for each message that carries a packet tree, and prescreens a flow for how many lanes it would
 * draw. Trees are serialized by hand from PdmlNode records or copied verbatim from a TreeSpool,
 * and are read back through json_tree with every field required. The sidecar's path is derived
 * from the flow's name, with a ".annotated" suffix dropped, and is returned only when a regular
 * file exists there.
 */
#include "flow/tree_sidecar.hpp"

#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "config/config.hpp"
#include "flow/json_tree.hpp"
#include "flow/line_reader.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace trellisan {

namespace jt = json_tree;

namespace {

// Emits one node as a JSON object with its fields in a fixed order, recursing depth-first into the
// children.
void append_node(std::string& out, const PdmlNode& n) {
    out += "{\"name\":";
    jt::append_string(out, n.name);
    out += ",\"show\":";
    jt::append_string(out, n.show);
    out += ",\"showname\":";
    jt::append_string(out, n.showname);
    out += ",\"children\":[";
    for (size_t i = 0; i < n.children.size(); ++i) {
        if (i) out.push_back(',');
        append_node(out, n.children[i]);
    }
    out += "]}";
}

// Declared ahead because read_node and read_nodes call each other through children.
Result<std::vector<PdmlNode>> read_nodes(const jt::Node& n);

Result<PdmlNode> read_node(const jt::Node& n) {
    PdmlNode node;
    // read_record calls back with the index of each known field it meets; the indices follow the
    // order of the names list, which kNames below repeats.
    auto seen = TRY(jt::read_record(n, {"name", "show", "showname", "children"}, "struct PdmlNode",
                                    [&](size_t i, const jt::Node& v) -> Status {
                                        switch (i) {
                                            case 0: node.name = TRY(jt::as_string(v)); break;
                                            case 1: node.show = TRY(jt::as_string(v)); break;
                                            case 2: node.showname = TRY(jt::as_string(v)); break;
                                            case 3: node.children = TRY(read_nodes(v)); break;
                                        }
                                        return {};
                                    }));
    static constexpr std::string_view kNames[] = {"name", "show", "showname", "children"};
    for (size_t i = 0; i < 4; ++i)
        if (!seen[i]) return jt::missing_field(kNames[i], n);
    return node;
}

Result<std::vector<PdmlNode>> read_nodes(const jt::Node& n) {
    if (n.kind != jt::Node::Kind::Array) return jt::invalid_type(n, "a sequence");
    std::vector<PdmlNode> out;
    out.reserve(n.items.size());
    for (const auto& item : n.items) out.push_back(TRY(read_node(item)));
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string serialize_tree_line(const TreeLine& line) {
    std::string out = "{\"frame\":";
    out += std::to_string(line.frame);
    out += ",\"tree\":[";
    for (size_t i = 0; i < line.tree.size(); ++i) {
        if (i) out.push_back(',');
        append_node(out, line.tree[i]);
    }
    out += "]}";
    return out;
}

// Both frame and tree are required, and frame goes through as_u32, so the line reads back the
// shape that serialize_tree_line writes.
Result<TreeLine> parse_tree_line(std::string_view text) {
    auto root = TRY(jt::parse(text));
    TreeLine line;
    auto seen = TRY(jt::read_record(root, {"frame", "tree"}, "struct TreeLine", [&](size_t i, const jt::Node& v) -> Status {
        if (i == 0) line.frame = TRY(jt::as_u32(v));
        else line.tree = TRY(read_nodes(v));
        return {};
    }));
    if (!seen[0]) return jt::missing_field("frame", root);
    if (!seen[1]) return jt::missing_field("tree", root);
    return line;
}

std::optional<std::string> trees_sidecar_path(const std::string& flow_path) {
    std::string_view p = flow_path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    auto slash = p.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1);
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name)) return std::nullopt;
    if (!ends_with(name, ".ndjson")) return std::nullopt;
    std::string_view stem = name.substr(0, name.size() - 7);
    // A ".annotated" stem loses that suffix so an annotated flow finds the plain flow's trees:
    // "d/s1.annotated.ndjson" gives "d/s1.trees.ndjson".
    if (stem.size() >= 10 && ends_with(stem, ".annotated")) stem.remove_suffix(10);
    std::string candidate = fmt::format("{}{}.trees.ndjson", dir, stem);
    struct stat st {};
    // Only an existing regular file is returned; a missing path or a directory gives nothing.
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return candidate;
}

using file_io::open_temp_beside;

Result<size_t> write_trees_sidecar(const std::string& path, std::span<const engine::FlowMessage> messages,
                                   engine::TreeSpool* spool) {
    // Written under a temporary name and renamed at the end, so a failure leaves no
    // half-written sidecar and an earlier one stays whole.
    std::string temp;
    int fd = open_temp_beside(path, temp);
    if (fd < 0)
        return Error(fmt::format("Failed to create trees sidecar: {}", path)).with_cause(file_io::os_error_cause(errno));
    std::string buf;
    buf.reserve(8192);
    int err = 0;
    // flush writes the whole buffer, retrying after EINTR and after partial writes; the first
    // other error is kept in err and stops writing, and the buffer is cleared either way.
    auto flush = [&]() {
        std::string_view data = buf;
        while (!data.empty() && err == 0) {
            ssize_t w = ::write(fd, data.data(), data.size());
            if (w < 0) {
                if (errno != EINTR) err = errno;
                continue;
            }
            data.remove_prefix(static_cast<size_t>(w));
        }
        buf.clear();
    };
    std::optional<Error> failure;
    std::string tree;
    size_t count = 0;
    for (const auto& m : messages) {
        // A message without a frame number cannot be keyed in the sidecar and is skipped.
        if (!m.frame) continue;
        // A spooled tree takes precedence over an in-memory one; with neither, or with an empty
        // in-memory tree, no line is written and nothing is counted.
        if (m.tree_ref && spool) {
            // The spool holds the tree's text exactly as a line carries it.
            if (Status st = spool->read(*m.tree_ref, tree); !st) {
                failure = std::move(st).error();
                break;
            }
            buf += "{\"frame\":";
            buf += std::to_string(*m.frame);
            buf += ",\"tree\":";
            buf += tree;
            buf += "}";
        } else if (m.tree && !m.tree->empty()) {
            buf += serialize_tree_line(TreeLine{*m.frame, *m.tree});
        } else {
            continue;
        }
        buf.push_back('\n');
        ++count;
        // Lines are flushed in batches of about 8 KiB, and a write error ends the loop at once.
        if (buf.size() >= 8192) flush();
        if (err) break;
    }
    if (!err && !failure) flush();
    // The descriptor is closed on every path; a close error counts only when no earlier error was
    // recorded.
    if (::close(fd) != 0 && !err) err = errno;
    // The rename runs only after a clean write and close, replacing any earlier sidecar at path in
    // one step.
    if (!err && !failure && ::rename(temp.c_str(), path.c_str()) != 0) {
        int rename_err = errno;
        ::unlink(temp.c_str());
        return Error(fmt::format("Failed to create trees sidecar: {}", path))
            .with_cause(file_io::os_error_cause(rename_err));
    }
    // On failure the temporary file is removed, and a spool read error is reported in preference
    // to an OS error.
    if (err || failure) {
        ::unlink(temp.c_str());
        if (failure) return std::move(*failure);
        return Error(file_io::os_error_cause(err));
    }
    return count;
}

Result<std::optional<std::vector<PdmlNode>>> message_tree(const engine::FlowMessage& message,
                                                          engine::TreeSpool* spool) {
    // A spooled tree is parsed back into nodes; otherwise the message's in-memory tree, which may
    // be absent, is returned.
    if (message.tree_ref && spool) {
        std::string text;
        TRY(spool->read(*message.tree_ref, text));
        auto root = jt::parse(text);
        if (!root) return std::move(root).error().context("Failed to read a packet tree back");
        auto nodes = read_nodes(*root);
        if (!nodes) return std::move(nodes).error().context("Failed to read a packet tree back");
        return std::optional<std::vector<PdmlNode>>(std::move(*nodes));
    }
    return message.tree;
}

Result<std::map<uint32_t, std::vector<PdmlNode>>> read_trees_sidecar(const std::string& path) {
    LineReader reader;
    if (auto opened = reader.open(path); !opened)
        return Error(fmt::format("Failed to open trees sidecar: {}", path)).with_cause(opened.error().message());
    std::map<uint32_t, std::vector<PdmlNode>> trees;
    std::string line;
    for (size_t line_no = 1;; ++line_no) {
        bool more = TRY(reader.next(line));
        if (!more) break;
        auto text = utf8::trim(line);
        if (text.empty()) continue;
        auto parsed = parse_tree_line(text);
        if (!parsed)
            return Error(fmt::format("trees sidecar line {}: bad TreeLine", line_no)).with_cause(parsed.error().message());
        // A frame listed twice keeps the tree from its last line; blank lines are skipped but
        // still counted in line numbers.
        trees[parsed->frame] = std::move(parsed->tree);
    }
    return trees;
}

std::string prescreen_lane_label(const JsonEndpoint& e, std::string_view axis) {
    // A non-empty name wins; on the "ip" axis, or without a port, the address alone is used;
    // otherwise "addr:port", unless port_text yields nothing.
    if (e.name && !e.name->empty()) return *e.name;
    if (axis == "ip" || !e.port) return e.addr;
    std::string port = port_text(*e.port);
    if (port.empty()) return e.addr;
    return fmt::format("{}:{}", e.addr, port);
}

Result<AxisPrescreen> prescreen_axis_count(const std::string& flow_path, std::string_view axis) {
    uint64_t cap = max_axis_cap();
    LineReader reader;
    if (auto opened = reader.open(flow_path); !opened)
        return Error(fmt::format("Failed to open NDJSON file for axis pre-screen: {}", flow_path))
            .with_cause(opened.error().message());
    std::unordered_set<std::string> labels;
    std::string line;
    for (size_t line_no = 1;; ++line_no) {
        auto more = reader.next(line);
        if (!more)
            return Error(fmt::format("Failed to read line {} from {}", line_no, flow_path))
                .with_cause(more.error().message());
        if (!*more) break;
        auto text = utf8::trim(line);
        if (text.empty()) continue;
        auto parsed = parse_json_message(text);
        if (!parsed)
            return Error(fmt::format("Failed to parse JSON at line {} in {}", line_no, flow_path))
                .with_cause(parsed.error().message());
        // Each message adds its source and destination labels to a set, so the count is the number
        // of distinct lanes the flow would need on that axis.
        labels.insert(prescreen_lane_label(parsed->src, axis));
        labels.insert(prescreen_lane_label(parsed->dst, axis));
    }
    AxisPrescreen out;
    out.count = labels.size();
    // Exceeding the cap does not fail the call: only the refusal text is set, and a count equal to
    // the cap passes.
    if (out.count > cap)
        out.refusal = fmt::format(
            "📏 Won't render: {} axes exceeds the cap of {}. Coalesce addresses via hosts.txt or raise "
            "TRELLISAN_MAX_AXIS to override.",
            out.count, cap);
    return out;
}

}  // namespace trellisan
