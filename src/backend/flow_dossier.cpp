/*
 * Writes the "Message Trace" HTML page for a run of flow messages, or the message pane of the
 * combined viewer. write_dossier first gathers rows into a DossierData, where every text is
 * interned once in a PageStrings table and rows refer to texts by index. It then refuses a flow
 * with too many lanes, collects the packet-tree string indexes, and streams the page through a
 * PageWriter: the head, the masthead, the sequence diagram, empty card placeholders, the data
 * script (D texts, M rows, T trees) and the asset scripts. Tree indexes are gathered in the same
 * depth-first order in which write_tree_indexes later reads them, so those two walks must stay in
 * step. Markdown remarks go through cmark-gfm, and link and image targets with a dangerous scheme
 * are blanked.
 */
#include "backend/flow_dossier.hpp"

#include "backend/html_page_writer.hpp"
#include "backend/html_sequence.hpp"
#include "backend/masthead.hpp"
#include "backend/page_assets.hpp"
#include "backend/page_kit.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "flow/message_view.hpp"
#include "flow/tree_sidecar.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <unordered_map>

namespace trellisan {

namespace {

// is_dossier_too_wide recognises a refusal only by this prefix, so message() must begin with it
// and no other error text should.
constexpr std::string_view kTooWidePrefix = "📐 HTML flow dossier refused: ";
// An untruncated page with more rows than this gets a slowness warning on stderr.
constexpr size_t kSlowPageRows = 5000;

}  // namespace

// Shows the lane count and the limit. Three ways out are offered: session templates, host
// coalescing, or the environment variable.
std::string FlowDossierTooWide::message() const {
    return fmt::format(
        "{}the sequence diagram has {} axes, over the {}-axis limit — a grid this wide is unreadable and sluggish to "
        "scroll. Switch to a sessions.fxt.xml template (each session spans only its own endpoints), coalesce "
        "addresses to shared names in hosts.txt, or raise the TRELLISAN_MAX_AXIS environment variable.",
        kTooWidePrefix, axes, max);
}

// Matches by prefix alone, so any error whose message starts with the same text counts as a
// refusal.
bool is_dossier_too_wide(const Error& error) { return error.message().starts_with(kTooWidePrefix); }

namespace {
// Texts are packed into 1 MiB blocks, and a text longer than that gets a block of exactly its own
// size.
constexpr size_t kStringBlock = size_t{1} << 20;

// Only the upper 32 bits of this hash are kept, as the stored hash and as the start of the probe.
uint64_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
}  // namespace

// Copies the text into the current block and returns a view of the copy. When the text does not
// fit, a fresh block is started and the rest of the old one is left unused. Views stay valid
// because each block is its own heap array, which does not move when blocks_ grows. For example,
// with 10 bytes left and a 30-byte text, a new 1 MiB block is opened, leaving 1048546 bytes. An
// empty text takes no storage.
std::string_view PageStrings::keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > block_left_) {
        size_t size = std::max(kStringBlock, text.size());
        blocks_.push_back(std::unique_ptr<char[]>(new char[size]));
        block_next_ = blocks_.back().get();
        block_left_ = size;
    }
    char* at = block_next_;
    text.copy(at, text.size());
    block_next_ += text.size();
    block_left_ -= text.size();
    return {at, text.size()};
}

// Doubles the slot count, starting at 1024, so the size stays a power of two and `& mask` can
// replace a modulo.
void PageStrings::grow() {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    rehash(old);
}

