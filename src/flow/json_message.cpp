/*
 * Converts a JsonMessage to one compact JSON line and back, using the json_tree node reader and
 * string writer. Serializing appends members straight into a string in a fixed order and leaves
 * out empty optionals. Parsing builds a node tree from the line, then read_record walks the
 * object's members in source order, and a switch on each member's index in the name list fills the
 * matching field. Endpoints, ports, params and flow have their own readers that return located
 * errors, so the first fault in the text ends the parse.
 */
#include "flow/json_message.hpp"

#include "flow/json_tree.hpp"

namespace trellisan {

namespace jt = json_tree;

namespace {

// Writes the pairs as an object in stored order. Each value is pasted in unescaped, so it must
// already be JSON text, as the compact values from opt_raw_map are. A key repeated in the vector
// is written twice.
void append_map(std::string& out, const JsonValueMap& map) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : map) {
        if (!first) out.push_back(',');
        first = false;
        jt::append_string(out, k);
        out.push_back(':');
        out += v;
    }
    out.push_back('}');
}

// Leaves out port, name and extra when they are unset, which matches read_endpoint reading an
// absent member as nothing.
void append_endpoint(std::string& out, const JsonEndpoint& e) {
    out += "{\"kind\":";
    jt::append_string(out, e.kind);
    out += ",\"addr\":";
    jt::append_string(out, e.addr);
    if (e.port) {
        out += ",\"port\":";
        // A number-form port is written as a bare JSON number and a text-form port as a string, so
        // read_port can tell them apart again: 8080 gives 8080, "http" gives "http" with quotes.
        if (const auto* n = std::get_if<uint16_t>(&*e.port)) out += std::to_string(*n);
        else jt::append_string(out, std::get<std::string>(*e.port));
    }
    if (e.name) {
        out += ",\"name\":";
        jt::append_string(out, *e.name);
    }
    if (e.extra) {
        out += ",\"extra\":";
        append_map(out, *e.extra);
    }
    out.push_back('}');
}

// The leading comma assumes a member has already been written; serialize_json_message writes the
// required members first.
void append_opt_text(std::string& out, std::string_view key, const std::optional<std::string>& v) {
    if (!v) return;
    out += ",\"";
    out += key;
    out += "\":";
    jt::append_string(out, *v);
}

// Absent or null gives no port. An unsigned number up to 65535 becomes the number form and any
// string becomes the text form. Anything else, such as 70000, -1 or 80.0, fails with the
// untagged-enum message.
Result<std::optional<JsonPort>> read_port(const jt::Node* n) {
    using K = jt::Node::Kind;
    if (!n || n->kind == K::Null) return std::optional<JsonPort>{};
    if (n->kind == K::Unsigned && n->unsigned_ <= 65535)
        return std::optional<JsonPort>(JsonPort(static_cast<uint16_t>(n->unsigned_)));
    if (n->kind == K::String) return std::optional<JsonPort>(JsonPort(n->text));
    return Error("data did not match any variant of untagged enum JsonPort");
}

// kind and addr are required, while port, name and extra may be absent or null. A type fault in
// any member is returned before the missing-member checks, because read_record stops at the first
// failing take.
Result<JsonEndpoint> read_endpoint(const jt::Node& node) {
    JsonEndpoint e;
    auto seen = TRY(jt::read_record(node, {"kind", "addr", "port", "name", "extra"}, "struct JsonEndpoint",
                                    [&](size_t i, const jt::Node& v) -> Status {
                                        switch (i) {
                                            case 0: e.kind = TRY(jt::as_string(v)); break;
                                            case 1: e.addr = TRY(jt::as_string(v)); break;
                                            case 2: e.port = TRY(read_port(&v)); break;
                                            case 3: e.name = TRY(jt::opt_string(&v)); break;
                                            case 4: e.extra = TRY(jt::opt_raw_map(&v)); break;
                                        }
                                        return {};
                                    }));
    if (!seen[0]) return jt::missing_field("kind", node);
    if (!seen[1]) return jt::missing_field("addr", node);
    return e;
}

// Expects an array of two-element string arrays: [["a","1"],["","2"]] gives (a,1) and ("",2),
// while [["a"]] fails with invalid length 1 at the inner array's position.
Result<std::vector<std::pair<std::string, std::string>>> read_params(const jt::Node& n) {
    using K = jt::Node::Kind;
    if (n.kind != K::Array) return jt::invalid_type(n, "a sequence");
    std::vector<std::pair<std::string, std::string>> params;
    params.reserve(n.items.size());
    for (const auto& item : n.items) {
        if (item.kind != K::Array) return jt::invalid_type(item, "a tuple of size 2");
        if (item.items.size() != 2)
            return Error(fmt::format("invalid length {}, expected a tuple of size 2 at line {} column {}",
                                     item.items.size(), item.pos.line, item.pos.column));
        params.emplace_back(TRY(jt::as_string(item.items[0])), TRY(jt::as_string(item.items[1])));
    }
    return params;
}

}  // namespace

