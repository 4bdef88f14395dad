/*
 * Loads an NDJSON flow saved earlier. read_ndjson_flow reads the file with LineReader, parses each
 * non-blank line as a JsonMessage and rejects relative timestamps. It then folds each run of
 * adjacent lines with the same frame into one FlowMessage. endpoint_from_json and the parameter
 * rejoin turn record fields back into the engine's text forms.
 */
#include "flow/ndjson_reader.hpp"

#include "common/excerpt.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "flow/line_reader.hpp"
#include "flow/timestamps.hpp"

namespace trellisan {

std::optional<Error> check_absolute_timestamp(std::string_view prefix, size_t line_no, std::string_view ts) {
    // Relative forms fail parse_rfc3339 and are reported here, because annotation and conversion
    // rebuild real times from this text.
    if (ts.empty() || ts == kNoTime || parse_rfc3339(ts)) return std::nullopt;
    return Error(fmt::format(
        "{}line {}: timestamp {} is relative, not absolute -- annotation and convert require absolute "
        "timestamps; regenerate the flow without --timestamp-format (or with `absolute`)",
        prefix, line_no, debug_quote(ts)));
}

engine::FlowEndpoint endpoint_from_json(const JsonEndpoint& e) {
    engine::FlowEndpoint out;
    out.addr = e.addr;
    if (e.port) out.port = port_text(*e.port);
    out.name = e.name;
    return out;
}

Result<NdjsonFlow> read_ndjson_flow(const std::string& path) {
    LineReader reader;
    if (auto opened = reader.open(path); !opened)
        return Error(fmt::format("Failed to open NDJSON file: {}", path)).with_cause(opened.error().message());

    std::vector<JsonMessage> records;
    std::string line;
    // Line numbers count blank lines too, so they match the file's own lines.
    for (size_t line_no = 1;; ++line_no) {
        auto more = reader.next(line);
        if (!more)
            return Error(fmt::format("Failed to read line {} from {}", line_no, path)).with_cause(more.error().message());
        if (!*more) break;
        auto text = utf8::trim(line);
        if (text.empty()) continue;
        auto parsed = parse_json_message(text);
        if (!parsed)
            return Error(fmt::format("Failed to parse JSON at line {} in {}", line_no, path))
                .with_cause(parsed.error().message());
        if (auto bad = check_absolute_timestamp(fmt::format("{}: ", path), line_no, parsed->timestamp)) return *bad;
        records.push_back(std::move(*parsed));
    }

    NdjsonFlow flow;
    if (records.empty()) return flow;
    if (records.front().flow && records.front().flow->key && !records.front().flow->key->empty())
        flow.flow_key = records.front().flow->key;
    // The session result is taken from the last record and the flow key from the first, whatever
    // the lines between them hold.
    flow.session_result = records.back().session_result;

    std::optional<uint16_t> source;
    for (size_t i = 0; i < records.size();) {
        const JsonMessage& first = records[i];
        engine::FlowMessage m;
        m.src = endpoint_from_json(first.src);
        m.dst = endpoint_from_json(first.dst);
        m.frame = first.frame;
        if (!first.timestamp.empty() && first.timestamp != kNoTime) m.timestamp = parse_rfc3339(first.timestamp);
        m.bookmark = first.bookmark;
        if (first.source_file) {
            size_t at = 0;
            while (at < flow.source_files.size() && flow.source_files[at] != *first.source_file) ++at;
            if (at == flow.source_files.size()) flow.source_files.push_back(*first.source_file);
            source = static_cast<uint16_t>(at);
        }
        m.source_file = source;
        size_t j = i;
        // Frames 4, 4, 5, 4 give three messages: frame 4 with two occurrences, frame 5, then frame
        // 4 again. Only adjacent lines merge.
        for (; j < records.size() && records[j].frame == first.frame; ++j) {
            JsonMessage& r = records[j];
            engine::MessageOccurrence occ;
            occ.label = std::move(r.label);
            occ.params.reserve(r.params.size());
            for (auto& [name, value] : r.params)
                occ.params.push_back(name.empty() ? std::move(value) : fmt::format("{}: {}", name, value));
            occ.style = std::move(r.style);
            occ.remark = std::move(r.remark);
            m.occurrences.push_back(std::move(occ));
        }
        flow.messages.push_back(std::move(m));
        i = j;
    }
    return flow;
}

}  // namespace trellisan
