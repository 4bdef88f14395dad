/*
 * Turns each PDML node into a FieldNode placed in the packet's proto tree and hands its value to
 * the template matchers and session keys that asked for that field. open_tree_node numbers proto
 * instances from 1 and numbers field groups, keeps the open protos on stacks in FilterPipeline,
 * and marks nodes met after an IP header inside ICMP as quoted. index_field_node then looks the
 * name up in the routes, records session values, and feeds the endpoint rings, field masks, opcode
 * and parameters of each interested matcher. It repeats the work under an alias name where the
 * route has one.
 */
#include "engine/filter_pipeline.hpp"

#include "fxt/pattern.hpp"

#include <re2/re2.h>

#include <algorithm>

namespace trellisan::engine {

namespace {

IpLayer layer_of(const FilterPipeline& p, uint32_t name_id) {
    // Name ids beyond proto_layers count as Other.
    return name_id < p.proto_layers.size() ? p.proto_layers[name_id] : IpLayer::Other;
}

// An ICMP or ICMPv6 proto is open: an IP header met now is the one an error quotes.
bool inside_icmp(const FilterPipeline& p) {
    return std::any_of(p.proto_name_stack.begin(), p.proto_name_stack.end(),
                       [&](uint32_t id) { return layer_of(p, id) == IpLayer::Icmp; });
}

}  // namespace

FieldNode open_tree_node(FilterPipeline& p, bool is_proto, std::optional<std::string_view> name,
                         std::optional<std::string_view> show, std::optional<std::string_view> showname) {
    FieldNode node;
    node.name = name.value_or(std::string_view{});
    node.show = show.value_or(std::string_view{});
    // The display text prefers showname, then show, then the name.
    node.display = showname ? *showname : show ? *show : node.name;
    if (is_proto) {
        // Instance ids start at 1 so that 0 can stand for no enclosing proto; a top-level proto
        // gets parent 0, and instances[0] then collects its IP children.
        uint32_t parent = p.proto_stack.empty() ? 0 : p.proto_stack.back();
        uint32_t id = ++p.instance_counter;
        p.proto_stack.push_back(id);
        auto it = p.proto_names.find(node.name);
        if (it == p.proto_names.end()) {
            // Name ids are handed out in order of first sight, starting at 1, and the IP layer of
            // each new name is classified once and cached in proto_layers.
            it = p.proto_names.emplace(std::string(node.name), static_cast<uint32_t>(p.proto_names.size() + 1)).first;
            if (p.proto_layers.size() <= it->second) p.proto_layers.resize(it->second + 1, IpLayer::Other);
            p.proto_layers[it->second] = ip_layer_of(node.name);
        }
        uint32_t name_id = it->second;
        if (p.instances.size() <= id) p.instances.resize(id + 1);
        p.instances[id] = ProtoInstance{parent, name_id, p.group_counter, false, 0, 0};
        switch (layer_of(p, name_id)) {
            case IpLayer::Ip:
                // This code only ever sets quoting: an IP header opened while an ICMP proto is
                // open turns it on for every node built after it.
                if (!p.quoting) p.quoting = inside_icmp(p);
                // An IP header records itself as its parent's latest IP child, and a transport
                // header takes the parent's latest IP child as its own IP header. Example: ip as
                // instance 3, ip as 5 inside a tunnel, then tcp as 6, all top-level, give tcp an
                // ip_header of 5.
                p.instances[parent].last_ip_child = id;
                break;
            case IpLayer::Transport: p.instances[id].ip_header = p.instances[parent].last_ip_child; break;
            default: break;
        }
        p.proto_name_stack.push_back(name_id);
        // A proto pushes group 0, so the first field under it opens a fresh group.
        p.group_stack.push_back(0);
    } else {
        uint32_t group;
        // A field nested in a grouped field shares that group, and a field directly under a proto
        // takes the next group_counter value. Example: two sibling fields under a proto get groups
        // 7 and 8, and a subfield of the first also gets 7.
        if (!p.group_stack.empty() && p.group_stack.back() != 0) {
            group = p.group_stack.back();
        } else {
            group = ++p.group_counter;
        }
        p.group_stack.push_back(group);
    }
    node.proto_instance = p.proto_stack.empty() ? 0 : p.proto_stack.back();
    node.field_group = is_proto ? 0 : p.group_stack.back();
    node.proto_name_id = p.proto_name_stack.empty() ? 0 : p.proto_name_stack.back();
    node.quoted = p.quoting;
    return node;
}

std::optional<std::string> extract_field_value(const fxt::FieldExtractionTemplate& t, const FieldNode& n) {
    if (t.text != n.name) return std::nullopt;
    bool detailed = t.display == fxt::DisplayMode::Detailed;
    // Detailed mode reads the display text and Brief reads the show value.
    std::string_view text = detailed ? n.display : n.show;
    if (!t.match) return std::string(text);
    const re2::RE2* re = t.compiled_match();
    // A match whose regex is not compiled yields nothing.
    if (!re) return std::nullopt;
    auto apply = [&](std::string_view s) -> std::optional<std::string> {
        if (!RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), *re)) return std::nullopt;
        // Without replace, the whole text is returned once the regex matches anywhere in it; with
        // replace, every match is rewritten.
        if (!t.replace) return std::string(s);
        return fxt::replace_all(*re, s, *t.replace);
    };
    if (auto v = apply(text)) return v;
    // In Detailed mode, when the display text fails, the show value is tried instead.
    if (detailed) return apply(n.show);
    return std::nullopt;
}