// Reinserts by the hash stored in each slot's high half, without rehashing any text, and uses
// linear probing. The new slots_ must be a power of two larger than the number of live entries.
void PageStrings::rehash(const std::vector<uint64_t>& old) {
    const size_t mask = slots_.size() - 1;
    for (uint64_t slot : old) {
        if (!slot) continue;
        size_t i = (slot >> 32) & mask;
        while (slots_[i]) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

void PageStrings::reserve(size_t texts) {
    texts_.reserve(texts);
    size_t want = 1024;
    while (want * 2 < texts * 3) want *= 2;  // room for the texts at two-thirds full
    // Never shrinks the table, and does not rebuild it when it is already big enough.
    if (want <= slots_.size()) return;
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(want, 0);
    rehash(old);
}

std::optional<uint32_t> PageStrings::find(std::string_view text) const {
    // With no slots the mask would be invalid, so an empty table answers at once.
    if (slots_.empty()) return std::nullopt;
    const uint64_t h = text_hash(text) >> 32;
    const size_t mask = slots_.size() - 1;
    // Probes until an empty slot is reached. A hit needs both the stored hash and the text itself
    // to match.
    for (size_t i = h & mask; slots_[i]; i = (i + 1) & mask) {
        uint64_t slot = slots_[i];
        if ((slot >> 32) == h && texts_[(slot & 0xffffffffu) - 1] == text)
            return static_cast<uint32_t>((slot & 0xffffffffu) - 1);
    }
    return std::nullopt;
}

uint32_t PageStrings::push(std::string_view text) {
    // Kept at most two-thirds full, so a probe ends within a few slots.
    if ((texts_.size() + 1) * 3 > slots_.size() * 2) grow();
    const uint64_t h = text_hash(text) >> 32;
    const size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    for (; slots_[i]; i = (i + 1) & mask) {
        uint64_t slot = slots_[i];
        if ((slot >> 32) == h && texts_[(slot & 0xffffffffu) - 1] == text)
            return static_cast<uint32_t>((slot & 0xffffffffu) - 1);
    }
    auto n = static_cast<uint32_t>(texts_.size());
    texts_.push_back(keep(text));
    // Stores position + 1 so that a slot of 0 always means free; position 0 is stored as 1.
    slots_[i] = (h << 32) | (uint64_t{n} + 1);
    return n;
}

uint32_t push_unique_label(PageStrings& strings, std::string_view text) { return strings.push(text); }

// The conditions here must match those in write_compact_tree_json, because that function looks up
// each text with at(), which dereferences find(). A showname equal to the name is not stored.
void collect_tree_strings(std::span<const engine::PdmlNode> nodes, PageStrings& strings) {
    for (const auto& node : nodes) {
        push_unique_label(strings, node.name);
        if (!node.show.empty()) push_unique_label(strings, node.show);
        if (!node.showname.empty() && node.showname != node.name) push_unique_label(strings, node.showname);
        collect_tree_strings(node.children, strings);
    }
}

// For example, a node with name index 3, no show and showname index 7 becomes "[3,,7]"; with
// children it becomes "[3,,7,[...]]".
void write_compact_tree_json(PageWriter& w, std::span<const engine::PdmlNode> nodes, const PageStrings& strings) {
    bool first = true;
    for (const auto& node : nodes) {
        if (!first) w.put(',');
        first = false;
        w.put('[');
        w.put_uint(strings.at(node.name));
        w.put(',');
        if (!node.show.empty()) w.put_uint(strings.at(node.show));
        w.put(',');
        if (!node.showname.empty() && node.showname != node.name) w.put_uint(strings.at(node.showname));
        if (!node.children.empty()) {
            w.put(",[");
            write_compact_tree_json(w, node.children, strings);
            w.put(']');
        }
        w.put(']');
    }
}

namespace {

// Schemes that run script or reach local files when a page link or image is followed.
bool is_dangerous_target(std::string_view url) {
    // Read the scheme as a browser does: leading controls and spaces skipped, tabs and
    // line breaks anywhere ignored, letters in any case.
    std::string scheme;
    // Control bytes and spaces are skipped only until the first other byte; the later skip covers
    // only tab, CR and LF.
    bool leading = true;
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        if (leading && u <= 0x20) continue;
        leading = false;
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c == ':') break;
        // A scheme longer than 16 bytes cannot be one of the four checked below, so the scan stops
        // early. For example, " JavaScript:x" and "java\tscript:x" both read as "javascript".
        if (scheme.size() > 16) return false;
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return scheme == "javascript" || scheme == "vbscript" || scheme == "file" || scheme == "data";
}

cmark_syntax_extension* table_extension() {
    // The core extensions are registered once per process. If the lookup finds no "table"
    // extension, it returns null and pipe tables are simply not parsed.
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
    return cmark_find_syntax_extension("table");
}

}  // namespace

std::string remark_to_html(std::string_view text) {
    if (utf8::trim(text).empty()) return {};
    // Without CMARK_OPT_UNSAFE raw HTML is replaced by a comment.
    const int options = CMARK_OPT_DEFAULT;
    cmark_parser* parser = cmark_parser_new(options);
    // If the parser cannot be created, the remark is shown as escaped plain text instead.
    if (!parser) return escape_html(text);
    if (auto* table = table_extension()) cmark_parser_attach_syntax_extension(parser, table);
    cmark_parser_feed(parser, text.data(), text.size());
    cmark_node* doc = cmark_parser_finish(parser);
    std::string out;
    if (doc) {
        cmark_iter* iter = cmark_iter_new(doc);
        // Only ENTER events are handled, so each link or image is visited once, although
        // containers also raise EXIT.
        for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
            if (ev != CMARK_EVENT_ENTER) continue;
            cmark_node* node = cmark_iter_get_node(iter);
            auto type = cmark_node_get_type(node);
            if (type != CMARK_NODE_LINK && type != CMARK_NODE_IMAGE) continue;
            const char* url = cmark_node_get_url(node);
            // Blanking the URL keeps the link text and image node but leaves no target to follow.
            if (url && is_dangerous_target(url)) cmark_node_set_url(node, "");
        }
        cmark_iter_free(iter);
        char* html = cmark_render_html(doc, options, cmark_parser_get_syntax_extensions(parser));
        if (html) {
            out = html;
            // The rendered string was allocated by cmark, so it is freed with cmark's allocator.
            cmark_get_default_mem_allocator()->free(html);
        }
        cmark_node_free(doc);
    }
    cmark_parser_free(parser);
    return out;
}