// An object gives a flow whose key is empty when the key member is absent or null. Unknown members
// are skipped, and any kind other than null or an object fails as struct JsonFlow.
Result<std::optional<JsonFlow>> read_json_flow(const jt::Node* n) {
    if (!n || n->kind == jt::Node::Kind::Null) return std::optional<JsonFlow>{};
    JsonFlow flow;
    TRY(jt::read_record(*n, {"key"}, "struct JsonFlow", [&](size_t, const jt::Node& v) -> Status {
        flow.key = TRY(jt::opt_string(&v));
        return {};
    }));
    return std::optional<JsonFlow>(std::move(flow));
}

std::string port_text(const JsonPort& port) {
    if (const auto* n = std::get_if<uint16_t>(&port)) return std::to_string(*n);
    return std::get<std::string>(port);
}

Result<std::string> serialize_json_message(const JsonMessage& m) {
    std::string out;
    out.reserve(256 + m.label.size());
    out += "{\"id\":";
    out += std::to_string(m.id);
    out += ",\"timestamp\":";
    jt::append_string(out, m.timestamp);
    out += ",\"frame\":";
    out += std::to_string(m.frame);
    out += ",\"src\":";
    append_endpoint(out, m.src);
    out += ",\"dst\":";
    append_endpoint(out, m.dst);
    out += ",\"label\":";
    jt::append_string(out, m.label);
    // Each param becomes a two-string array, so ("", "x") gives ["","x"]; no params gives [].
    out += ",\"params\":[";
    for (size_t i = 0; i < m.params.size(); ++i) {
        if (i) out.push_back(',');
        out.push_back('[');
        jt::append_string(out, m.params[i].first);
        out.push_back(',');
        jt::append_string(out, m.params[i].second);
        out.push_back(']');
    }
    out.push_back(']');
    append_opt_text(out, "style", m.style);
    append_opt_text(out, "remark", m.remark);
    // bookmark has three states: unset is left out, and false is written explicitly so it reads
    // back as a set false rather than as nothing.
    if (m.bookmark) out += *m.bookmark ? ",\"bookmark\":true" : ",\"bookmark\":false";
    append_opt_text(out, "source_file", m.source_file);
    append_opt_text(out, "session_result", m.session_result);
    // A set flow with no key is written as `{}`, which read_json_flow reads back as a flow with an
    // empty key, so a set but empty flow survives the round trip.
    if (m.flow) {
        out += ",\"flow\":{";
        if (m.flow->key) {
            out += "\"key\":";
            jt::append_string(out, *m.flow->key);
        }
        out.push_back('}');
    }
    if (m.wireshark) {
        out += ",\"wireshark\":";
        append_map(out, *m.wireshark);
    }
    out.push_back('}');
    return out;
}

// Anything after the one JSON value fails in jt::parse with trailing characters. Unknown members
// are skipped.
Result<JsonMessage> parse_json_message(std::string_view line) {
    auto root = TRY(jt::parse(line));
    JsonMessage m;
    auto seen = TRY(jt::read_record(
        root,
        {"id", "timestamp", "frame", "src", "dst", "label", "params", "style", "remark", "bookmark", "source_file",
         "session_result", "flow", "wireshark"},
        "struct JsonMessage", [&](size_t i, const jt::Node& v) -> Status {
            switch (i) {
                case 0: m.id = TRY(jt::as_u32(v)); break;
                case 1: m.timestamp = TRY(jt::as_string(v)); break;
                case 2: m.frame = TRY(jt::as_u32(v)); break;
                case 3: m.src = TRY(read_endpoint(v)); break;
                case 4: m.dst = TRY(read_endpoint(v)); break;
                case 5: m.label = TRY(jt::as_string(v)); break;
                case 6: m.params = TRY(read_params(v)); break;
                case 7: m.style = TRY(jt::opt_string(&v)); break;
                case 8: m.remark = TRY(jt::opt_string(&v)); break;
                case 9: m.bookmark = TRY(jt::opt_bool(&v)); break;
                case 10: m.source_file = TRY(jt::opt_string(&v)); break;
                case 11: m.session_result = TRY(jt::opt_string(&v)); break;
                case 12: m.flow = TRY(read_json_flow(&v)); break;
                case 13: m.wireshark = TRY(jt::opt_raw_map(&v)); break;
            }
            return {};
        }));
    // The required names are the first seven entries of the name list above, so seen[i] for i
    // below 7 matches kRequired[i], and reordering that list would break the match. When several
    // are absent, the error names the first in this order.
    static constexpr std::string_view kRequired[] = {"id", "timestamp", "frame", "src", "dst", "label", "params"};
    for (size_t i = 0; i < std::size(kRequired); ++i)
        if (!seen[i]) return jt::missing_field(kRequired[i], root);
    return m;
}

}  // namespace trellisan
