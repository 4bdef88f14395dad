// Build step: turns data/protocol_knowledge.toml into C++ constant data, so that the
// program's knowledge table is ready without reading anything at run time. The table is
// read with the program's own reader, so a row it refuses stops the build.
//
//   protocol_knowledge_codegen TABLE.toml OUTPUT.cpp

#include "project/protocol_knowledge.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using trellisan::ProtocolKnowledge;

namespace {

// A C++ string literal of `text`; other bytes, UTF-8 included, stay as they are, so the
// texts appear in the program as written.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\{:03o}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"sv";
}

std::string optional_literal(const std::optional<std::string_view>& text) {
    return text ? literal(*text) : "std::nullopt";
}

class Writer {
public:
    std::string arrays;
    std::string rows;

    // Defines a constant array for a list and returns the expression for its span.
    std::string texts(size_t row, std::string_view column, std::span<const std::string_view> items) {
        if (items.empty()) return "{}";
        std::string name = fmt::format("r{}_{}", row, column);
        arrays += fmt::format("constexpr std::string_view {}[] = {{\n", name);
        for (auto item : items) arrays += fmt::format("    {},\n", literal(item));
        arrays += "};\n";
        return name;
    }
    std::string ports(size_t row, std::span<const std::uint16_t> items) {
        if (items.empty()) return "{}";
        std::string name = fmt::format("r{}_ports", row);
        arrays += fmt::format("constexpr std::uint16_t {}[] = {{", name);
        for (auto p : items) arrays += fmt::format("{}, ", p);
        arrays += "};\n";
        return name;
    }
    std::string hints(size_t row, std::span<const ProtocolKnowledge::EntityHint> items) {
        if (items.empty()) return "{}";
        std::string name = fmt::format("r{}_entity_hints", row);
        arrays += fmt::format("constexpr ProtocolKnowledge::EntityHint {}[] = {{\n", name);
        for (const auto& h : items)
            arrays += fmt::format("    {{{}, {}, {}}},\n", h.port, literal(h.entity_name), literal(h.domain));
        arrays += "};\n";
        return name;
    }

    void row(size_t i, const ProtocolKnowledge& r) {
        std::string key_fields = texts(i, "key_fields", r.key_fields);
        std::string gotchas = texts(i, "gotchas", r.gotchas);
        std::string brief = texts(i, "brief_fields", r.brief_fields);
        std::string response_keys =
            r.response_key_fields ? fmt::format("std::span<const std::string_view>({})",
                                                texts(i, "response_key_fields", *r.response_key_fields))
                                  : "std::nullopt";
        std::string regex = r.opcode_regex ? fmt::format("ProtocolKnowledge::OpcodeRegex{{{}, {}}}",
                                                         literal(r.opcode_regex->match_pattern),
                                                         literal(r.opcode_regex->replace_pattern))
                                           : "std::nullopt";
        std::string non_ip = "std::nullopt";
        if (const auto& a = r.non_ip_addressing) {
            non_ip = fmt::format("ProtocolKnowledge::NonIpAddressing{{{}, {}, {}, {}}}", literal(a->source_field),
                                 optional_literal(a->dest_field), optional_literal(a->fallback_source_field),
                                 optional_literal(a->fallback_dest_field));
        }
        rows += fmt::format(
            "    {{.field_prefix = {}, .display_name = {}, .opcode_field = {}, .message_element = {},\n"
            "     .key_fields = {}, .gotchas = {}, .well_known_ports = {}, .entity_hints = {},\n"
            "     .brief_fields = {}, .response_opcode_field = {}, .response_key_fields = {},\n"
            "     .session_key_hint = {}, .session_start_trigger = {}, .session_stop_trigger = {},\n"
            "     .opcode_regex = {}, .non_ip_addressing = {}, .opcode_display = {},\n"
            "     .response_opcode_display = {}, .layer_name_override = {}, .priority = {}}},\n",
            literal(r.field_prefix), literal(r.display_name), literal(r.opcode_field), literal(r.message_element),
            key_fields, gotchas, ports(i, r.well_known_ports), hints(i, r.entity_hints), brief,
            optional_literal(r.response_opcode_field), response_keys, literal(r.session_key_hint),
            optional_literal(r.session_start_trigger), optional_literal(r.session_stop_trigger), regex, non_ip,
            optional_literal(r.opcode_display), optional_literal(r.response_opcode_display),
            optional_literal(r.layer_name_override), static_cast<int>(r.priority));
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: protocol_knowledge_codegen TABLE.toml OUTPUT.cpp\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "Failed to read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto table = trellisan::parse_protocol_knowledge(text.str());
    if (!table) {
        std::fprintf(stderr, "%s: %s\n", argv[1], table.error().report().c_str());
        return 1;
    }

    Writer w;
    for (size_t i = 0; i < table->rows().size(); ++i) w.row(i, table->rows()[i]);
    std::string source = fmt::format(
        "// Generated from data/protocol_knowledge.toml by protocol_knowledge_codegen: do not edit.\n"
        "#include \"project/protocol_knowledge.hpp\"\n\n"
        "namespace trellisan {{\n\nnamespace {{\n\nusing namespace std::string_view_literals;\n\n"
        "{}\nconstexpr ProtocolKnowledge kRows[] = {{\n{}}};\n\n}}  // namespace\n\n"
        "std::span<const ProtocolKnowledge> ProtocolKnowledgeTable::rows() const {{ return kRows; }}\n\n"
        "}}  // namespace trellisan\n",
        w.arrays, w.rows);

    // Written whole beside the target and renamed, so an interrupted build leaves no
    // half file that a later build would take as up to date.
    std::string temp = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << source;
        if (!out.flush()) {
            std::fprintf(stderr, "Failed to write %s\n", temp.c_str());
            return 1;
        }
    }
    if (std::rename(temp.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "Failed to write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
