#include "project/protocol_knowledge.hpp"

namespace trellisan {

// ProtocolKnowledgeTable::rows() is defined with the constant rows the build generates.
const ProtocolKnowledgeTable PROTOCOL_KNOWLEDGE;

std::string_view trim_trailing_dots(std::string_view text) {
    // Stepping back one byte at a time is stepping back whole characters here: the byte
    // of "." never occurs inside a multi-byte UTF-8 sequence.
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

std::string_view kb_layer_name(const ProtocolKnowledge& row) {
    return row.layer_name_override ? *row.layer_name_override : trim_trailing_dots(row.field_prefix);
}

bool kb_is_non_ip(const ProtocolKnowledge& row) {
    return row.message_element == "message" || row.non_ip_addressing.has_value();
}

std::unordered_set<std::string> kb_protocol_prefixes() {
    std::unordered_set<std::string> prefixes;
    prefixes.reserve(218);
    for (const auto& row : PROTOCOL_KNOWLEDGE) prefixes.emplace(trim_trailing_dots(row.field_prefix));
    return prefixes;
}

std::optional<std::string_view> kb_prefix_of_display_name(std::string_view name) {
    for (const auto& row : PROTOCOL_KNOWLEDGE)
        if (row.display_name == name) return trim_trailing_dots(row.field_prefix);
    return std::nullopt;
}

}  // namespace trellisan
