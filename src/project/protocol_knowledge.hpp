#pragma once
// The protocol knowledge base: per protocol, the tshark fields and FXT habits that make
// good templates (opcode field, message element, key fields, tips, ports, session advice,
// label regex, priority). The capture analysis reads it to advise template authors.
// Built from data/protocol_knowledge.toml: the build turns the table into constant data
// (so its first use costs nothing), and the same reader checks it in the tests.

#include "common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace trellisan {

// One protocol. Texts and lists are views: into constant data for PROTOCOL_KNOWLEDGE,
// into the parsed document for a table read with parse_protocol_knowledge.
struct ProtocolKnowledge {
    // A well-known port with the name hosts files give its owner ("Server", "MME").
    struct EntityHint {
        std::uint16_t port = 0;
        std::string_view entity_name;
        std::string_view domain;  // for grouping, e.g. "HTTP", "EPC"
    };
    // Turns the verbose opcode text into a short label.
    struct OpcodeRegex {
        std::string_view match_pattern;
        std::string_view replace_pattern;
    };
    // Address fields of protocols that have no IP addressing.
    struct NonIpAddressing {
        std::string_view source_field;
        std::optional<std::string_view> dest_field;
        std::optional<std::string_view> fallback_source_field;
        std::optional<std::string_view> fallback_dest_field;
    };

    std::string_view field_prefix;  // "diameter.": always ends in one "."
    std::string_view display_name;
    std::string_view opcode_field;
    std::string_view message_element;
    std::span<const std::string_view> key_fields;
    std::span<const std::string_view> gotchas;
    std::span<const std::uint16_t> well_known_ports;
    std::span<const EntityHint> entity_hints;
    std::span<const std::string_view> brief_fields;
    std::optional<std::string_view> response_opcode_field;
    std::optional<std::span<const std::string_view>> response_key_fields;  // never empty when set
    std::string_view session_key_hint;
    std::optional<std::string_view> session_start_trigger;
    std::optional<std::string_view> session_stop_trigger;
    std::optional<OpcodeRegex> opcode_regex;
    std::optional<NonIpAddressing> non_ip_addressing;
    std::optional<std::string_view> opcode_display;           // "brief"
    std::optional<std::string_view> response_opcode_display;  // "brief"
    std::optional<std::string_view> layer_name_override;
    std::uint8_t priority = 0;
};

// A parsed knowledge table: the rows and the document their texts point into.
class ProtocolKnowledgeRows {
public:
    ProtocolKnowledgeRows();
    ProtocolKnowledgeRows(ProtocolKnowledgeRows&&) noexcept;
    ProtocolKnowledgeRows& operator=(ProtocolKnowledgeRows&&) noexcept;
    ~ProtocolKnowledgeRows();

    std::span<const ProtocolKnowledge> rows() const { return rows_; }

    struct Document;  // what the rows point into

private:
    friend Result<ProtocolKnowledgeRows> parse_protocol_knowledge(std::string_view toml_text);
    std::unique_ptr<Document> document_;
    std::vector<ProtocolKnowledge> rows_;
};

// Reads a knowledge table in the form of data/protocol_knowledge.toml: one [[protocol]]
// table per row, every column checked for its type and value set, unknown keys refused.
// Fails with the row number and the column at fault.
Result<ProtocolKnowledgeRows> parse_protocol_knowledge(std::string_view toml_text);

// The built-in rows in table order: constant data, never changed, so readers on any
// thread need no lock.
class ProtocolKnowledgeTable {
public:
    std::span<const ProtocolKnowledge> rows() const;
    auto begin() const { return rows().begin(); }
    auto end() const { return rows().end(); }
    std::size_t size() const { return rows().size(); }
    const ProtocolKnowledge& operator[](std::size_t i) const { return rows()[i]; }
};

extern const ProtocolKnowledgeTable PROTOCOL_KNOWLEDGE;

// Removes trailing "." characters: "a.." gives "a", "..." gives "".
std::string_view trim_trailing_dots(std::string_view text);

// The protocol's tshark layer name: the override when the row has one, else the field
// prefix without its trailing dot.
std::string_view kb_layer_name(const ProtocolKnowledge& row);

// True for protocols without IP addressing: element "message" or non-IP address fields.
bool kb_is_non_ip(const ProtocolKnowledge& row);

// Every row's field prefix without its trailing dots, built anew on each call.
std::unordered_set<std::string> kb_protocol_prefixes();

// The trimmed field prefix of the first row whose display name equals `name` byte for
// byte (case matters); nothing when no row has it.
std::optional<std::string_view> kb_prefix_of_display_name(std::string_view name);

namespace detail {
template <typename Record>
std::string_view kb_record_name(const Record& record) {
    if constexpr (requires { record.name; })
        return std::string_view(record.name);
    else
        return std::string_view(record);
}
}  // namespace detail

// Advances `cursor` over detected protocols (records with a `name`, or plain names) to
// the first one that has a row and returns that row's trimmed field prefix, leaving the
// cursor just after it. Nothing when the list runs out. Called until it returns nothing,
// it yields one prefix per known protocol, in list order.
template <typename Iterator, typename Sentinel>
std::optional<std::string> kb_prefix_for_display_name(Iterator& cursor, Sentinel end) {
    while (cursor != end) {
        std::string_view name = detail::kb_record_name(*cursor);
        ++cursor;
        if (auto prefix = kb_prefix_of_display_name(name)) return std::string(*prefix);
    }
    return std::nullopt;
}

}  // namespace trellisan
