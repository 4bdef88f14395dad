/*
 * Reads a protocol knowledge table from TOML into ProtocolKnowledgeRows, whose texts and lists are
 * views into a Document the rows own. parse_protocol_knowledge parses the text into the Document's
 * table, accepts only a top-level "protocol" array of tables, and gives each row a fresh Lists
 * before read_row fills it. read_row uses Cells to refuse unknown keys and to check each column's
 * type and values in a fixed order, storing list items in the Lists and pointing the row's spans
 * at them. Errors name the column, then gain the row number and a common heading.
 */
#include "project/protocol_knowledge.hpp"

#include <toml++/toml.h>

#include <array>
#include <limits>

namespace trellisan {

// The parsed document the texts point into, and the lists the rows' spans point into.
struct ProtocolKnowledgeRows::Document {
    // One per row; read_row fills each vector once and then points the row's spans at it, so a
    // vector must not change after that.
    struct Lists {
        std::vector<std::string_view> key_fields, gotchas, brief_fields, response_key_fields;
        std::vector<std::uint16_t> well_known_ports;
        std::vector<ProtocolKnowledge::EntityHint> entity_hints;
    };
    // The rows' string_views point into the strings of this table, so it must live as long as the
    // rows; the unique_ptr in ProtocolKnowledgeRows keeps its address fixed across moves.
    toml::table root;
    // Moving a Lists keeps its buffers, so spans into them survive the growth of this vector.
    std::vector<Lists> lists;
};

// Defined here, where Document is complete, because the unique_ptr's destructor and move
// assignment need its full type.
ProtocolKnowledgeRows::ProtocolKnowledgeRows() = default;
ProtocolKnowledgeRows::ProtocolKnowledgeRows(ProtocolKnowledgeRows&&) noexcept = default;
ProtocolKnowledgeRows& ProtocolKnowledgeRows::operator=(ProtocolKnowledgeRows&&) noexcept = default;
ProtocolKnowledgeRows::~ProtocolKnowledgeRows() = default;

namespace {

// The nine FXT message elements; message_element must equal one of them exactly.
constexpr std::array<std::string_view, 9> kMessageElements = {
    "tcp-message", "udp-message", "mac-message", "message", "sctp-message",
    "ip-message", "udpv6-message", "wifi-message", "ipv6-message"};

// Every key a [[protocol]] table may hold; a column not listed here is refused by only_keys even
// when read_row reads it.
constexpr std::array<std::string_view, 20> kColumns = {
    "field_prefix", "display_name", "opcode_field", "message_element", "key_fields",
    "gotchas", "well_known_ports", "entity_hints", "brief_fields", "response_opcode_field",
    "response_key_fields", "session_key_hint", "session_start_trigger", "session_stop_trigger",
    "opcode_regex", "non_ip_addressing", "opcode_display", "response_opcode_display",
    "layer_name_override", "priority"};

bool one_of(std::string_view value, std::span<const std::string_view> allowed) {
    for (auto a : allowed)
        if (a == value) return true;
    return false;
}

// Reads the columns of one [[protocol]] table (or of a nested inline table); every
// failure names the key.
class Cells {
public:
    // Keeps a reference, so the table must outlive the Cells.
    explicit Cells(const toml::table& table) : table_(table) {}

    // Reports the first unknown key in the table's own order and stops.
    Status only_keys(std::span<const std::string_view> allowed) const {
        for (const auto& [key, node] : table_)
            if (!one_of(key.str(), allowed)) return Error::format("unknown key `{}`", key.str());
        return {};
    }

    // Absent gives an empty optional, a non-text or "" gives an error, so an optional column can
    // be left out but never set to "".
    Result<std::optional<std::string_view>> optional_text(std::string_view key) const {
        const auto* node = table_.get(key);
        if (!node) return std::optional<std::string_view>{};
        const auto* text = node->as_string();
        if (!text) return Error::format("{}: expected a text", key);
        if (text->get().empty()) return Error::format("{}: empty text", key);
        return std::optional<std::string_view>{text->get()};
    }

