/*
 * Builds the FilterPipeline from an Fxt: one TemplateMatcher per message or protocol-message
 * template, plus the routes that tell the indexer which matchers and session keys care about each
 * field name. Each matcher holds FieldSlot rings for its endpoints, opcode, remark and parameters,
 * and once the slots are set, finish_matcher derives the field names, their bit positions and
 * which parameters are required. build_filter_pipeline sorts matchers by priority before indexing
 * names, so every index in field_index and in the routes refers to sorted positions.
 * build_field_routes runs last because it reads field_index and the session name sets.
 */
#include "engine/filter_pipeline.hpp"

#include <algorithm>

namespace trellisan::engine {

namespace {

// Rings start small and grow to their fixed capacity only when a packet pushes that
// many values, so a huge skip-inner cannot exhaust memory up front.
constexpr uint64_t kInitialRing = 16;

// Protocol templates take their fixed fields as plain show values, with no match or replace.
fxt::FieldExtractionTemplate brief_field(std::string_view name) {
    fxt::FieldExtractionTemplate t;
    t.text = std::string(name);
    t.display = fxt::DisplayMode::Brief;
    return t;
}

// A template counts as required only when it is flagged required and also has a match pattern.
bool template_required(const fxt::FieldExtractionTemplate& t) { return t.required && t.match.has_value(); }

void finish_matcher(TemplateMatcher& m) {
    m.field_names =
        collect_matcher_field_names(m.source, m.destination, m.remark, m.opcode, m.params);
    // All the derived values come from the slots, so both builders call this after the slots are
    // final.
    m.opcode_is_param = opcode_field_is_param(m.opcode, m.params);
    m.field_positions = build_field_position_map(m.field_names);
    m.param_required.clear();
    for (const auto& p : m.params) {
        // A parameter is required when either its field template or its value template is.
        bool required = template_required(p.field.tmpl) || (p.value && template_required(p.value->tmpl));
        m.param_required.push_back(required);
    }
}

void copy_attributes(TemplateMatcher& m, const fxt::MessageFields& f) {
    m.style = f.style;
    m.session_type = f.session_type;
    m.session_result = f.session_result;
    // Session and filter flags that are unset default to false.
    m.session_start = f.session_start.value_or(false);
    m.session_stop = f.session_stop.value_or(false);
    m.filter = f.filter.value_or(false);
    m.bookmark = f.bookmark;
    m.priority = f.priority;
}

TemplateMatcher message_matcher(const fxt::Message& msg) {
    // User-defined messages name their own address and port fields and get no fallback address.
    auto side = [](const fxt::NetworkNode& n) {
        EndpointFields e{FieldSlot(n.address), std::nullopt, std::nullopt};
        if (n.port) e.port.emplace(*n.port);
        return e;
    };
    TemplateMatcher m(FieldSlot(msg.opcode), compile_template_params(msg.param), side(msg.source),
                      side(msg.destination));
    if (msg.remark) m.remark.emplace(*msg.remark);
    copy_attributes(m, msg);
    finish_matcher(m);
    return m;
}

}  // namespace

FieldSlot::FieldSlot(const fxt::FieldExtractionTemplate& t) : tmpl(fxt::clone_field_extraction_template(t)) {
    // A slot starts with at most 16 entries, or fewer when its capacity is smaller.
    values.resize(static_cast<size_t>(std::min<uint64_t>(capacity(), kInitialRing)));
}

std::optional<std::string_view> FieldSlot::current() const {
    if (pushed == 0) return std::nullopt;
    // skip_inner k picks the value pushed k places before the newest. Example: capacity 4, k 1 and
    // three values pushed give index (3-1-1)%4 = 1, the second value. When no more than k values
    // were pushed, values[0] is returned.
    uint64_t k = tmpl.skip_inner;
    uint64_t cap = capacity();
    if (pushed > k) return std::string_view(values[static_cast<size_t>((pushed - 1 - k) % cap)]);
    return std::string_view(values[0]);
}

bool TemplateMatcher::source_address_captured() const { return key_ring_value(source).has_value(); }
bool TemplateMatcher::destination_address_captured() const { return key_ring_value(destination).has_value(); }

std::vector<ParamExtractor> compile_template_params(const std::vector<fxt::TemplateParam>& params) {
    std::vector<ParamExtractor> out;
    out.reserve(params.size());
    for (const auto& p : params) {
        if (const auto* named = p.named()) {
            // A named parameter carries a slot for its name field and a separately owned slot for
            // its value.
            out.push_back(ParamExtractor{FieldSlot(named->name), std::make_unique<FieldSlot>(named->value), {}});
        } else {
            out.push_back(ParamExtractor{FieldSlot(p.field()->field), nullptr, {}});
        }
    }
    return out;
}

StringSet collect_matcher_field_names(const EndpointFields& source, const EndpointFields& destination,
                                      const std::optional<FieldSlot>& remark, const FieldSlot& opcode,
                                      const std::vector<ParamExtractor>& params) {
    StringSet names;
    for (const EndpointFields* side : {&source, &destination}) {
        names.insert(side->address.tmpl.text);
        if (side->port) names.insert(side->port->tmpl.text);
        if (side->fallback) names.insert(side->fallback->tmpl.text);
    }
    if (remark) names.insert(remark->tmpl.text);
    names.insert(opcode.tmpl.text);
    for (const auto& p : params) {
        names.insert(p.field.tmpl.text);
        if (p.value) names.insert(p.value->tmpl.text);
    }
    return names;
}

StringMap<uint8_t> build_field_position_map(const StringSet& field_names) {
    std::vector<std::string> sorted(field_names.begin(), field_names.end());
    std::sort(sorted.begin(), sorted.end());
    StringMap<uint8_t> positions;
    // Positions follow sorted name order and are capped at 127, so every name from the 128th on
    // shares position 127.
    for (size_t i = 0; i < sorted.size(); ++i) positions.emplace(sorted[i], static_cast<uint8_t>(std::min<size_t>(i, 127)));
    return positions;
}

// True when the opcode's field also appears as a parameter's field or value, so that indexing
// passes it to parameter handling as well.
bool opcode_field_is_param(const FieldSlot& opcode, const std::vector<ParamExtractor>& params) {
    for (const auto& p : params) {
        if (p.field.tmpl.text == opcode.tmpl.text) return true;
        if (p.value && p.value->tmpl.text == opcode.tmpl.text) return true;
    }
    return false;
}

TemplateMatcher build_protocol_message_matcher(const fxt::ProtocolMessage& msg, fxt::TemplateKind kind) {
    // wifi frames name the receiver when the transmitter is missing.
    std::string_view src_addr, src_port, dst_addr, dst_port, src_fallback;
    using K = fxt::TemplateKind;
    // Each kind maps to fixed dissector field names, while plain Message and TemplateGroup leave
    // every name empty.
    switch (kind) {
        case K::WifiMessage: src_addr = "wlan.ta"; src_fallback = "wlan.ra"; dst_addr = "wlan.ra"; break;
        case K::MacMessage: src_addr = "eth.src"; dst_addr = "eth.dst"; break;
        case K::IpMessage: src_addr = "ip.src"; dst_addr = "ip.dst"; break;
        case K::UdpMessage: src_addr = "ip.src"; dst_addr = "ip.dst"; src_port = "udp.srcport"; dst_port = "udp.dstport"; break;
        case K::TcpMessage: src_addr = "ip.src"; dst_addr = "ip.dst"; src_port = "tcp.srcport"; dst_port = "tcp.dstport"; break;
        case K::SctpMessage: src_addr = "ip.src"; dst_addr = "ip.dst"; src_port = "sctp.srcport"; dst_port = "sctp.dstport"; break;
        case K::Ipv6Message: src_addr = "ipv6.src"; dst_addr = "ipv6.dst"; break;
        case K::Udpv6Message: src_addr = "ipv6.src"; dst_addr = "ipv6.dst"; src_port = "udp.srcport"; dst_port = "udp.dstport"; break;
        case K::Tcpv6Message: src_addr = "ipv6.src"; dst_addr = "ipv6.dst"; src_port = "tcp.srcport"; dst_port = "tcp.dstport"; break;
        case K::Sctpv6Message: src_addr = "ipv6.src"; dst_addr = "ipv6.dst"; src_port = "sctp.srcport"; dst_port = "sctp.dstport"; break;
        case K::Message: case K::TemplateGroup: break;
    }
    auto side = [](std::string_view addr, std::string_view port, std::string_view fallback) {
        EndpointFields e{FieldSlot(brief_field(addr)), std::nullopt, std::nullopt};
        if (!port.empty()) e.port.emplace(brief_field(port));
        if (!fallback.empty()) e.fallback.emplace(brief_field(fallback));
        // Kinds with ports take their address from the IP header matched to the transport header
        // that holds the port.
        e.address_from_port_header = !port.empty();
        return e;
    };
    // Only the source side gets the wifi fallback.
    TemplateMatcher m(FieldSlot(msg.opcode), compile_template_params(msg.param), side(src_addr, src_port, src_fallback),
                      side(dst_addr, dst_port, {}));
    if (msg.remark) m.remark.emplace(*msg.remark);
    copy_attributes(m, msg);
    finish_matcher(m);
    return m;
}

void collect_session_field_names(FilterPipeline& pipeline, const std::vector<fxt::SessionType>& types) {
    auto add_key = [&](const fxt::SessionKey& key) {
        // The key fields of source, destination and protocol count as both session and key fields,
        // for the main key and any fallback key.
        for (const auto* g : {&key.source, &key.destination, &key.protocol}) {
            for (const auto& f : g->field) {
                pipeline.session_field_names.insert(f.text);
                pipeline.key_field_names.insert(f.text);
            }
        }
    };
    for (const auto& st : types) {
        for (const auto& q : st.qualify) {
            // Qualify fields and not_exists names are session fields but not key fields.
            for (const auto& f : q.field) pipeline.session_field_names.insert(f.text);
            for (const auto& n : q.not_exists) pipeline.session_field_names.insert(n.text);
        }
        add_key(st.key);
        if (st.fallback_key) add_key(*st.fallback_key);
    }
}

void build_field_routes(FilterPipeline& p) {
    // Routes are rebuilt from scratch out of field_index and both name sets.
    p.routes.clear();
    auto route = [&](std::string_view name) -> FieldRoute& {
        auto it = p.routes.find(name);
        if (it == p.routes.end()) it = p.routes.emplace(std::string(name), FieldRoute{}).first;
        return it->second;
    };
    for (const auto& [name, list] : p.field_index) route(name).matchers = list;
    for (const auto& name : p.session_field_names) route(name).session = true;
    for (const auto& name : p.key_field_names) route(name).key = true;
    // IP addresses of either version are also seen under the version-neutral names.
    static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
        {"ip.src", "addr.src"}, {"ipv6.src", "addr.src"}, {"ip.dst", "addr.dst"}, {"ipv6.dst", "addr.dst"}};
    for (const auto& [from, to] : kAliases) {
        auto target = p.routes.find(to);
        // An alias is set only when some matcher or session already routes the neutral name, and
        // the IP field then gets a route even if nothing else asked for it.
        if (target == p.routes.end()) continue;
        FieldRoute& r = route(from);
        r.alias = &target->second;
        r.alias_name = std::string(to);
    }
}

