#pragma once
// Templates compiled into matchers, with the per-packet field index and matching
// state that the PDML pass keeps in them.

#include "common/ip_layers.hpp"
#include "engine/flow_message.hpp"
#include "fxt/model.hpp"

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace trellisan::engine {

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;
template <typename V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// One compiled field template with the ring of the last values it took in a packet.
struct FieldSlot {
    fxt::FieldExtractionTemplate tmpl;
    std::vector<std::string> values;  // ring storage; never more than skip-inner + 1 entries
    uint64_t pushed = 0;

    explicit FieldSlot(const fxt::FieldExtractionTemplate& t);
    // skip-inner + 1, saturating: the largest skip-inner must not wrap to an empty ring.
    uint64_t capacity() const { return tmpl.skip_inner == UINT64_MAX ? UINT64_MAX : tmpl.skip_inner + 1; }
    // The value skip-inner values back, or the packet's first when fewer were pushed.
    std::optional<std::string_view> current() const;
    void clear() { pushed = 0; }
};

struct EndpointFields {
    FieldSlot address;
    std::optional<FieldSlot> port;
    std::optional<FieldSlot> fallback;
    // Transport kinds: the address is the one of the IP header that encloses the transport
    // header the port came from, taken when the port is read; a tunnel's outer address never
    // pairs with its inner ports, and an IPv4 side finds none when that header is IPv6.
    bool address_from_port_header = false;
    uint32_t address_header = 0;  // proto instance of the address ring's latest value
    std::string header_address;   // reused across packets, so taking it allocates nothing
    bool has_header_address = false;
};

struct ParamExtractor {
    FieldSlot field;  // field form: the field; named form: the name
    std::unique_ptr<FieldSlot> value;  // named form only
    std::optional<std::string> pending_name;

    bool is_named() const { return value != nullptr; }
};

// Where a field was seen, as one matcher sees it.
struct Position {
    uint32_t instance = 0;
    uint32_t group = 0;
    uint32_t name_id = 0;
    uint32_t depth = 0;
    bool earlier = false;
};

struct RequiredRecord {
    uint32_t param = 0;
    Position pos;
};

using FieldMask = std::bitset<128>;

struct TemplateMatcher {
    TemplateMatcher(FieldSlot opcode_slot, std::vector<ParamExtractor> param_list, EndpointFields src,
                    EndpointFields dst)
        : opcode(std::move(opcode_slot)),
          params(std::move(param_list)),
          source(std::move(src)),
          destination(std::move(dst)) {}

    FieldSlot opcode;
    std::vector<ParamExtractor> params;
    EndpointFields source;
    EndpointFields destination;
    std::optional<FieldSlot> remark;
    std::optional<std::string> style;
    std::optional<std::string> session_type;
    std::optional<std::string> session_result;
    bool session_start = false;
    bool session_stop = false;
    bool filter = false;
    std::optional<bool> bookmark;
    int32_t priority = 0;
    size_t template_index = 0;  // position in the flattened template list
    StringSet field_names;
    StringMap<uint8_t> field_positions;
    bool opcode_is_param = false;
    std::vector<bool> param_required;  // per param: required with a match pattern

    // Per-packet matching state.
    std::vector<MessageOccurrence> occurrences;
    std::vector<uint32_t> occurrence_anchors;
    std::optional<MessageOccurrence> pending;
    std::vector<Position> pending_positions;
    std::optional<std::vector<RequiredRecord>> pending_required;
    Position anchor;
    std::vector<uint32_t> anchor_path;
    bool pending_provisional = false;
    bool pending_has_opcode = true;
    std::vector<std::string> early_params;
    std::vector<Position> early_positions;
    std::vector<RequiredRecord> early_required;
    std::optional<Position> scope;
    uint32_t first_instance = 0;
    bool matched = false;
    std::vector<FieldMask> field_masks;

    // Read access for checks that watch matching from outside.
    const std::string& opcode_field() const { return opcode.tmpl.text; }
    const std::optional<std::string>& opcode_match() const { return opcode.tmpl.match; }
    bool opcode_matched() const { return matched; }
    bool has_finished_occurrence() const { return !occurrences.empty(); }
    bool has_open_occurrence() const { return pending.has_value(); }
    bool source_address_captured() const;
    bool destination_address_captured() const;
    bool source_port_captured() const { return source.port && source.port->pushed > 0; }
    bool destination_port_captured() const { return destination.port && destination.port->pushed > 0; }
};

// One proto element of the current packet.
struct ProtoInstance {
    uint32_t parent = 0;
    uint32_t name_id = 0;
    uint32_t group_base = 0;
    bool has_fields = false;
    // As a parent (entry 0: the packet's top level): its latest ip/ipv6 child.
    uint32_t last_ip_child = 0;
    // A tcp/udp/sctp header: the ip/ipv6 header before it at its own level, which carries it.
    uint32_t ip_header = 0;
};


// The view of one PDML element; the texts are valid while the element is being read.
struct FieldNode {
    std::string_view name;
    std::string_view show;
    std::string_view display;
    uint32_t proto_instance = 0;
    uint32_t field_group = 0;
    uint32_t proto_name_id = 0;
    bool quoted = false;  // part of what an ICMP error quotes: payload, not a header of this packet
};

// What the pass does with a field name, looked up once per element.
struct FieldRoute {
    std::vector<uint32_t> matchers;  // ascending
    bool session = false;
    bool key = false;
    const FieldRoute* alias = nullptr;  // addr.src / addr.dst for ip(v6).src / .dst
    std::string alias_name;
};

struct FilterPipeline {
    std::vector<TemplateMatcher> matchers;
    StringMap<std::vector<uint32_t>> field_index;
    StringSet session_field_names;
    StringSet key_field_names;
    bool multi_match = false;
    bool emit_trees = false;
    std::string trees_dir;  // where a pass with emit_trees spools the trees: the output folder

    // Per-packet and per-pass state of the PDML pass.
    // The packet tree as the JSON text of its top-level nodes, written element by element:
    // "[" and the closed top-level nodes fill the first `tree_closed` bytes, open ones follow.
    std::string tree_text = "[";
    size_t tree_closed = 1;
    std::vector<uint8_t> tree_stack;  // one entry per open element: 1 once it has a child
    bool tree_skipping = false;       // inside a top-level geninfo, which the tree leaves out
    std::vector<uint32_t> proto_stack;
    std::vector<uint32_t> proto_name_stack;
    std::vector<ProtoInstance> instances;
    std::vector<uint32_t> first_instance_by_name;
    std::vector<uint32_t> last_instance_by_name;
    StringMap<uint32_t> proto_names;  // kept across packets and passes
    std::vector<IpLayer> proto_layers;  // by name id, kept with proto_names
    std::vector<uint32_t> group_stack;
    FieldValues packet_field_values;
    InstanceValues packet_instance_values;
    std::optional<uint32_t> frame;
    std::optional<Timestamp> timestamp;
    uint64_t packet_counter = 0;
    uint32_t instance_counter = 0;
    uint32_t group_counter = 0;
    // Set at an ip/ipv6 header inside icmp/icmpv6 (the header an error quotes); what follows
    // it in the packet, the quoted transport and application layers included, is quoted too.
    bool quoting = false;

    // Built with the pipeline from field_index and the session name sets.
    StringMap<FieldRoute> routes;
};

// --- compilation ------------------------------------------------------------

FilterPipeline build_filter_pipeline(const fxt::Fxt& fxt);
std::vector<ParamExtractor> compile_template_params(const std::vector<fxt::TemplateParam>& params);
void collect_session_field_names(FilterPipeline& pipeline, const std::vector<fxt::SessionType>& types);
StringSet collect_matcher_field_names(const EndpointFields& source, const EndpointFields& destination,
                                      const std::optional<FieldSlot>& remark, const FieldSlot& opcode,
                                      const std::vector<ParamExtractor>& params);
StringMap<uint8_t> build_field_position_map(const StringSet& field_names);
bool opcode_field_is_param(const FieldSlot& opcode, const std::vector<ParamExtractor>& params);
TemplateMatcher build_protocol_message_matcher(const fxt::ProtocolMessage& message, fxt::TemplateKind kind);
// Rebuilds `routes` after field_index or the session name sets changed.
void build_field_routes(FilterPipeline& pipeline);

// --- field index and values -------------------------------------------------

FieldNode open_tree_node(FilterPipeline& pipeline, bool is_proto, std::optional<std::string_view> name,
                         std::optional<std::string_view> show, std::optional<std::string_view> showname);
// Pops the stacks at the end of a proto or field element (and the tree stack).
void close_pdml_element(FilterPipeline& pipeline, bool is_proto);
void index_field_node(FilterPipeline& pipeline, const FieldNode& node);
// As index_field_node, with the route already looked up (null: nothing routed).
void index_field_node(FilterPipeline& pipeline, const FieldNode& node, const FieldRoute* route);

std::optional<std::string> extract_field_value(const fxt::FieldExtractionTemplate& tmpl, const FieldNode& node);
void push_key_ring(FieldSlot& slot, const FieldNode& node);
std::optional<std::string_view> key_ring_value(const EndpointFields& side);
void clear_endpoint_slots(EndpointFields& side);

// --- matching ---------------------------------------------------------------

void advance_template_matcher(TemplateMatcher& m, const std::optional<std::string>& value, const Position& pos,
                              const std::vector<uint32_t>& path, bool provisional, const FilterPipeline& tables);
void add_param_line(TemplateMatcher& m, const FieldNode& node, Position pos, const FilterPipeline& tables);
std::optional<uint32_t> find_repeated_pdu(const TemplateMatcher& m, const FilterPipeline& tables);
void open_provisional_occurrence(TemplateMatcher& m, uint32_t instance, const FilterPipeline& tables);
void flush_template_matcher(TemplateMatcher& m);
std::optional<FlowMessage> take_matched_message(TemplateMatcher& m);
// Clears the per-packet state of one matcher.
void reset_matcher(TemplateMatcher& m);

}  // namespace trellisan::engine