    // Same checks as optional_text, with absence turned into a "missing" error.
    Result<std::string_view> text(std::string_view key) const {
        auto value = optional_text(key);
        if (!value) return std::move(value).error();
        if (!*value) return Error::format("{}: missing", key);
        return **value;
    }

    // An absent key gives an empty list, so columns that need items check emptiness themselves;
    // each item must be a non-empty text.
    Result<std::vector<std::string_view>> texts(std::string_view key) const {
        std::vector<std::string_view> out;
        const auto* node = table_.get(key);
        if (!node) return out;
        const auto* array = node->as_array();
        if (!array) return Error::format("{}: expected a list of texts", key);
        out.reserve(array->size());
        for (const auto& item : *array) {
            const auto* text = item.as_string();
            if (!text || text->get().empty()) return Error::format("{}: expected a list of texts", key);
            out.push_back(text->get());
        }
        return out;
    }

    // The node is passed in so list items and table cells share the check. The range is 0 to `max`
    // inclusive: with max 255, 256 and -1 fail, and a float such as 1.0 fails as it is not an
    // integer node.
    Result<std::int64_t> integer(const toml::node& node, std::string_view key, std::int64_t max) const {
        const auto* value = node.as_integer();
        if (!value || value->get() < 0 || value->get() > max)
            return Error::format("{}: expected a whole number from 0 to {}", key, max);
        return value->get();
    }