FilterPipeline build_filter_pipeline(const fxt::Fxt& fxt) {
    FilterPipeline p;
    p.matchers.reserve(fxt.templates.size());
    for (size_t i = 0; i < fxt.templates.size(); ++i) {
        const auto& item = fxt.templates[i];
        // Groups, and items that are neither kind of message, produce no matcher.
        if (item.is_group()) continue;
        if (const auto* msg = item.message()) {
            p.matchers.push_back(message_matcher(*msg));
        } else if (const auto* pm = item.protocol_message()) {
            p.matchers.push_back(build_protocol_message_matcher(*pm, item.kind));
        } else {
            continue;
        }
        // template_index keeps the item's position in fxt.templates across the sort that follows.
        p.matchers.back().template_index = i;
    }
    if (p.matchers.size() >= 2) {
        // Higher priority comes first, and stable_sort keeps file order among equal priorities.
        std::stable_sort(p.matchers.begin(), p.matchers.end(),
                         [](const TemplateMatcher& a, const TemplateMatcher& b) { return a.priority > b.priority; });
    }
    for (uint32_t i = 0; i < p.matchers.size(); ++i) {
        // field_index is filled after sorting, so its indices point at sorted positions.
        for (const auto& name : p.matchers[i].field_names) p.field_index[name].push_back(i);
    }
    p.multi_match = fxt.multi_match;
    p.emit_trees = false;
    collect_session_field_names(p, fxt.session_types);
    build_field_routes(p);
    return p;
}

}  // namespace trellisan::engine
