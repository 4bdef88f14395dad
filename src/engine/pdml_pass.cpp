/*
 * Runs one pass over a PDML token stream, feeding proto and field elements into the filter
 * pipeline and turning each finished packet into flow messages for a session tracker. For each
 * opening element it decodes and checks the attributes and opens a FieldNode. When trees are kept,
 * it extends the JSON text of the packet tree. It also picks up the frame number and epoch time,
 * then indexes the node through its route; end tags pop the stacks. At each packet end tag,
 * end_of_packet collects the matchers' messages, spools the tree once, tracks and merges the
 * messages, and clears the per-packet state.
 */
#include "engine/pdml_pass.hpp"

#include "common/json_text.hpp"
#include "common/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace trellisan::engine {

// Accepts one optional "+" and then only decimal digits that fit in 32 bits. "+12" gives 12, while
// "", "+", "12a" and "4294967296" give nothing.
std::optional<uint32_t> parse_frame_number(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Parses "[sign]seconds[.fraction]". For example, "12.25" gives 12 seconds and 250000000 nanos,
// and "12" gives 12 and 0.
std::optional<Timestamp> parse_epoch_time(std::string_view s) {
    size_t dot = s.find('.');
    std::string_view secs_text = s.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view("0") : s.substr(dot + 1);
    bool negative = false;
    if (!secs_text.empty() && (secs_text[0] == '+' || secs_text[0] == '-')) {
        negative = secs_text[0] == '-';
        secs_text.remove_prefix(1);
    }
    if (secs_text.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    auto [p, ec] = std::from_chars(secs_text.data(), secs_text.data() + secs_text.size(), magnitude);
    if (ec != std::errc() || p != secs_text.data() + secs_text.size()) return std::nullopt;
    // The magnitude may reach 2^63 only when the sign is negative. Negating it in unsigned
    // arithmetic and casting then yields the int64 minimum without signed overflow.
    if (magnitude > (negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1)) return std::nullopt;
    int64_t seconds = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    // Seconds outside this fixed span are rejected.
    if (seconds < -377705116800LL || seconds >= 253402300800LL) return std::nullopt;
    // Only the first nine fraction digits are read, and a shorter fraction is padded with zeros:
    // "5" becomes 500000000 nanos. A non-digit among those nine rejects the whole value.
    frac = frac.substr(0, 9);
    uint32_t nanos = 0;
    for (char c : frac) {
        if (c < '0' || c > '9') return std::nullopt;
        nanos = nanos * 10 + static_cast<uint32_t>(c - '0');
    }
    for (size_t i = frac.size(); i < 9; ++i) nanos *= 10;
    return Timestamp{seconds, nanos};
}

void close_pdml_element(FilterPipeline& p, bool is_proto) {
    if (is_proto) {
        if (!p.proto_stack.empty()) p.proto_stack.pop_back();
        if (!p.proto_name_stack.empty()) p.proto_name_stack.pop_back();
    }
    if (!p.group_stack.empty()) p.group_stack.pop_back();
    // open_tree_text pushes a depth entry even for skipped elements, so this pop always matches a
    // push.
    if (p.emit_trees && !p.tree_stack.empty()) {
        p.tree_stack.pop_back();
        if (p.tree_skipping) {
            // Skipping ends when the top-level geninfo itself closes, which leaves the stack
            // empty.
            if (p.tree_stack.empty()) p.tree_skipping = false;
        } else {
            // Closes the children array and the object that open_tree_text opened for this node.
            p.tree_text += "]}";
            // Only whole top-level nodes count: a packet that ends inside one drops it.
            if (p.tree_stack.empty()) p.tree_closed = p.tree_text.size();
        }
    }
}

namespace {

// Writes the start of a tree node; its children follow, and close_pdml_element ends it.
// A top-level geninfo is left out with everything inside it.
void open_tree_text(FilterPipeline& p, const FieldNode& node) {
    // Inside a skipped geninfo, nothing is written, but a depth entry is still pushed so that
    // close_pdml_element stays balanced.
    if (p.tree_skipping) {
        p.tree_stack.push_back(0);
        return;
    }
    std::string& out = p.tree_text;
    if (p.tree_stack.empty()) {
        if (node.name == "geninfo") {
            p.tree_skipping = true;
            p.tree_stack.push_back(0);
            return;
        }
        // tree_closed is 1 while only "[" is written, so only later top-level nodes get a
        // separating comma.
        if (p.tree_closed > 1) out.push_back(',');
    } else {
        // The parent's flag shows whether a sibling was written before this child.
        if (p.tree_stack.back()) out.push_back(',');
        p.tree_stack.back() = 1;
    }
    out += "{\"name\":";
    json_text::append_string_lower(out, node.name);
    out += ",\"show\":";
    json_text::append_string_lower(out, node.show);
    out += ",\"showname\":";
    json_text::append_string_lower(out, node.display);
    out += ",\"children\":[";
    // The new node starts with no children written.
    p.tree_stack.push_back(0);
}

}  // namespace

namespace {
// Keeps packet_counter, proto_names, proto_layers, routes and the matchers' compiled templates;
// everything else is per-packet and is cleared.
void clear_packet_state(FilterPipeline& p) {
    for (auto& m : p.matchers) reset_matcher(m);
    p.packet_field_values.clear();
    p.packet_instance_values.clear();
    p.frame.reset();
    p.timestamp.reset();
    p.tree_stack.clear();
    p.tree_text.assign(1, '[');
    p.tree_closed = 1;
    p.tree_skipping = false;
    p.instance_counter = 0;
    p.group_counter = 0;
    p.quoting = false;
    p.proto_stack.clear();
    p.proto_name_stack.clear();
    p.first_instance_by_name.clear();
    p.last_instance_by_name.clear();
    p.instances.clear();
    p.group_stack.clear();
}
}  // namespace

// Counts the packet that just ended, then clears its state.
void reset_packet_state(FilterPipeline& p) {
    ++p.packet_counter;
    clear_packet_state(p);
}

namespace {

// Each of name, show and showname decodes into its own buffer, which no other attribute uses. The
// buffers are reused for every element.
struct Attrs {
    std::optional<std::string_view> name, show, showname;
    std::string name_buf, show_buf, showname_buf, other_buf;
};

// Small attribute lists are compared pair by pair; longer ones are sorted by name so that equal
// names become neighbours. The first duplicate found is reported in dup.
bool has_duplicate_name(const std::vector<pdml::Attribute>& attrs, std::string_view& dup) {
    size_t n = attrs.size();
    if (n <= 16) {
        for (size_t i = 1; i < n; ++i) {
            for (size_t j = 0; j < i; ++j) {
                if (attrs[i].name == attrs[j].name) {
                    dup = attrs[i].name;
                    return true;
                }
            }
        }
        return false;
    }
    std::vector<std::string_view> names;
    names.reserve(n);
    for (const auto& a : attrs) names.push_back(a.name);
    std::sort(names.begin(), names.end());
    for (size_t i = 1; i < n; ++i) {
        if (names[i] == names[i - 1]) {
            dup = names[i];
            return true;
        }
    }
    return false;
}

// Reads name, show and showname; every attribute must decode and occur once.
Status read_attributes(const pdml::Tokenizer& tok, Attrs& out) {
    const auto& attrs = tok.attributes();
    std::string_view dup;
    if (has_duplicate_name(attrs, dup)) {
        return Error(fmt::format("duplicate attribute `{}` in <{}>", dup, tok.name()));
    }
    // Attributes missing from this element must not keep the values from the previous one.
    out.name.reset();
    out.show.reset();
    out.showname.reset();
    for (const auto& a : attrs) {
        // Attributes other than these three are decoded only to check that they decode.
        std::string* scratch = &out.other_buf;
        std::optional<std::string_view>* slot = nullptr;
        if (a.name == "name") scratch = &out.name_buf, slot = &out.name;
        else if (a.name == "show") scratch = &out.show_buf, slot = &out.show;
        else if (a.name == "showname") scratch = &out.showname_buf, slot = &out.showname;
        std::string_view value;
        if (!pdml::decoded_value(a.raw, *scratch, value)) {
            return Error(fmt::format("cannot decode the value of attribute `{}` in <{}>", a.name, tok.name()));
        }
        if (slot) *slot = value;
    }
    return {};
}

// Identifies a message by source, destination and first label; a missing port is written as
// "addr:". The caller has already checked that an occurrence exists.
std::array<std::string, 3> flat_triple(const FlowMessage& m) {
    return {fmt::format("{}:{}", m.src.addr, m.src.port.value_or("")),
            fmt::format("{}:{}", m.dst.addr, m.dst.port.value_or("")), m.occurrences.front().label};
}

Status end_of_packet(FilterPipeline& p, SessionTracker& tracker) {
    // Lines of a later same-named PDU are first moved into a provisional occurrence. The flush in
    // take_matched_message drops that occurrence because it has no opcode.
    for (auto& m : p.matchers) {
        if (auto d = find_repeated_pdu(m, p)) open_provisional_occurrence(m, *d, p);
    }
    std::vector<FlowMessage> messages;
    // Matchers are asked in order. Without multi_match, the first message ends the search, and the
    // reset at the end of the packet clears the other matchers.
    for (auto& m : p.matchers) {
        if (auto msg = take_matched_message(m)) {
            messages.push_back(std::move(*msg));
            if (!p.multi_match) break;
        }
    }
    if (!messages.empty()) {
        // The tree goes to disk once; the packet's messages share where it lies.
        std::optional<TreeRef> tree;
        // Only whole top-level nodes are written: the text is cut at tree_closed and its array is
        // closed. A packet with no closed node writes no tree.
        if (p.emit_trees && tracker.trees && p.tree_closed > 1) {
            p.tree_text.resize(p.tree_closed);
            p.tree_text.push_back(']');
            auto ref = tracker.trees->append(p.tree_text);
            // A spool failure ends the pass with the spool's error.
            if (!ref) return std::move(ref).error();
            tree = *ref;
        }
        for (auto& msg : messages) {
            // Every message gets the packet's session and key fields, frame, time and tree
            // location.
            msg.field_values = p.packet_field_values;
            msg.instance_values = p.packet_instance_values;
            msg.frame = p.frame;
            msg.timestamp = p.timestamp;
            msg.tree_ref = tree;
        }
        PacketInfo info{p.frame, p.timestamp};
        // Each message is tracked on its own before the messages merge.
        for (const auto& msg : messages) track_message(tracker, info, msg);

        // Later messages append their occurrences to the first one.
        FlowMessage candidate = std::move(messages.front());
        for (size_t i = 1; i < messages.size(); ++i) append_occurrences(candidate, std::move(messages[i]));
        // A non-filter message is always kept. A filter message is kept only the first time its
        // triple is seen.
        if (!candidate.filter) {
            tracker.messages.push_back(std::move(candidate));
        } else if (!candidate.occurrences.empty()) {
            auto triple = flat_triple(candidate);
            if (tracker.seen_explore.count(triple)) {
                // In implicit mode tracking has already recorded this triple and
                // counted any repeat; counting here again would count first sightings.
                if (!tracker.implicit_mode) {
                    // Outside implicit mode, a repeat is counted once per frame number. A packet
                    // without a frame number is always counted.
                    if (!p.frame) ++tracker.deduplicated;
                    else if (tracker.counted_frames.insert(*p.frame).second) ++tracker.deduplicated;
                }
            } else {
                tracker.seen_explore.insert(std::move(triple));
                tracker.messages.push_back(std::move(candidate));
            }
        }
    }
    reset_packet_state(p);
    return {};
}

}  // namespace

Result<PdmlPassOutput> run_pdml_pass(pdml::Tokenizer& tok, StderrDrain* drain, FilterPipeline& p,
                                     const fxt::Fxt& fxt, const std::optional<std::string>& source_label,
                                     const std::function<void()>& stop_children) {
    PdmlPassOutput out;
    out.tracker = new_session_tracker(fxt);
    SessionTracker& tracker = out.tracker;
    if (source_label) {
        // An existing label keeps its index in source_files; a new label is appended. Either way,
        // index is the label's position.
        auto it = std::find(tracker.source_files.begin(), tracker.source_files.end(), *source_label);
        size_t index = static_cast<size_t>(it - tracker.source_files.begin());
        if (it == tracker.source_files.end()) tracker.source_files.push_back(*source_label);
        tracker.current_source = static_cast<uint16_t>(index);
    }
    // Stops the child processes when a callback is given, then returns their trimmed stderr, or an
    // empty string without a drain.
    auto finish_children = [&]() -> std::string {
        if (stop_children) stop_children();
        if (!drain) return {};
        return std::string(utf8::trim(drain->join()));
    };
    // The spool is created before any packet is read. If creation fails, the children are stopped
    // and the pass ends.
    if (p.emit_trees) {
        auto spool = TreeSpool::create(p.trees_dir);
        if (!spool) {
            finish_children();
            return std::move(spool).error();
        }
        tracker.trees = std::move(*spool);
    }
    // A pass that ended inside a packet must not leave its half packet to this one.
    clear_packet_state(p);
    // packet_counter persists across passes, so this pass's packet count is taken as a difference.
    uint64_t packets_before = p.packet_counter;
    Attrs attrs;
    while (true) {
        pdml::Token t = tok.next();
        if (t == pdml::Token::End) break;
        if (t == pdml::Token::Error) {
            std::string err = finish_children();
            if (err.empty()) return Error(fmt::format("Error parsing XML: {}", tok.error()));
            return Error::ending_in_lines(fmt::format("Error parsing XML: {}", tok.error()), "\ntshark stderr: " + err);
        }
        std::string_view name = tok.name();
        bool is_proto = name == "proto";
        // Only proto and field elements feed the pipeline. Of all other elements, only the packet
        // end tag matters: it forms the packet's messages.
        if (!is_proto && name != "field") {
            if (t == pdml::Token::EndTag && name == "packet") {
                if (Status s = end_of_packet(p, tracker); !s) {
                    finish_children();
                    return std::move(s).error();
                }
            }
            continue;
        }
        // An end tag pops what the opening of its proto or field element pushed.
        if (t == pdml::Token::EndTag) {
            close_pdml_element(p, is_proto);
            continue;
        }
        if (Status s = read_attributes(tok, attrs); !s) {
            finish_children();
            return std::move(s).error();
        }
        FieldNode node = open_tree_node(p, is_proto, attrs.name, attrs.show, attrs.showname);
        if (p.emit_trees) open_tree_text(p, node);
        const FieldRoute* route = nullptr;
        if (auto it = p.routes.find(node.name); it != p.routes.end()) route = &it->second;
        // A cheap prefix test before the two exact comparisons. 12 is the length of
        // "frame.number", the shorter of the two names.
        if (node.name.size() >= 12 && node.name.substr(0, 6) == "frame.") {
            if (node.name == "frame.number") {
                // An unparsable frame number or time leaves whatever value this packet already
                // set.
                if (auto f = parse_frame_number(node.show)) p.frame = f;
            } else if (node.name == "frame.time_epoch") {
                if (auto ts = parse_epoch_time(node.show)) {
                    p.timestamp = ts;
                    // The tracker also keeps the latest packet time across packets.
                    tracker.last_packet_time = ts;
                }
            }
        }
        index_field_node(p, node, route);
        // A self-closing element has no end tag, so it is closed here, right after it is indexed.
        if (t == pdml::Token::EmptyTag) close_pdml_element(p, is_proto);
    }
    // Only packets whose end tag was read are counted; a trailing half packet is not.
    out.packets = p.packet_counter - packets_before;
    if (drain) out.stderr_text = std::string(utf8::trim(drain->join()));
    return out;
}

Result<SessionTracker> process_pdml_stream(pdml::Tokenizer& stream, std::optional<StderrDrain> stderr_drain,
                                           FilterPipeline& pipeline, const fxt::Fxt& fxt,
                                           const std::optional<std::string>& source_label) {
    auto out = run_pdml_pass(stream, stderr_drain ? &*stderr_drain : nullptr, pipeline, fxt, source_label);
    if (!out) return std::move(out).error();
    // Leftover tshark stderr is printed only when it is non-empty, and the tracker is returned
    // either way.
    if (!out->stderr_text.empty())
        fmt::print(stderr, "[tshark stderr]: {}\n", utf8::visible_keeping_lines(out->stderr_text));
    return std::move(out->tracker);
}

}  // namespace trellisan::engine