    const toml::node* get(std::string_view key) const { return table_.get(key); }

private:
    const toml::table& table_;
};

// Evaluates `expr` once, returns its error unchanged (no context added) and otherwise moves the
// value in; the narrowing into uint16_t or uint8_t cannot truncate, as `integer` has already
// checked the range.
#define KB_TRY_ASSIGN(target, expr)                      \
    do {                                                 \
        auto kb_value_ = (expr);                         \
        if (!kb_value_) return std::move(kb_value_).error(); \
        target = std::move(*kb_value_);                  \
    } while (0)

// Every error gains "entity_hints" so the failing column is named; port 0 is accepted.
Result<ProtocolKnowledge::EntityHint> read_entity_hint(const toml::node& node) {
    static constexpr std::array<std::string_view, 3> keys = {"port", "entity_name", "domain"};
    const auto* table = node.as_table();
    if (!table) return Error("entity_hints: expected a list of {port, entity_name, domain} tables");
    Cells cells(*table);
    if (auto ok = cells.only_keys(keys); !ok) return ok.error().context("entity_hints");
    ProtocolKnowledge::EntityHint hint;
    const auto* port = cells.get("port");
    if (!port) return Error("entity_hints: port: missing");
    KB_TRY_ASSIGN(hint.port, cells.integer(*port, "entity_hints: port", 65535));
    auto name = cells.text("entity_name");
    if (!name) return std::move(name).error().context("entity_hints");
    hint.entity_name = *name;
    auto domain = cells.text("domain");
    if (!domain) return std::move(domain).error().context("entity_hints");
    hint.domain = *domain;
    return hint;
}

// Columns are read in a fixed order, so with several faults the first in that order is reported,
// after any unknown key.
Result<ProtocolKnowledge> read_row(const toml::table& table, ProtocolKnowledgeRows::Document::Lists& lists) {
    Cells cells(table);
    if (auto ok = cells.only_keys(kColumns); !ok) return ok.error();
    ProtocolKnowledge row;

    KB_TRY_ASSIGN(row.field_prefix, cells.text("field_prefix"));
    // "diameter." passes; "." is too short and "a.." ends in two dots, so trimming one trailing
    // dot always leaves a non-empty name.
    if (row.field_prefix.size() < 2 || row.field_prefix.back() != '.' ||
        row.field_prefix[row.field_prefix.size() - 2] == '.')
        return Error::format("field_prefix: `{}` must end in exactly one \".\"", row.field_prefix);
    KB_TRY_ASSIGN(row.display_name, cells.text("display_name"));
    KB_TRY_ASSIGN(row.opcode_field, cells.text("opcode_field"));
    KB_TRY_ASSIGN(row.message_element, cells.text("message_element"));
    if (!one_of(row.message_element, kMessageElements))
        return Error::format("message_element: `{}` is not an FXT message element", row.message_element);

    KB_TRY_ASSIGN(lists.key_fields, cells.texts("key_fields"));
    // key_fields must have at least one item, while gotchas and brief_fields may be absent or
    // empty.
    if (lists.key_fields.empty()) return Error("key_fields: at least one field is needed");
    row.key_fields = lists.key_fields;
    KB_TRY_ASSIGN(lists.gotchas, cells.texts("gotchas"));
    row.gotchas = lists.gotchas;
    KB_TRY_ASSIGN(lists.brief_fields, cells.texts("brief_fields"));
    row.brief_fields = lists.brief_fields;

    // Optional: absent leaves an empty span. Repeated ports are not checked.
    if (const auto* node = cells.get("well_known_ports")) {
        const auto* array = node->as_array();
        if (!array) return Error("well_known_ports: expected a list of port numbers");
        for (const auto& item : *array) {
            std::uint16_t port = 0;
            KB_TRY_ASSIGN(port, cells.integer(item, "well_known_ports", 65535));
            lists.well_known_ports.push_back(port);
        }
        row.well_known_ports = lists.well_known_ports;
    }
    if (const auto* node = cells.get("entity_hints")) {
        const auto* array = node->as_array();
        if (!array) return Error("entity_hints: expected a list of {port, entity_name, domain} tables");
        for (const auto& item : *array) {
            auto hint = read_entity_hint(item);
            if (!hint) return std::move(hint).error();
            lists.entity_hints.push_back(*hint);
        }
        row.entity_hints = lists.entity_hints;
    }

    KB_TRY_ASSIGN(row.response_opcode_field, cells.optional_text("response_opcode_field"));
    // Present but empty is refused, which keeps a set response_key_fields from ever holding an
    // empty span.
    if (cells.get("response_key_fields")) {
        KB_TRY_ASSIGN(lists.response_key_fields, cells.texts("response_key_fields"));
        if (lists.response_key_fields.empty())
            return Error("response_key_fields: leave the key out rather than give an empty list");
        row.response_key_fields = std::span<const std::string_view>(lists.response_key_fields);
    }
    // Required, unlike the session triggers below.
    KB_TRY_ASSIGN(row.session_key_hint, cells.text("session_key_hint"));
    KB_TRY_ASSIGN(row.session_start_trigger, cells.optional_text("session_start_trigger"));
    KB_TRY_ASSIGN(row.session_stop_trigger, cells.optional_text("session_stop_trigger"));

    if (const auto* node = cells.get("opcode_regex")) {
        static constexpr std::array<std::string_view, 2> keys = {"match_pattern", "replace_pattern"};
        const auto* inner = node->as_table();
        if (!inner) return Error("opcode_regex: expected {match_pattern, replace_pattern}");
        Cells regex(*inner);
        if (auto ok = regex.only_keys(keys); !ok) return ok.error().context("opcode_regex");
        ProtocolKnowledge::OpcodeRegex value;
        auto match = regex.text("match_pattern");
        if (!match) return std::move(match).error().context("opcode_regex");
        value.match_pattern = *match;
        // An empty replacement is a valid label template ("drop the match").
        const auto* replace = inner->get("replace_pattern");
        if (!replace || !replace->as_string()) return Error("opcode_regex: replace_pattern: expected a text");
        value.replace_pattern = replace->as_string()->get();
        row.opcode_regex = value;
    }
    if (const auto* node = cells.get("non_ip_addressing")) {
        static constexpr std::array<std::string_view, 4> keys = {
            "source_field", "dest_field", "fallback_source_field", "fallback_dest_field"};
        const auto* inner = node->as_table();
        if (!inner) return Error("non_ip_addressing: expected a table of address fields");
        Cells fields(*inner);
        if (auto ok = fields.only_keys(keys); !ok) return ok.error().context("non_ip_addressing");
        ProtocolKnowledge::NonIpAddressing value;
        auto source = fields.text("source_field");
        if (!source) return std::move(source).error().context("non_ip_addressing");
        value.source_field = *source;
        // Each address field after source_field may be left out.
        for (auto [key, target] : {std::pair{"dest_field", &value.dest_field},
                                   std::pair{"fallback_source_field", &value.fallback_source_field},
                                   std::pair{"fallback_dest_field", &value.fallback_dest_field}}) {
            auto field = fields.optional_text(key);
            if (!field) return std::move(field).error().context("non_ip_addressing");
            *target = *field;
        }
        row.non_ip_addressing = value;
    }
    // Both display columns are optional, and when given hold only "brief".
    for (auto [key, target] : {std::pair{"opcode_display", &row.opcode_display},
                               std::pair{"response_opcode_display", &row.response_opcode_display}}) {
        KB_TRY_ASSIGN(*target, cells.optional_text(key));
        if (*target && **target != "brief") return Error::format("{}: `{}` is not \"brief\"", key, **target);
    }
    KB_TRY_ASSIGN(row.layer_name_override, cells.optional_text("layer_name_override"));

    // Required; 0 to 255, the range of uint8_t.
    const auto* priority = cells.get("priority");
    if (!priority) return Error("priority: missing");
    KB_TRY_ASSIGN(row.priority, cells.integer(*priority, "priority", std::numeric_limits<std::uint8_t>::max()));
    return row;
}

#undef KB_TRY_ASSIGN

}  // namespace

Result<ProtocolKnowledgeRows> parse_protocol_knowledge(std::string_view toml_text) {
    ProtocolKnowledgeRows out;
    out.document_ = std::make_unique<ProtocolKnowledgeRows::Document>();
    // With exceptions enabled toml::parse throws on bad syntax, and the error gives the line where
    // the fault begins.
    try {
        out.document_->root = toml::parse(toml_text);
    } catch (const toml::parse_error& e) {
        return Error::format("line {}: {}", e.source().begin.line, e.description())
            .context("Failed to read the protocol knowledge table");
    }
    const auto& root = out.document_->root;
    // Any top-level key other than "protocol" is refused before any row is read.
    for (const auto& [key, node] : root)
        if (key.str() != "protocol")
            return Error::format("unknown key `{}`", key.str()).context("Failed to read the protocol knowledge table");
    const auto* protocols = root["protocol"].as_array();
    // is_array_of_tables guarantees each element is a table, so as_table() below cannot be null.
    if (!protocols || !protocols->is_array_of_tables())
        return Error("expected [[protocol]] tables").context("Failed to read the protocol knowledge table");
    // Both vectors are sized for every row up front, one row and one Lists per [[protocol]] table.
    out.rows_.reserve(protocols->size());
    out.document_->lists.reserve(protocols->size());
    for (std::size_t i = 0; i < protocols->size(); ++i) {
        // The Lists is created before the row is read, so its vectors already sit where the row's
        // spans will point.
        auto row = read_row(*protocols->get(i)->as_table(), out.document_->lists.emplace_back());
        if (!row) {
            // The column error gains the 1-based row, then the heading: for a third row without
            // key_fields, "row 3" wraps "key_fields: at least one field is needed".
            return std::move(row).error()
                .context(fmt::format("row {}", i + 1))
                .context("Failed to read the protocol knowledge table");
        }
        out.rows_.push_back(std::move(*row));
    }
    return out;
}

}  // namespace trellisan