namespace {

// What the page keeps of one row: string indexes, not texts.
struct RowData {
    uint32_t label = 0, time = 0, src = 0, dst = 0;
    uint32_t params_begin = 0, params_count = 0;  // pairs in DossierData::params
    // -1 means no remark, and it is written into M unchanged.
    int32_t remark = -1;
    // Set only on the row carrying the message's first id, so a message with several occurrences
    // ships its tree once. The pointer refers into the caller's messages and is used only while
    // write_dossier runs.
    const engine::FlowMessage* tree_of = nullptr;  // the message whose tree this row shows
};

// rows and seq are parallel: entry i of each describes the same row.
struct DossierData {
    PageStrings strings;
    std::vector<RowData> rows;
    std::vector<SequenceRow> seq;
    // A flat list of name and value indexes; a row's pairs start at params_begin.
    std::vector<uint32_t> params;
    std::vector<std::string> lanes;  // first-appearance order
    // The string indexes of every tree, in the order the writer needs them, so the trees
    // are looked up in the table once.
    std::vector<uint32_t> tree_strings;
    size_t total_rows = 0;
};

// collect_tree_strings that also notes each index in writing order.
void collect_tree_indexes(std::span<const engine::PdmlNode> nodes, PageStrings& strings, std::vector<uint32_t>& out) {
    for (const auto& node : nodes) {
        // Indexes are appended under the same conditions and in the same order that
        // write_tree_indexes consumes them. A change to one walk must be made in the other, or
        // `next` drifts onto the wrong texts.
        out.push_back(strings.push(node.name));
        if (!node.show.empty()) out.push_back(strings.push(node.show));
        if (!node.showname.empty() && node.showname != node.name) out.push_back(strings.push(node.showname));
        collect_tree_indexes(node.children, strings, out);
    }
}

// write_compact_tree_json from the noted indexes; `next` walks them.
void write_tree_indexes(PageWriter& w, std::span<const engine::PdmlNode> nodes, const uint32_t*& next) {
    bool first = true;
    for (const auto& node : nodes) {
        // The opening bracket and the separating comma are written together, unlike in
        // write_compact_tree_json.
        w.put(first ? "[" : ",[");
        first = false;
        // `next` is passed by reference, so the children's indexes are consumed before the next
        // sibling's.
        w.put_uint(*next++);
        w.put(',');
        if (!node.show.empty()) w.put_uint(*next++);
        w.put(',');
        if (!node.showname.empty() && node.showname != node.name) w.put_uint(*next++);
        if (!node.children.empty()) {
            w.put(",[");
            write_tree_indexes(w, node.children, next);
            w.put(']');
        }
        w.put(']');
    }
}

// escape_js_string straight into the page; most texts need no escape at all.
void put_js_string(PageWriter& w, std::string_view text) {
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // Any control byte, any byte at or above 0x7f (all non-ASCII UTF-8 included), a quote, a
        // backslash or "<" sends the whole text to escape_js_string. Escaping "<" keeps a text
        // from closing the script element.
        if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\' || c == '<') {
            w.put(escape_js_string(text));
            return;
        }
    }
    w.put('"');
    w.put(text);
    w.put('"');
}

