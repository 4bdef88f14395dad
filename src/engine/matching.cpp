/*
 * Orders a packet's field lines into the occurrences of one template matcher. Each time the opcode
 * is seen, advance_template_matcher moves the lines that belong with the new PDU out of the
 * pending occurrence, flushes what stays, and opens a new pending occurrence. add_param_line
 * appends lines to the pending occurrence, or to an early list while none is open; the next opcode
 * filters that list by scope and staleness. At the end of a packet, find_repeated_pdu and
 * open_provisional_occurrence split off the lines of a later same-named PDU. take_matched_message
 * then hands the kept occurrences and endpoints over, and reset_matcher clears the per-packet
 * state.
 */
#include "engine/filter_pipeline.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace trellisan::engine {

namespace {

// Instance 0 stands for the packet's top level, and an index past the packet's instances also
// yields 0.
uint32_t name_of(const FilterPipeline& t, uint32_t instance) {
    return instance < t.instances.size() ? t.instances[instance].name_id : 0;
}

uint32_t parent_of(const FilterPipeline& t, uint32_t instance) {
    return instance < t.instances.size() ? t.instances[instance].parent : 0;
}

// k equals y, or y is among k's enclosing protos.
bool lies_inside(const FilterPipeline& t, uint32_t k, uint32_t y) {
    // The walk also stops when a parent is not below its child, so a malformed chain cannot loop
    // forever. Reaching 0 counts as inside only when y is the top level, so with y = 0 every
    // instance lies inside.
    while (k != 0) {
        if (k == y) return true;
        uint32_t parent = parent_of(t, k);
        if (parent >= k) return false;  // parents always precede their children
        k = parent;
    }
    return y == 0 && k == 0;
}

// Instances after k that lie inside it follow k directly.
uint32_t subtree_end(const FilterPipeline& t, uint32_t k) {
    // Relies on instances being numbered in document order, so a subtree is one run. For example,
    // if 3 holds 4 and 5 and 6 is its sibling, subtree_end(3) is 6.
    uint32_t j = k + 1;
    while (j <= t.instance_counter && lies_inside(t, j, k)) ++j;
    return j;
}

// ORs the masks of k and of everything inside it. Instances beyond field_masks add nothing.
FieldMask subtree_mask(const TemplateMatcher& m, const FilterPipeline& t, uint32_t k) {
    FieldMask u;
    uint32_t end = subtree_end(t, k);
    for (uint32_t j = k; j < end && j < m.field_masks.size(); ++j) u |= m.field_masks[j];
    return u;
}

// k counts as another PDU of y's protocol when it has the same proto name and its subtree has at
// least one field. If k has no mask, or its subtree mask is empty, the name alone decides;
// otherwise the two subtrees must share a field bit.
bool is_sibling_pdu(const TemplateMatcher& m, const FilterPipeline& t, uint32_t k, uint32_t y) {
    if (name_of(t, k) != name_of(t, y)) return false;
    uint32_t end = subtree_end(t, k);
    bool any_fields = false;
    for (uint32_t j = k; j < end && j < t.instances.size(); ++j) any_fields = any_fields || t.instances[j].has_fields;
    if (!any_fields) return false;
    if (m.field_masks.size() <= k) return true;
    FieldMask uk = subtree_mask(m, t, k);
    if (uk.none()) return true;
    return (uk & subtree_mask(m, t, y)).any();
}

// A name id past the table yields 0, which is never later than any instance.
uint32_t last_of_name(const FilterPipeline& t, uint32_t name_id) {
    return name_id < t.last_instance_by_name.size() ? t.last_instance_by_name[name_id] : 0;
}

uint32_t group_base_of(const FilterPipeline& t, uint32_t instance) {
    return instance < t.instances.size() ? t.instances[instance].group_base : 0;
}

bool contains(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

}  // namespace

// Opens a new pending occurrence at pos, labelled with the opcode value. Without a value it is a
// placeholder that flush drops. path lists pos's enclosing proto instances, outermost first, as
// open_provisional_occurrence builds it.
void advance_template_matcher(TemplateMatcher& m, const std::optional<std::string>& value, const Position& pos,
                              const std::vector<uint32_t>& path, bool provisional, const FilterPipeline& t) {
    const Position a = m.anchor;
    // A new occurrence starts when the opcode sits in another proto instance, or in the same
    // instance under a different non-zero group. A zero group never splits.
    bool differs = pos.instance != a.instance || (pos.group != 0 && pos.group != a.group);
    // An opcode found inside the instance of a provisional occurrence takes its lines over.
    bool descends = m.pending_provisional && pos.instance != 0 && lies_inside(t, pos.instance, a.instance);
    // Fixed by the first call with a non-zero instance, and kept until reset_matcher.
    if (m.first_instance == 0) m.first_instance = pos.instance;

    // c is the depth that path shares with the old anchor's path. For example, anchor_path {1,4}
    // and path {1,4,7} give c = 2 and anchor_is_prefix true, while {1,5} gives c = 1 and false.
    size_t c = 0;
    while (c < m.anchor_path.size() && c < path.size() && m.anchor_path[c] == path[c]) ++c;
    bool anchor_is_prefix = c == m.anchor_path.size();

    std::vector<std::string> moved_lines;
    std::vector<RequiredRecord> moved_required;
    // Lines that belong with the new opcode leave the pending occurrence before it is flushed, so
    // the flush judges it only on the lines that stay.
    if ((differs || descends) && m.pending) {
        auto moves = [&](const Position& r) {
            if (descends) return true;
            // Lines recorded in the new opcode's instance move. When that instance is also the
            // anchor's, only the lines of the new group move.
            if (r.instance == pos.instance && (pos.instance != a.instance || r.group == pos.group)) return true;
            // A line flagged earlier, from another proto name and with its shared depth within c,
            // moves in two cases: its instance lies between the old anchor and the new one, or,
            // once the path has left the anchor's, it sits on the shared part of the new path in a
            // later group than the anchor's.
            if (r.earlier && r.name_id != pos.name_id && c >= r.depth) {
                if (a.instance < r.instance && r.instance < pos.instance) return true;
                if (pos.instance != a.instance && !anchor_is_prefix &&
                    std::find(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(c), r.instance) !=
                        path.begin() + static_cast<std::ptrdiff_t>(c) &&
                    r.group > a.group) {
                    return true;
                }
            }
            return false;
        };
        auto& params = m.pending->params;
        std::vector<std::string> kept_lines;
        std::vector<Position> kept_positions;
        for (size_t i = 0; i < params.size(); ++i) {
            // pending_positions runs parallel to params, index for index, so both are rebuilt
            // together.
            if (moves(m.pending_positions[i])) {
                moved_lines.push_back(std::move(params[i]));
            } else {
                kept_lines.push_back(std::move(params[i]));
                kept_positions.push_back(m.pending_positions[i]);
            }
        }
        params = std::move(kept_lines);
        m.pending_positions = std::move(kept_positions);
        // Required records follow their lines, so a required param whose line moved no longer
        // counts for the occurrence being flushed.
        if (m.pending_required) {
            std::vector<RequiredRecord> kept;
            for (auto& rec : *m.pending_required) {
                if (moves(rec.pos)) moved_required.push_back(rec);
                else kept.push_back(rec);
            }
            *m.pending_required = std::move(kept);
        }
    }
    // What stayed becomes an occurrence only if it has an opcode and every required param. The
    // flush also clears the anchor.
    flush_template_matcher(m);

    bool matched_before = m.matched;
    if (value) m.matched = true;

    std::vector<std::string> lines;
    std::vector<Position> positions;
    std::vector<RequiredRecord> required;
    if (!value) {
        // Before any match, the first position seen without a value marks the scope that early
        // lines are later checked against.
        if (!matched_before && !m.scope) m.scope = pos;
    } else {
        std::vector<std::string> early = std::move(m.early_params);
        std::vector<Position> early_pos = std::move(m.early_positions);
        std::vector<RequiredRecord> early_req = std::move(m.early_required);
        m.early_params.clear();
        m.early_positions.clear();
        m.early_required.clear();
        // This occurrence takes all early lines, whether or not they survive, and the scope is
        // used up with them.
        std::optional<Position> scope = std::exchange(m.scope, std::nullopt);

        // An early line is out of scope when a later instance of its proto name exists, because
        // the line then belonged to an earlier PDU. Inside the scope's own grouped instance, a
        // line is out when it shares the scope's group or when a same-named instance follows the
        // scope's instance.
        auto out_of_scope = [&](const Position& r) {
            if (!scope) return false;
            const Position& s = *scope;
            if (s.group != 0 && r.instance == s.instance) {
                return r.group == s.group || last_of_name(t, r.name_id) > s.instance;
            }
            return last_of_name(t, r.name_id) > r.instance;
        };
        std::vector<size_t> survivors;
        for (size_t i = 0; i < early.size(); ++i) {
            if (!out_of_scope(early_pos[i])) survivors.push_back(i);
        }
        std::vector<RequiredRecord> req_survivors;
        for (const auto& rec : early_req) {
            if (!out_of_scope(rec.pos)) req_survivors.push_back(rec);
        }

        // Later PDUs of protocols on the opcode's ancestry that the opcode is not in.
        std::vector<uint32_t> w;
        // For example, this catches a second same-named header that sits before the opcode, off
        // its path, and has fields overlapping those of the header on the path.
        for (uint32_t k = 1; k < pos.instance; ++k) {
            if (contains(path, k)) continue;
            for (uint32_t y : path) {
                if (y != 0 && is_sibling_pdu(m, t, k, y)) {
                    w.push_back(k);
                    break;
                }
            }
        }
        // A line is stale when its instance or one of its ancestors is in w. A grouped line on the
        // path is also stale when a w instance's group base equals the line's group, and a
        // same-named path instance's group base matches a surviving early line at the same
        // instance.
        auto stale = [&](const Position& r) {
            if (w.empty()) return false;
            for (uint32_t k = r.instance; k != 0;) {
                if (contains(w, k)) return true;
                uint32_t parent = parent_of(t, k);
                if (parent >= k) break;
                k = parent;
            }
            if (r.group == 0 || !contains(path, r.instance)) return false;
            for (uint32_t x : w) {
                if (group_base_of(t, x) != r.group) continue;
                uint32_t wn = name_of(t, x);
                for (uint32_t y : path) {
                    if (name_of(t, y) != wn) continue;
                    uint32_t yb = group_base_of(t, y);
                    for (size_t i : survivors) {
                        if (early_pos[i].instance == r.instance && early_pos[i].group == yb) return true;
                    }
                }
            }
            return false;
        };
        std::vector<bool> drop(early.size(), false);
        // Staleness is decided for all survivors before any of them is moved, because stale reads
        // the whole survivors list.
        for (size_t i : survivors) drop[i] = stale(early_pos[i]);
        for (size_t i : survivors) {
            if (drop[i]) continue;
            lines.push_back(std::move(early[i]));
            positions.push_back(early_pos[i]);
        }
        for (const auto& rec : req_survivors) {
            if (!stale(rec.pos)) required.push_back(rec);
        }
    }

    MessageOccurrence occ;
    occ.label = value.value_or(std::string());
    occ.params = std::move(lines);
    // Moved lines follow the early ones and take the new position, and so do their required
    // records, so a later split treats them as lines of this occurrence.
    for (auto& l : moved_lines) {
        occ.params.push_back(std::move(l));
        positions.push_back(pos);
    }
    occ.style = m.style;
    for (auto& rec : moved_required) {
        rec.pos = pos;
        required.push_back(rec);
    }
    m.pending = std::move(occ);
    m.pending_positions = std::move(positions);
    m.pending_required = std::move(required);
    m.anchor = pos;
    m.anchor_path = path;
    m.pending_provisional = provisional;
    // flush reads this flag: an occurrence opened without an opcode value is dropped.
    m.pending_has_opcode = value.has_value();
}

void add_param_line(TemplateMatcher& m, const FieldNode& node, Position pos, const FilterPipeline& t) {
    // depth counts how many of the anchor's enclosing protos are still open around this field.
    // advance_template_matcher compares it against c.
    size_t depth = 0;
    while (depth < m.anchor_path.size() && depth < t.proto_stack.size() && m.anchor_path[depth] == t.proto_stack[depth]) {
        ++depth;
    }
    pos.depth = static_cast<uint32_t>(depth);
    std::optional<std::string> line;
    size_t made_by = 0;
    // Params are tried in order and the first one that yields a line wins. A named param that
    // reads a name only stores it, and later params still try the same node.
    for (size_t i = 0; i < m.params.size() && !line; ++i) {
        ParamExtractor& p = m.params[i];
        if (p.is_named()) {
            // The name waits in pending_name until a value field arrives. A value with no waiting
            // name stands alone.
            if (auto name = extract_field_value(p.field.tmpl, node)) {
                p.pending_name = std::move(*name);
                continue;
            }
            if (auto v = extract_field_value(p.value->tmpl, node)) {
                if (p.pending_name) {
                    line = fmt::format("{}: {}", *p.pending_name, *v);
                    p.pending_name.reset();
                } else {
                    line = std::move(*v);
                }
                made_by = i;
            }
        } else if (auto v = extract_field_value(p.field.tmpl, node)) {
            const auto& name = p.field.tmpl.text;
            // A detailed display, a nameless template or a value that already contains ": " is
            // used as it is. Otherwise the name is prefixed, e.g. name tcp.port and value 80 give
            // "tcp.port: 80".
            if (p.field.tmpl.display == fxt::DisplayMode::Detailed || name.empty() ||
                v->find(": ") != std::string::npos) {
                line = std::move(*v);
            } else {
                line = fmt::format("{}: {}", name, *v);
            }
            made_by = i;
        }
    }
    if (!line) return;
    // With no pending occurrence, the line waits in the early list for the next opcode to sort it.
    if (m.pending) {
        m.pending->params.push_back(std::move(*line));
        m.pending_positions.push_back(pos);
    } else {
        m.early_params.push_back(std::move(*line));
        m.early_positions.push_back(pos);
    }
    // A required param leaves a record, so flush can tell whether the occurrence holds it.
    if (m.param_required[made_by]) {
        RequiredRecord rec{static_cast<uint32_t>(made_by), pos};
        if (m.pending) m.pending_required->push_back(rec);
        else m.early_required.push_back(rec);
    }
}

std::optional<uint32_t> find_repeated_pdu(const TemplateMatcher& m, const FilterPipeline& t) {
    // Needs an open occurrence anchored in a real instance with a recorded path.
    if (!m.pending || m.anchor.instance == 0 || m.anchor_path.empty()) return std::nullopt;
    for (uint32_t x : m.anchor_path) {
        // The anchor instance uses the name stored in the anchor; the other instances are looked
        // up.
        uint32_t name = x == m.anchor.instance ? m.anchor.name_id : name_of(t, x);
        uint32_t d = last_of_name(t, name);
        // Returns the last same-named instance after x that lies outside x and counts as a sibling
        // PDU, for example a second header of x's protocol later in the packet.
        if (d > x && !lies_inside(t, d, x) && is_sibling_pdu(m, t, d, x)) return d;
    }
    return std::nullopt;
}

void open_provisional_occurrence(TemplateMatcher& m, uint32_t instance, const FilterPipeline& t) {
    std::vector<uint32_t> path;
    // Collects the instance and its ancestors from the inside out, stops on a parent that is not
    // below its child, then reverses the list so it runs outermost first.
    for (uint32_t k = instance; k != 0;) {
        path.push_back(k);
        uint32_t parent = parent_of(t, k);
        if (parent >= k) break;
        k = parent;
    }
    std::reverse(path.begin(), path.end());
    Position pos;
    pos.instance = instance;
    // Falls back to the anchor's name when the instance has no name recorded.
    pos.name_id = name_of(t, instance) != 0 ? name_of(t, instance) : m.anchor.name_id;
    advance_template_matcher(m, std::nullopt, pos, path, true, t);
}

void flush_template_matcher(TemplateMatcher& m) {
    if (!m.pending) return;
    // The occurrence is kept only if it has an opcode value and, when there are required records,
    // a record for each required param.
    bool keep = m.pending_has_opcode;
    if (keep && m.pending_required) {
        for (size_t i = 0; i < m.param_required.size() && keep; ++i) {
            if (!m.param_required[i]) continue;
            keep = std::any_of(m.pending_required->begin(), m.pending_required->end(),
                               [&](const RequiredRecord& r) { return r.param == i; });
        }
    }
    if (keep) {
        // Each kept occurrence stores its anchor instance beside it, and these become the
        // message's occurrence_anchors.
        m.occurrences.push_back(std::move(*m.pending));
        m.occurrence_anchors.push_back(m.anchor.instance);
    }
    m.pending.reset();
    m.pending_required.reset();
    m.pending_positions.clear();
    m.anchor_path.clear();
    m.anchor = Position{};
    m.pending_provisional = false;
    m.pending_has_opcode = true;
}

std::optional<FlowMessage> take_matched_message(TemplateMatcher& m) {
    flush_template_matcher(m);
    // Yields no message unless the opcode matched at some point in the packet and at least one
    // occurrence was kept.
    if (!m.matched || m.occurrences.empty()) return std::nullopt;
    auto src = key_ring_value(m.source);
    auto dst = key_ring_value(m.destination);
    // Both addresses must be known, and each side with a port template must have a port value;
    // otherwise the packet yields nothing.
    if (!src || !dst) return std::nullopt;
    std::optional<std::string_view> src_port, dst_port;
    if (m.source.port && !(src_port = m.source.port->current())) return std::nullopt;
    if (m.destination.port && !(dst_port = m.destination.port->current())) return std::nullopt;
    FlowMessage msg;
    msg.src.addr = std::string(*src);
    if (src_port) msg.src.port = std::string(*src_port);
    msg.dst.addr = std::string(*dst);
    if (dst_port) msg.dst.port = std::string(*dst_port);
    msg.occurrences = std::move(m.occurrences);
    msg.occurrence_anchors = std::move(m.occurrence_anchors);
    m.occurrences.clear();
    m.occurrence_anchors.clear();
    if (m.remark) {
        if (auto r = m.remark->current()) msg.remark = std::string(*r);
    }
    msg.session_type = m.session_type;
    msg.session_result = m.session_result;
    msg.session_start = m.session_start;
    msg.session_stop = m.session_stop;
    msg.filter = m.filter;
    msg.bookmark = m.bookmark;
    return msg;
}

// Clears everything a packet wrote into the matcher and keeps the compiled templates.
void reset_matcher(TemplateMatcher& m) {
    clear_endpoint_slots(m.source);
    clear_endpoint_slots(m.destination);
    if (m.remark) m.remark->clear();
    m.occurrences.clear();
    m.occurrence_anchors.clear();
    m.pending.reset();
    m.pending_positions.clear();
    m.pending_required.reset();
    m.anchor = Position{};
    m.anchor_path.clear();
    m.pending_provisional = false;
    m.pending_has_opcode = true;
    m.early_params.clear();
    m.early_positions.clear();
    m.early_required.clear();
    m.scope.reset();
    m.first_instance = 0;
    m.matched = false;
    m.field_masks.clear();
    // A name waiting for its value belongs to the packet it was read in.
    for (auto& p : m.params) p.pending_name.reset();
}

}  // namespace trellisan::engine