void push_key_ring(FieldSlot& slot, const FieldNode& node) {
    auto v = extract_field_value(slot.tmpl, node);
    if (!v) return;
    // The ring index wraps at capacity: with capacity 4, the fifth value (pushed 4) lands at index
    // 0 and overwrites the first. values grows only as far as a write needs.
    size_t at = static_cast<size_t>(slot.pushed % slot.capacity());
    if (at >= slot.values.size()) slot.values.resize(at + 1);
    slot.values[at] = std::move(*v);
    ++slot.pushed;
}

std::optional<std::string_view> key_ring_value(const EndpointFields& side) {
    // When the address must come from the IP header of the port's transport header, only that
    // captured address counts, never the ring's latest value.
    if (side.address_from_port_header) {
        if (!side.has_header_address) return std::nullopt;
        return std::string_view(side.header_address);
    }
    if (auto v = side.address.current()) return v;
    if (side.fallback) return side.fallback->current();
    return std::nullopt;
}

void clear_endpoint_slots(EndpointFields& side) {
    side.address.clear();
    if (side.port) side.port->clear();
    if (side.fallback) side.fallback->clear();
    side.address_header = 0;
    side.has_header_address = false;
}

namespace {

// Pushes the field into the ring of a slot named like it; true when it took a value.
bool push_named(FieldSlot& slot, const FieldNode& node) {
    // The result is true only when the name matches and extraction gave a value, judged by whether
    // pushed grew.
    if (slot.tmpl.text != node.name) return false;
    uint64_t before = slot.pushed;
    push_key_ring(slot, node);
    return slot.pushed != before;
}

void feed_side(const FilterPipeline& p, EndpointFields& side, const FieldNode& node) {
    // address_header remembers which proto instance gave the last address.
    if (push_named(side.address, node)) side.address_header = node.proto_instance;
    if (side.port && push_named(*side.port, node) && side.address_from_port_header) {
        // The IP header before this transport header at its level has been read whole by
        // now, so its address is the ring's latest value when it gave one.
        uint32_t t = node.proto_instance;
        uint32_t header = t < p.instances.size() ? p.instances[t].ip_header : 0;
        auto address = side.address.current();
        // The flag holds only when the ring's latest address came from exactly that IP header; an
        // address from any other header leaves it false.
        side.has_header_address = header != 0 && address && side.address_header == header;
        if (side.has_header_address) side.header_address.assign(*address);
    }
    if (side.fallback) push_named(*side.fallback, node);
}

Position position_of(const FilterPipeline& p, const TemplateMatcher& m, const FieldNode& node) {
    Position at;
    at.instance = node.proto_instance;
    at.group = node.field_group;
    at.name_id = node.proto_name_id;
    uint32_t first_of_name =
        node.proto_name_id < p.first_instance_by_name.size() ? p.first_instance_by_name[node.proto_name_id] : 0;
    // earlier holds when this proto name first appeared before the matcher's first instance; a 0
    // on either side means unknown and gives false.
    at.earlier = first_of_name != 0 && m.first_instance != 0 && first_of_name < m.first_instance;
    return at;
}

void feed_param(FilterPipeline& p, TemplateMatcher& m, const FieldNode& node, const Position& at) {
    // A repeated PDU found for this matcher opens a provisional occurrence before the parameter
    // line is added.
    if (auto d = find_repeated_pdu(m, p)) open_provisional_occurrence(m, *d, p);
    add_param_line(m, node, at, p);
}

void feed_matcher(FilterPipeline& p, TemplateMatcher& m, const FieldNode& node) {
    feed_side(p, m.source, node);
    feed_side(p, m.destination, node);
    if (m.remark) push_named(*m.remark, node);

    if (auto pos = m.field_positions.find(node.name); pos != m.field_positions.end()) {
        // Each proto instance gets a bit mask of the matcher's fields it held, set at the
        // positions built from the sorted names.
        if (m.field_masks.size() <= node.proto_instance) m.field_masks.resize(node.proto_instance + 1);
        m.field_masks[node.proto_instance].set(pos->second);
    }

    Position at = position_of(p, m, node);
    auto ancestry = [&] {
        // ancestry lists the open proto instances and ends with the node's own instance, which is
        // appended when it is not already on top.
        std::vector<uint32_t> path = p.proto_stack;
        if (path.empty() || path.back() != node.proto_instance) path.push_back(node.proto_instance);
        return path;
    };

    std::optional<std::string> opcode = extract_field_value(m.opcode.tmpl, node);
    if (opcode) {
        // An opcode value the template accepts advances the matcher, and the field is then not
        // also fed as a parameter.
        advance_template_matcher(m, opcode, at, ancestry(), false, p);
        return;
    }
    bool is_opcode_field = node.name == m.opcode.tmpl.text;
    if (!is_opcode_field || m.opcode_is_param) {
        feed_param(p, m, node, at);
        return;
    }
    // An opcode field whose value the template does not take.
    if (m.pending && m.anchor.instance == at.instance && (at.group == 0 || at.group == m.anchor.group)) return;
    // Any other opcode field advances the matcher with no opcode value, which lets it close what
    // is pending.
    advance_template_matcher(m, std::nullopt, at, ancestry(), false, p);
}

void record_session_value(FilterPipeline& p, const FieldNode& node, const FieldRoute& route) {
    if (route.key) {
        auto [it, fresh] = p.packet_field_values.try_emplace(std::string(node.name), node.show);
        if (!fresh) {
            it->second += ',';
            it->second += node.show;
        }
        p.packet_instance_values[node.proto_instance][std::string(node.name)] = std::string(node.show);
    } else {
        p.packet_field_values[std::string(node.name)] = std::string(node.show);
    }
}

void index_once(FilterPipeline& p, const FieldNode& node, const FieldRoute* route) {
    if (node.field_group != 0 && node.proto_instance < p.instances.size()) {
        // Any non-proto node carries a nonzero group, so it marks its proto instance as having
        // fields.
        p.instances[node.proto_instance].has_fields = true;
    }
    // A quoted header gives templates neither addresses nor messages, and is no later PDU of
    // the layers it repeats; session keys still see its values, and its fields are shown as
    // parameters of the error's own message (which port or name was unreachable).
    if (node.quoted) {
        if (!route) return;
        if (route->session) record_session_value(p, node, *route);
        for (uint32_t i : route->matchers) {
            TemplateMatcher& m = p.matchers[i];
            // For quoted nodes only parameter feeding is left, and an opcode field counts only
            // when the opcode is also a parameter.
            if (node.name != m.opcode.tmpl.text || m.opcode_is_param) feed_param(p, m, node, position_of(p, m, node));
        }
        return;
    }
    if (node.proto_name_id != 0) {
        if (p.first_instance_by_name.size() <= node.proto_name_id) {
            p.first_instance_by_name.resize(node.proto_name_id + 1, 0);
            p.last_instance_by_name.resize(node.proto_name_id + 1, 0);
        }
        // The first and last instance of each proto name are tracked across the packet, with 0
        // meaning not seen.
        uint32_t& first = p.first_instance_by_name[node.proto_name_id];
        if (first == 0) first = node.proto_instance;
        uint32_t& last = p.last_instance_by_name[node.proto_name_id];
        last = std::max(last, node.proto_instance);
    }
    if (!route) return;
    if (route->session) record_session_value(p, node, *route);
    for (uint32_t i : route->matchers) feed_matcher(p, p.matchers[i], node);
}

}  // namespace

void index_field_node(FilterPipeline& p, const FieldNode& node, const FieldRoute* route) {
    index_once(p, node, route);
    // The alias copy is indexed once under the alias route, and that route's own alias is not
    // followed.
    if (route && route->alias) {
        FieldNode alias = node;
        alias.name = route->alias_name;
        index_once(p, alias, route->alias);
    }
}

void index_field_node(FilterPipeline& p, const FieldNode& node) {
    auto it = p.routes.find(node.name);
    index_field_node(p, node, it == p.routes.end() ? nullptr : &it->second);
}

}  // namespace trellisan::engine