bool has_tree(const engine::FlowMessage& m, engine::TreeSpool* spool) {
    // A spooled reference counts as a tree without being loaded. If it later loads empty,
    // gather_tree_strings clears the row's tree.
    if (m.tree_ref && spool) return true;
    return m.tree && !m.tree->empty();
}

// The packet tree of a message: its own, or read back into `loaded` from the spool.
Result<const std::vector<engine::PdmlNode>*> tree_nodes(const engine::FlowMessage& m, engine::TreeSpool* spool,
                                                        std::optional<std::vector<engine::PdmlNode>>& loaded) {
    if (m.tree_ref && spool) {
        // The result points into `loaded`, which the next call overwrites, so it is valid only
        // until then. A nullopt from message_tree yields null.
        loaded = TRY(message_tree(m, spool));
        return loaded ? &*loaded : nullptr;
    }
    return m.tree ? &*m.tree : nullptr;
}

template <typename At>
Status gather_rows(size_t count, At at, const DossierOptions& o, DossierData& d) {
    MessageViewContext ctx;
    ctx.axis = o.axis;
    ctx.flow_key = o.flow_key;
    ctx.hosts = o.hosts;
    ctx.timestamp_format = o.timestamp_format;
    // Relative timestamps are measured from the first message, even when later messages fall past
    // the cap.
    if (count > 0) ctx.first_time = at(0).timestamp;
    std::unordered_map<uint32_t, uint32_t> lane_of;  // label index -> lane
    // Gives each distinct endpoint label a lane in order of first appearance, copying the label
    // text into d.lanes.
    auto lane = [&](uint32_t label) {
        auto [it, added] = lane_of.emplace(label, static_cast<uint32_t>(d.lanes.size()));
        if (added) d.lanes.emplace_back(d.strings[label]);
        return it->second;
    };
    // Once the cap is reached, later messages are only counted into total_rows. For example, with
    // cap 5000 and 5000 rows already kept, a message with 3 occurrences adds 3 to the total and no
    // rows, so the warning can give the full count.
    const size_t cap = o.max_messages.value_or(SIZE_MAX);
    for (size_t i = 0; i < count; ++i) {
        const engine::FlowMessage& m = at(i);
        // A message without occurrences still gets its one row.
        size_t records = std::max<size_t>(1, m.occurrences.size());
        if (d.rows.size() >= cap) {
            d.total_rows += records;
            continue;
        }
        ctx.previous_time = i > 0 ? at(i - 1).timestamp : std::nullopt;
        const uint32_t first_id = ctx.next_id;
        auto views = build_message_view(m, ctx);
        // Ids advance by the message's record count, not by the rows kept, so a row's id does not
        // depend on the cap.
        ctx.next_id += static_cast<uint32_t>(records);
        d.total_rows += records;
        for (auto& r : views) {
            // A message may reach the cap partway through its views; the rest of its views are
            // dropped.
            if (d.rows.size() >= cap) break;
            RowData row;
            row.label = push_unique_label(d.strings, r.label);
            row.time = push_unique_label(d.strings, r.timestamp);
            row.src = push_unique_label(d.strings, endpoint_label(r.src, o.hosts, o.axis));
            row.dst = push_unique_label(d.strings, endpoint_label(r.dst, o.hosts, o.axis));
            row.params_begin = static_cast<uint32_t>(d.params.size());
            row.params_count = static_cast<uint32_t>(r.params.size());
            for (const auto& [name, value] : r.params) {
                d.params.push_back(push_unique_label(d.strings, name));
                d.params.push_back(push_unique_label(d.strings, value));
            }
            // Combo pages never render remarks, and a remark that renders empty keeps remark at
            // -1.
            if (!o.combo && r.remark) {
                std::string html = remark_to_html(*r.remark);
                if (!html.empty()) row.remark = static_cast<int32_t>(push_unique_label(d.strings, html));
            }
            if (r.id == first_id && has_tree(m, o.spool)) row.tree_of = &m;
            // The lanes come from the src and dst string indexes, and the ids and frames are later
            // written into M from seq.
            d.seq.push_back({r.id, r.frame, lane(row.src), lane(row.dst)});
            d.rows.push_back(row);
        }
    }
    return {};
}

