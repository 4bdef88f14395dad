// The fields command and the PDML field collection it shares with analyze.

#include "wireshark/fields.hpp"

#include "cli/console.hpp"
#include "common/utf8.hpp"
#include "wireshark/commands.hpp"
#include "wireshark/pretty_json.hpp"
#include "wireshark/probe_support.hpp"
#include "wireshark/tools.hpp"
#include "wireshark/tool_words.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fmt/format.h>
#include <sys/stat.h>

namespace trellisan {

namespace {
// Each field remembers at most this many distinct example texts. After that it takes no more
// examples.
constexpr size_t kDistinctValues = 10;
// At most this many stored examples of one field share a value shape.
constexpr uint8_t kExamplesPerShape = 2;
// Without a full scan, parsing stops after this many packets in a row that brought no news.
constexpr uint32_t kEarlyStopPackets = 2000;
constexpr size_t kPresize = 1024;
}  // namespace

FieldCollectState::FieldCollectState() {
    fields.reserve(kPresize);
    distinct_values.reserve(kPresize);
    shape_counts.reserve(kPresize);
}

std::string cut_example(std::string_view value, size_t max_len) {
    // A max_len of 0 means no limit. Otherwise max_len - 4 bytes are kept (none when max_len < 4)
    // and "[…]" is appended, so max_len 10 on "abcdefghijkl" gives "abcdef[…]".
    if (max_len == 0 || value.size() <= max_len) return std::string(value);
    size_t keep = max_len < 4 ? 0 : max_len - 4;
    // Back up to the start of a character.
    while (keep > 0 && (static_cast<unsigned char>(value[keep]) & 0xC0) == 0x80) --keep;
    return fmt::format("{}[…]", value.substr(0, keep));
}

// Returns true when an example was stored. It also returns true when the field has no stored
// example yet, even if this one was skipped, and the caller counts true as news for early
// stopping. Returns false for names without a dot and for empty display text.
bool record_pdml_field_example(const std::vector<pdml::Attribute>& attributes, FieldCollectState& state,
                               size_t max_example_length) {
    std::optional<std::string_view> name, show, showname;
    // Only the first occurrence of an attribute counts: a repeat is skipped even when
    // the first one could not be decoded.
    bool seen_name = false, seen_show = false, seen_showname = false;
    // Each attribute decodes into its own scratch buffer in state, so the three views do not
    // overwrite one another during this call.
    auto take = [](std::string_view raw, bool& seen, std::string& scratch, std::optional<std::string_view>& slot) {
        if (seen) return;
        seen = true;
        std::string_view v;
        if (pdml::decoded_value(raw, scratch, v)) slot = v;
    };
    for (const auto& a : attributes) {
        if (a.name == "name") take(a.raw, seen_name, state.scratch_name, name);
        else if (a.name == "show") take(a.raw, seen_show, state.scratch_show, show);
        else if (a.name == "showname") take(a.raw, seen_showname, state.scratch_showname, showname);
    }
    // Names without a dot, such as protocol-level entries, are not collected.
    if (!name || name->find('.') == std::string_view::npos) return false;
    // showname is preferred, then show, then the field name itself.
    std::string_view display = showname ? *showname : show ? *show : *name;
    display = utf8::trim(display);
    if (display.empty()) return false;
    std::string example = cut_example(display, max_example_length);

    // is_new is read before anything below can insert the name.
    bool is_new = !state.fields.contains(*name);
    // distinct_values and shape_counts get an entry for the name even when nothing ends up stored.
    auto& distinct = state.distinct_values[std::string(*name)];
    // A duplicate text, or a field that already holds kDistinctValues texts, is skipped. A text
    // that gets past this check counts as distinct even if the shape limit then keeps it out of
    // fields.
    if (distinct.size() >= kDistinctValues) return is_new;
    if (std::find(distinct.begin(), distinct.end(), example) != distinct.end()) return is_new;
    distinct.push_back(example);

    std::string shape = normalize_value_shape(example);
    auto& shapes = state.shape_counts[std::string(*name)];
    auto it = std::find_if(shapes.begin(), shapes.end(), [&](const auto& p) { return p.first == shape; });
    // Shapes are kept per field in first-seen order. For example, "Port: 8080" after "Port: 443"
    // and "Port: 80" is skipped, because that shape already has two examples.
    if (it == shapes.end()) {
        shapes.emplace_back(std::move(shape), 1);
    } else {
        if (it->second >= kExamplesPerShape) return is_new;
        ++it->second;
    }
    std::vector<std::string>* examples = state.fields.find(*name);
    // A field enters state.fields only with its first stored example, so the fields keep the order
    // in which they were first stored.
    if (!examples) examples = &state.fields.insert(std::string(*name));
    examples->push_back(std::move(example));
    return true;
}

Result<FieldCollection> collect_fields_from_tshark_pdml(const std::string& capture, const std::string& tshark,
                                                        bool full_scan, size_t max_example_length,
                                                        const std::vector<std::string>& extra_args) {
    auto start = std::chrono::steady_clock::now();
    // A threshold of 0 turns early stopping off.
    uint32_t threshold = full_scan ? 0 : kEarlyStopPackets;
    std::vector<std::string> argv = {"-T", "pdml"};
    append_capture(argv, capture);
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    Subprocess child = TRY(probe::spawn_tshark(tshark, argv));
    if (child.stdout_fd() < 0) return Error("Failed to capture tshark stdout");
    auto drain = spawn_stderr_raw_drain(child);
    if (!drain) return Error("Failed to capture tshark stderr");

    FieldCollectState state;
    FieldCollection out;
    uint32_t without_news = 0;
    bool packet_news = false;
    bool early = false;
    auto parse_start = std::chrono::steady_clock::now();
    pdml::Tokenizer tok(child.stdout_fd(), probe::kReadBuffer);
    while (true) {
        pdml::Token t = tok.next();
        if (t == pdml::Token::End) break;
        // On a parse error the child is killed and reaped before returning.
        if (t == pdml::Token::Error) {
            child.kill_and_reap();
            return Error(fmt::format("Error parsing PDML XML: {}", tok.error()));
        }
        if ((t == pdml::Token::StartTag || t == pdml::Token::EmptyTag) && tok.name() == "field") {
            if (record_pdml_field_example(tok.attributes(), state, max_example_length)) packet_news = true;
        } else if (t == pdml::Token::EndTag && tok.name() == "packet") {
            // Both counters stop at UINT32_MAX instead of wrapping.
            if (out.packets_scanned != UINT32_MAX) ++out.packets_scanned;
            if (packet_news) without_news = 0;
            else if (without_news != UINT32_MAX) ++without_news;
            packet_news = false;
            // With a threshold of 2000, the 2000th packet in a row without news ends the scan.
            if (threshold != 0 && without_news >= threshold) {
                if (timing_enabled()) {
                    fmt::print(stderr, "[info] Early-stop: no new fields/examples for {} packets (at packet {})\n",
                               threshold, out.packets_scanned);
                }
                early = true;
                break;
            }
        }
    }
    log_timing("parse + collect fields (pdml)", parse_start);
    // After an early stop tshark may still be writing, so it is killed and reaped. wait() is
    // skipped and a default ExitStatus is used.
    if (early) child.kill_and_reap();
    auto wait_start = std::chrono::steady_clock::now();
    child.close_stdout();
    Result<ExitStatus> status = early ? Result<ExitStatus>(ExitStatus{}) : child.wait();
    if (!status) {
        Error e(fmt::format("Failed waiting for tshark (path='{}')", tshark));
        for (const auto& c : status.error().causes()) e.with_cause(c);
        return e;
    }
    log_timing("wait tshark", wait_start);
    out.fields = std::move(state.fields);
    // An early stop returns here without reading stderr or checking the exit status.
    if (early) {
        log_timing("collect_fields_from_tshark_pdml total", start);
        return out;
    }
    std::string raw = drain->join();
    // Stderr that is not valid UTF-8 is dropped entirely, not repaired.
    std::string err_text = utf8::is_valid(raw) ? std::string(utf8::trim(raw)) : std::string();
    // tshark_output_kept judges the result from the exit status and the packet count. When the
    // result is not kept, the error either carries stderr or says that there was none.
    if (!tshark_output_kept(*status, out.packets_scanned)) {
        if (!err_text.empty()) {
            return Error::ending_in_lines(
                fmt::format("🛑 tshark exited with status {}. stderr:", probe::exit_code_text(*status)),
                "\n" + err_text);
        }
        return Error(fmt::format("🛑 tshark exited with status {} and produced no stderr output",
                                 probe::exit_code_text(*status)));
    }
    // When the result is kept, any stderr is still printed, with its line breaks preserved.
    if (!err_text.empty()) fmt::print(stderr, "[tshark stderr]: {}\n", utf8::visible_keeping_lines(err_text));
    probe::warn_if_ended_early(*status, out.packets_scanned, capture);
    log_timing("collect_fields_from_tshark_pdml total", start);
    return out;
}

namespace {
// tshark versions spell some protocols' fields with "-" or "_" ("nas_5gs." in 4.0,
// "nas-5gs." later), so a prefix finds its fields under either.
bool starts_with_either_dash(std::string_view name, std::string_view prefix) {
    if (name.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = name[i], b = prefix[i];
        // "-" and "_" match each other at any position, so the prefix "nas-5gs." matches
        // "nas_5gs.mm.type". All other characters must be equal.
        if (a != b && !((a == '-' || a == '_') && (b == '-' || b == '_'))) return false;
    }
    return true;
}
}  // namespace

FieldMap filter_fields_by_protocols(FieldMap fields, const std::vector<std::string>& protocols) {
    std::vector<std::string> prefixes;
    // A trailing "." is added unless the protocol already has one, so "ip" keeps "ip.src" but not
    // "ipv6.src".
    for (const auto& p : protocols) prefixes.push_back(!p.empty() && p.back() == '.' ? p : p + ".");
    FieldMap kept;
    for (const auto& [name, examples] : fields.entries()) {
        bool keep = std::any_of(prefixes.begin(), prefixes.end(),
                                [&](const std::string& prefix) { return starts_with_either_dash(name, prefix); });
        // Names in a FieldMap are unique, so each insert adds a new entry, and the result keeps
        // the input order.
        if (keep) kept.insert(name) = examples;
    }
    return kept;
}

Status run_fields(const FieldsArgs& args) {
    fmt::print("🔍 Extracting fields from PCAP...\n\n");
    std::fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    std::string tshark = tshark_program();
    auto files = TRY(probe::require_probe_files(args.input, args.output, /*quoted=*/true));
    const std::string& input = files.input;
    const std::string& output = files.output;

    std::vector<std::string> extra = build_tshark_args(args.tshark_args, args.tshark_arg);
    // Examples are cut to max_example_length only in compact mode. A length of 0 leaves them
    // whole.
    auto collected = collect_fields_from_tshark_pdml(input, tshark, args.full_scan,
                                                     args.compact ? args.max_example_length : 0, extra);
    if (!collected) return std::move(collected).error().context(fmt::format("Failed collecting fields from {}", input));
    FieldCollection& c = *collected;
    if (timing_enabled()) fmt::print(stderr, "[timing] unique fields collected: {}\n", c.fields.size());
    // Protocol filtering happens after collection, so early stopping counts news from every
    // protocol.
    if (args.protocols) c.fields = filter_fields_by_protocols(std::move(c.fields), *args.protocols);
    auto write_start = std::chrono::steady_clock::now();

    PrettyJson json;
    json.begin_object();
    if (args.compact) {
        std::vector<const FieldMap::Entry*> sorted;
        for (const auto& e : c.fields.entries()) sorted.push_back(&e);
        // Compact output sorts fields by name, while the tree keeps first-seen order.
        std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
        json.key("fields");
        json.begin_object();
        for (const auto* e : sorted) {
            // With exclude_empty, fields without examples are omitted. max_examples caps the
            // length of each array.
            if (args.exclude_empty && e->second.empty()) continue;
            json.key(e->first);
            json.begin_array();
            for (size_t i = 0; i < e->second.size() && i < args.max_examples; ++i) json.string(e->second[i]);
            json.end_array();
        }
        json.end_object();
        json.key("packets_scanned");
        json.number(c.packets_scanned);
        json.end_object();
        TRY(probe::write_output(output, json.text(), fmt::format("Failed to write compact fields JSON: {}", output)));
    } else {
        // build_blueprint_tree takes its FieldMap by value, so c.fields is copied here.
        auto tree = build_blueprint_tree(c.fields);
        if (!tree) return std::move(tree).error().context(fmt::format("Failed building field tree for {}", input));
        json.key("packets_scanned");
        json.number(c.packets_scanned);
        json.key("tree");
        write_field_tree_json(*tree, json);
        json.end_object();
        TRY(probe::write_output(output, json.text(), fmt::format("Failed to write fields JSON: {}", output)));
    }
    log_timing("write output json", write_start);
    fmt::print("✅ Saved fields to {}\n", utf8::visible(output));
    std::fflush(stdout);
    log_timing("run_fields total", start);
    return {};
}

}  // namespace trellisan