size_t count_nodes(std::span<const engine::PdmlNode> nodes) {
    size_t n = nodes.size();
    for (const auto& node : nodes) n += count_nodes(node.children);
    return n;
}

Status gather_tree_strings(DossierData& d, engine::TreeSpool* spool) {
    // Trees held in memory are counted first, so that the table and the index list are
    // sized once instead of growing through millions of texts.
    size_t nodes = 0;
    // Spooled trees cannot be counted without loading them, so they grow the table as they arrive.
    for (const auto& row : d.rows)
        if (row.tree_of && row.tree_of->tree && !(row.tree_of->tree_ref && spool)) nodes += count_nodes(*row.tree_of->tree);
    // A node contributes at most three indexes: name, show and showname.
    d.tree_strings.reserve(nodes * 3);
    d.strings.reserve(d.strings.size() + nodes);
    std::optional<std::vector<engine::PdmlNode>> loaded;
    for (auto& row : d.rows) {
        if (!row.tree_of) continue;
        // The spool is read here and again in write_data_script, and `loaded` holds only one tree
        // at a time.
        const auto* nodes = TRY(tree_nodes(*row.tree_of, spool, loaded));
        // A spooled tree that turns out empty shows no tree.
        if (!nodes || nodes->empty()) {
            row.tree_of = nullptr;
            continue;
        }
        collect_tree_indexes(*nodes, d.strings, d.tree_strings);
    }
    return {};
}

// Trailing separators are skipped. For example, "a/b/" gives "b". A path made only of separators,
// such as "/", comes back whole.
std::string last_path_part(std::string_view path) {
    size_t end = path.size();
    while (end > 0) {
        size_t start = path.find_last_of("/\\", end - 1);
        size_t from = start == std::string_view::npos ? 0 : start + 1;
        if (from < end) return std::string(path.substr(from, end - from));
        if (start == std::string_view::npos) break;
        end = start;
    }
    return std::string(path);
}

void write_head(PageWriter& w, const DossierOptions& o) {
    w.put("<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"auto\">\n<head>\n");
    w.put("    <meta charset=\"UTF-8\">\n");
    w.put("    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n");
    w.put("    <title>Message Trace");
    if (o.title) {
        w.put(" - ");
        w.put(escape_html(*o.title));
    }
    w.put("</title>\n");
    // Each style element can join two stylesheets, such as the theme tokens and their aliases.
    auto style = [&](std::string_view a, std::string_view b = {}) {
        w.put("    <style>");
        w.put(a);
        w.put(b);
        w.put("</style>\n");
    };
    style(assets::theme_tokens_css, assets::theme_aliases_css);
    style(assets::message_trace_css);
    style(assets::base_css, assets::masthead_css);
    style(assets::message_trace_skin_css);
    style(assets::statusbar_css);
    w.put("</head>\n");
}

// M entries are [id,frame,label,time,src,dst,[[name,value]...],hasTree,remark]. T maps a message
// id to its tree. The function returns nothing, so a spool failure is handed back through
// tree_error, with the page left unfinished.
void write_data_script(PageWriter& w, const DossierData& d, const DossierOptions& o, engine::TreeSpool* spool,
                       Status& tree_error) {
    w.put("<script>var D=[");
    bool first = true;
    for (std::string_view text : d.strings.texts()) {
        if (!first) w.put(',');
        first = false;
        put_js_string(w, text);
    }
    w.put("];var T={};var IS_COMBO=");
    w.put(o.combo ? "1" : "0");
    w.put(";var M=[");
    for (size_t i = 0; i < d.rows.size(); ++i) {
        const RowData& r = d.rows[i];
        if (i) w.put(',');
        w.put('[');
        w.put_uint(d.seq[i].id);
        w.put(',');
        w.put_uint(d.seq[i].frame);
        w.put(',');
        w.put_uint(r.label);
        w.put(',');
        w.put_uint(r.time);
        w.put(',');
        w.put_uint(r.src);
        w.put(',');
        w.put_uint(r.dst);
        w.put(",[");
        for (uint32_t p = 0; p < r.params_count; ++p) {
            if (p) w.put(',');
            w.put('[');
            w.put_uint(d.params[r.params_begin + 2 * p]);
            w.put(',');
            w.put_uint(d.params[r.params_begin + 2 * p + 1]);
            w.put(']');
        }
        w.put("],");
        // A 1 tells the page script that T holds an entry under this row's id.
        w.put(r.tree_of ? '1' : '0');
        w.put(',');
        w.put_int(r.remark);
        w.put(']');
    }
    w.put("];");
    std::optional<std::vector<engine::PdmlNode>> loaded;
    // Rows are walked in the same order gather_tree_strings filled tree_strings, and rows it
    // cleared are skipped here as well.
    const uint32_t* next = d.tree_strings.data();
    for (size_t i = 0; i < d.rows.size(); ++i) {
        if (!d.rows[i].tree_of) continue;
        auto nodes = tree_nodes(*d.rows[i].tree_of, spool, loaded);
        if (!nodes) {
            tree_error = std::move(nodes).error();
            return;
        }
        w.put("T[");
        w.put_uint(d.seq[i].id);
        w.put("]=[");
        if (*nodes) write_tree_indexes(w, **nodes, next);
        w.put("];");
        // The spooled tree is released before the next one is loaded, keeping only one tree in
        // memory at a time.
        loaded.reset();
    }
    w.put("</script>\n");
}

void write_script(PageWriter& w, std::string_view js) {
    w.put("<script>");
    w.put(js);
    w.put("</script>\n");
}

template <typename At>
Status write_dossier(size_t count, At at, const std::string& path, const DossierOptions& o) {
    DossierData d;
    TRY(gather_rows(count, at, o, d));
    // For example, with a cap of 5000 and 5003 counted rows, the page is truncated.
    const bool truncated = o.max_messages && d.total_rows > *o.max_messages;
    if (o.max_lanes && d.lanes.size() > *o.max_lanes)
        return Error(FlowDossierTooWide{d.lanes.size(), *o.max_lanes}.message());
    TRY(gather_tree_strings(d, o.spool));

    if (truncated) {
        fmt::print(stderr,
                   "⚠️  HTML Flow Dossier truncated to the first {} of {} messages. Use --format lazy or a "
                   "sessions.fxt.xml template to see them all.\n",
                   d.rows.size(), d.total_rows);
    } else if (d.rows.size() > kSlowPageRows) {
        fmt::print(stderr, "⚠️  combined HTML output has {} messages and may be slow to open and navigate. Consider {}.\n",
                   d.rows.size(),
                   o.flow_key ? "defining more fine-grained sessions in your sessions.fxt.xml so each session holds "
                                "fewer messages"
                              : "--format pdf, which renders the sequence diagram without the large HTML message list");
    }
    // Flushed so that the warning appears before the possibly long write.
    std::fflush(stderr);

    std::string target = o.gzip ? path + ".gz" : path;
    auto slash = target.find_last_of('/');
    // Only '/' separators are considered. The slash > 0 check keeps a path such as "/x" from
    // trying to create the root.
    if (slash != std::string::npos && slash > 0) {
        std::string parent = target.substr(0, slash);
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return Error(fmt::format("Failed to create directory {}", parent))
                .with_cause(file_io::os_error_cause(ec.value()));
    }
    PageWriter w;
    TRY(w.open(path, o.gzip));

    write_head(w, o);
    w.put("<body>\n");
    // The back link appears only on a session page outside the combined viewer.
    if (!o.combo && o.flow_key)
        w.put("<nav class=\"dossier-back\"><a href=\"../../index.html\" title=\"Back to Session Navigator\">&larr; "
              "SESSION NAVIGATOR</a></nav>\n");
    std::string subtitle;
    if (o.capture_path)
        subtitle = fmt::format("<span class=\"root-path\">{}</span>", escape_html(last_path_part(*o.capture_path)));
    w.put(render_masthead(o.flow_key ? "trellisan · session" : "trellisan · explore", o.title.value_or("Message Trace"),
                          {}, subtitle, !o.flow_key && !subtitle.empty()));
    w.put('\n');
    if (truncated)
        w.put(fmt::format(
            "<div class=\"md\" style=\"border-left-color:var(--warning-color,#b8860b);background:var(--bg-stripe,"
            "#fff8e1)\"><p><strong>⚠ Truncated:</strong> showing the first {} of {} messages, the most one HTML "
            "page holds{}. {}</p></div>\n",
            d.rows.size(), d.total_rows,
            o.trees_over_size ? ", and the per-message field tree is omitted because the capture exceeds the 15 MB "
                                "HTML threshold"
                              : "",
            o.flow_key ? "Split this session further, or use <code>--format lazy</code>, to see every message."
                       : "Use a <code>sessions.fxt.xml</code> template to chunk into per-session dossiers, or "
                         "<code>--format lazy</code>, to see every message."));
    if (!o.combo) {
        w.put("<div class=\"dossier-shell\">\n<aside class=\"dossier-pin\">\n<h2>Sequence Diagram</h2>\n");
        write_sequence_section(w, d.lanes, d.seq, o.result, o.lane_order);
        w.put("</aside>\n<div class=\"dossier-divider\" id=\"dossier-divider\" role=\"separator\" "
              "aria-orientation=\"vertical\" tabindex=\"0\" aria-label=\"Resize panels\"></div>\n"
              "<main class=\"dossier-flow\">\n<h2 class=\"dossier-flow-heading\">Message Details</h2>\n");
    }
    // Ids are zero-padded to five digits, so 42 becomes "m00042". A uint32_t has at most ten
    // digits, so any id fits in the buffer.
    char id[16];
    for (size_t i = 0; i < d.seq.size(); ++i) {
        auto n = fmt::format_to_n(id, sizeof id, "{:05}", d.seq[i].id).size;
        // The cards are empty placeholders. data-mi is the row's index into M, which the card
        // script uses to build the card.
        w.put("<div class=\"mc mc-lazy\" id=\"m");
        w.put(std::string_view(id, n));
        w.put("\" data-mi=\"");
        w.put_uint(i);
        w.put("\"></div>\n");
    }
    if (!o.combo) w.put("</main>\n</div>\n");

    Status tree_error;
    write_data_script(w, d, o, o.spool, tree_error);
    // A tree load failure ends the write here, before the scripts and finish().
    TRY(std::move(tree_error));

    write_script(w, assets::tree_view_js);
    write_script(w, assets::anchor_nav_js);
    if (!o.combo) write_script(w, assets::pin_rows_js);
    write_script(w, assets::message_cards_js);
    write_script(w, assets::pin_height_js);
    write_script(w, assets::split_divider_js);
    write_script(w, assets::theme_toggle_js);
    w.put(kLiveReloadTag);
    if (!o.combo) {
        w.put(assets::statusbar_html);
        if (!assets::statusbar_html.ends_with('\n')) w.put('\n');
    }
    w.put("</body>\n</html>\n");
    // Write errors are collected in the writer and checked before finishing, so a failed write is
    // not finalised as a good page.
    TRY(w.status());
    return w.finish();
}

}  // namespace

// The two overloads differ only in how the accessor reaches the i-th message.
Status write_flow_dossier(std::span<const engine::FlowMessage> messages, const std::string& path,
                          const DossierOptions& options) {
    return write_dossier(
        messages.size(), [&](size_t i) -> const engine::FlowMessage& { return messages[i]; }, path, options);
}

Status write_flow_dossier(std::span<const engine::FlowMessage* const> messages, const std::string& path,
                          const DossierOptions& options) {
    return write_dossier(
        messages.size(), [&](size_t i) -> const engine::FlowMessage& { return *messages[i]; }, path, options);
}

// Counts the distinct endpoint labels over both the source and destination of every message; the
// map is used only as a set.
size_t count_dossier_lanes(std::span<const engine::FlowMessage* const> messages, const std::string& axis,
                           const HostsMap* hosts) {
    std::unordered_map<std::string, bool> seen;
    for (const auto* m : messages) {
        seen.emplace(endpoint_label(build_json_endpoint(m->src, hosts, axis), hosts, axis), true);
        seen.emplace(endpoint_label(build_json_endpoint(m->dst, hosts, axis), hosts, axis), true);
    }
    return seen.size();
}

}  // namespace trellisan
