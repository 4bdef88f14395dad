/*
 * Collects helpers that the FXT validation reuses: joining names, the XML-comment hint, shell
 * quoting, catch-all pattern tests, a template conflict scan over a capture, and fitting a result
 * into a byte budget. detect_template_conflicts parses the FXT into a filter pipeline and streams
 * tshark's PDML for the capture through it. At each packet end it records the templates whose
 * matchers matched, and packets matched by two or more templates join a group keyed by the sorted
 * set of template indices. A group is suspicious when a non-bookmarked catch-all winner matches
 * ahead of a specific bookmarked template, and it then also becomes a located warning.
 * fit_validate_result shrinks a result, conflicts first, until its JSON fits 35,000 bytes, and
 * records each step in truncated.
 */
#include "mcp/validate_fxt_support.hpp"

#include "common/file_io.hpp"
#include "common/pdml_tokenizer.hpp"
#include "common/subprocess.hpp"
#include "common/utf8.hpp"
#include "engine/filter_pipeline.hpp"
#include "engine/pdml_pass.hpp"
#include "fxt/loading.hpp"
#include "fxt/parse.hpp"
#include "mcp/self_cli.hpp"
#include "mcp/tool_child_runs.hpp"
#include "wireshark/tools.hpp"
#include "wireshark/tool_words.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

namespace trellisan::mcp {

// Takes names in their given order; for example, a, b, c, d, e with limit 2 gives "a, b, +3 more".
std::string join_with_more(const std::vector<std::string>& names, size_t limit) {
    std::string out;
    for (size_t i = 0; i < names.size() && i < limit; ++i) out += (i ? ", " : "") + names[i];
    if (names.size() > limit) out = fmt::format("{}, +{} more", out, names.size() - limit);
    return out;
}

void xml_comment_dash_hint(std::vector<FxtValidationIssue>& issues) {
    for (auto& issue : issues) {
        const std::string& m = issue.message;
        // Only messages that mention both "comment" and "--" are extended; the "XML comments
        // cannot" test stops a second call from appending the hint again.
        if (m.find("comment") == std::string::npos || m.find("--") == std::string::npos ||
            m.find("XML comments cannot") != std::string::npos)
            continue;
        issue.message +=
            " — XML comments cannot contain a literal '--'. If you pasted tshark flags (e.g. '--enable-heuristic'), "
            "reword without the double dash or drop the leading dashes.";
    }
}

std::string quote_shell_arg(std::string_view word) {
    bool quote = word.empty();
    // Decodes UTF-8 so that Unicode white space is caught; the special punctuation is only tested
    // for ASCII code points.
    for (size_t pos = 0; !quote && pos < word.size();) {
        char32_t cp = utf8::decode(word, pos);
        if (utf8::is_white_space(cp) || (cp < 0x80 && std::string_view("\"#$&'(),;<>@[]`{|}").find(char(cp)) !=
                                                           std::string_view::npos))
            quote = true;
    }
    if (!quote) return std::string(word);
    // Inside single quotes the only escape is a doubled quote, so it's becomes 'it''s'.
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

bool is_generic_pattern(const std::optional<std::string>& pattern) {
    if (!pattern) return true;
    // Compares exactly after trimming, so variants such as ".+" or "^.*x" are not treated as
    // generic.
    std::string_view p = utf8::trim(*pattern);
    for (const char* generic : {".*", "^.*", ".*$", "^.*$", "(.*)", "^(.*)$"})
        if (p == generic) return true;
    return false;
}

namespace {

// A snapshot of one matched template at the end of a packet; index is the template's position,
// used as the group key and for looking up its source span.
struct MatchedTemplate {
    std::string opcode_field;
    std::optional<std::string> pattern;
    size_t index = 0;
    int32_t priority = 0;
    bool filter = false;
    bool bookmark = false;
};

// frames lists every frame on which this exact set of templates matched, in capture order.
struct ConflictGroup {
    std::vector<MatchedTemplate> templates;  // pipeline order, the winner first
    std::vector<uint32_t> frames;
};

// A matcher counts only when its opcode matched, it has an open or finished occurrence, and both
// addresses were captured; a port is required only when the template names one.
bool matcher_matched(const engine::TemplateMatcher& m) {
    return m.opcode_matched() && (m.has_finished_occurrence() || m.has_open_occurrence()) &&
           m.source_address_captured() && m.destination_address_captured() &&
           (!m.source.port || m.source_port_captured()) && (!m.destination.port || m.destination_port_captured());
}

}  // namespace

ConflictScan detect_template_conflicts(const std::string& fxt_path, const std::string& pcap,
                                       const std::vector<std::string>& tshark_args,
                                       std::vector<FxtValidationIssue>& issues) {
    // Warnings carry no source location, only an optional code.
    auto warn = [&](std::string message, std::optional<std::string> code = std::nullopt) {
        issues.push_back({"warning", std::move(message), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          std::move(code)});
    };
    ConflictScan scan;
    auto text = file_io::read_side_file(fxt_path, file_io::kTemplateFileLimit);
    if (!text) {
        const auto& e = text.error();
        // The last cause is used when there is one, otherwise the top message.
        warn(fmt::format("Could not read FXT for conflict detection: {}", e.causes().empty() ? e.message() : e.causes().back()));
        return scan;
    }
    auto parsed = fxt::parse_fxt_str(*text);
    // An FXT that does not parse yields an empty scan and adds no warning here.
    if (!parsed.ok()) return scan;
    fxt::Fxt fxt = std::move(parsed).value();
    // Spans are recorded on the raw text before groups are flattened; template_span later maps a
    // winner's template_index back to its source location.
    fxt::record_template_spans(fxt, *text);
    fxt::flatten_template_groups(fxt);
    engine::FilterPipeline pipeline = engine::build_filter_pipeline(fxt);

    SpawnOptions o;
    // The caller's tshark arguments go after the capture, so they add to the PDML run rather than
    // replace it.
    o.argv = {tshark_program(), "-T", "pdml"};
    append_capture(o.argv, pcap);
    o.argv.insert(o.argv.end(), tshark_args.begin(), tshark_args.end());
    o.in = Stdio::Null;
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto child = Subprocess::spawn(o);
    if (!child) {
        const auto& e = child.error();
        warn(fmt::format("Could not run tshark for conflict detection: {}", e.causes().empty() ? e.message() : e.causes().back()));
        return scan;
    }
    // Without a stdout pipe there is nothing to parse, so the child is killed and reaped before
    // returning.
    if (child->stdout_fd() < 0) {
        child->kill_and_reap();
        warn("Could not capture tshark stdout for conflict detection");
        return scan;
    }
    // stderr is drained while the PDML is read, so a chatty tshark cannot stall the call.
    auto drain = spawn_stderr_raw_drain(*child);

    // The key is the sorted set of indices, so the same templates merge into one group whatever
    // their order; group_order keeps the order in which groups were first seen, because the map
    // iterates by key.
    std::map<std::vector<size_t>, ConflictGroup> groups;
    std::vector<std::vector<size_t>> group_order;
    // Indices of filter templates that have already won a packet; each further win adds one to
    // filter_duplicates, so a filter template winning frames 1, 4 and 9 counts 2.
    std::set<size_t> filter_winners;
    // Counts packet elements; it serves as the frame number until a frame.number field is parsed.
    uint32_t ordinal = 0;
    {
        pdml::Tokenizer tok(child->stdout_fd(), engine::kPdmlReadBuffer);
        std::string name_buf, show_buf, showname_buf, other;
        while (true) {
            pdml::Token t = tok.next();
            // A tokenizer error ends the scan like the end of input, keeping whatever was gathered
            // so far.
            if (t == pdml::Token::End || t == pdml::Token::Error) break;
            std::string_view name = tok.name();
            if (name == "packet") {
                if (t == pdml::Token::StartTag || t == pdml::Token::EmptyTag) {
                    ++ordinal;
                    ++scan.packets;
                    pipeline.frame = ordinal;
                }
                // A start tag only opens the packet; the code below runs at its end tag, or right
                // away for an empty packet tag.
                if (t == pdml::Token::StartTag) continue;
                // The end of a packet: which templates matched it.
                std::vector<MatchedTemplate> matched;
                // matched keeps the pipeline's matcher order, so its front is the first-match
                // winner.
                for (const auto& m : pipeline.matchers)
                    if (matcher_matched(m))
                        matched.push_back({m.opcode_field(), m.opcode_match(), m.template_index, m.priority, m.filter,
                                           m.bookmark.value_or(false)});
                uint32_t frame = pipeline.frame.value_or(ordinal);
                if (!matched.empty()) {
                    const auto& winner = matched.front();
                    if (winner.filter && !filter_winners.insert(winner.index).second) ++scan.filter_duplicates;
                    // A single match is no conflict and only counts towards filter duplicates.
                    if (matched.size() >= 2) {
                        std::vector<size_t> key;
                        for (const auto& m : matched) key.push_back(m.index);
                        std::sort(key.begin(), key.end());
                        auto [it, fresh] = groups.try_emplace(key);
                        // The first packet's match list, with its order and winner, becomes the
                        // group's templates; later packets with the same set only add their
                        // frames.
                        if (fresh) {
                            it->second.templates = matched;
                            group_order.push_back(key);
                        }
                        it->second.frames.push_back(frame);
                    }
                }
                // Clears per-packet match state so that matches never carry over into the next
                // packet.
                engine::reset_packet_state(pipeline);
                continue;
            }
            bool is_proto = name == "proto";
            if (!is_proto && name != "field") continue;
            // Closing a proto or field pops its tree node, which keeps the pipeline's nesting in
            // step with the PDML.
            if (t == pdml::Token::EndTag) {
                engine::close_pdml_element(pipeline, is_proto);
                continue;
            }
            std::optional<std::string_view> n, show, showname;
            for (const auto& a : tok.attributes()) {
                std::string_view value;
                // Each attribute decodes into its own buffer, so name, show and showname do not
                // overwrite each other.
                if (a.name == "name" && pdml::decoded_value(a.raw, name_buf, value)) n = value;
                else if (a.name == "show" && pdml::decoded_value(a.raw, show_buf, value)) show = value;
                else if (a.name == "showname" && pdml::decoded_value(a.raw, showname_buf, value)) showname = value;
            }
            engine::FieldNode node = engine::open_tree_node(pipeline, is_proto, n, show, showname);
            if (node.name == "frame.number")
                if (auto f = engine::parse_frame_number(node.show)) pipeline.frame = f;
            engine::index_field_node(pipeline, node);
            // An empty tag has no end tag, so it is closed at once.
            if (t == pdml::Token::EmptyTag) engine::close_pdml_element(pipeline, is_proto);
        }
    }
    // Stop a tshark still writing, reap it, then take its stderr.
    child->kill_and_reap();
    if (drain)
        for (auto& line : collect_child_warnings(lossy(drain->join()))) warn("tshark: " + line);

    if (groups.empty()) {
        scan.conflict_summary = "No template conflicts detected.";
        return scan;
    }
    struct Built {
        TemplateConflict conflict;
        bool suspicious;
    };
    std::vector<Built> built;
    std::vector<FxtValidationIssue> bookmark_warnings;
    for (const auto& key : group_order) {
        // The key is always present, because group_order holds only keys that were inserted.
        const ConflictGroup& g = groups[key];
        TemplateConflict c;
        for (size_t i = 0; i < g.templates.size(); ++i) {
            const auto& t = g.templates[i];
            c.matching_templates.push_back({t.index, t.opcode_field, t.pattern, i == 0, t.priority, t.bookmark});
        }
        c.frame_count = static_cast<uint32_t>(g.frames.size());
        // Keeps at most the first 10 frames, while frame_count keeps the total; for example, 25
        // frames give frame_count 25 and 10 listed frames.
        c.frames.assign(g.frames.begin(), g.frames.begin() + std::min<size_t>(10, g.frames.size()));
        const auto& winner = g.templates.front();
        std::vector<const MatchedTemplate*> shadowed;
        // Shadowing needs a winner that is not bookmarked and has an absent or catch-all pattern,
        // ahead of a bookmarked template with a specific pattern; for example, #0 ".*" beating
        // bookmarked #2 "^LOGIN" is reported.
        if (!winner.bookmark && is_generic_pattern(winner.pattern))
            for (size_t i = 1; i < g.templates.size(); ++i)
                if (g.templates[i].bookmark && !is_generic_pattern(g.templates[i].pattern))
                    shadowed.push_back(&g.templates[i]);
        if (!shadowed.empty()) {
            std::string names;
            for (size_t i = 0; i < shadowed.size(); ++i)
                names += fmt::format("{}#{} ('{}')", i ? ", " : "", shadowed[i]->index, shadowed[i]->opcode_field);
            std::string first;
            for (size_t i = 0; i < g.frames.size() && i < 5; ++i) first += (i ? ", " : "") + std::to_string(g.frames[i]);
            c.is_expected = false;
            c.recommendation = fmt::format(
                "BOOKMARK SHADOWED: template #{} ('{}', not bookmarked) matches before bookmarked template(s) {} on {} "
                "frame(s) [{}]. In multi-match the first matching template sets the frame's bookmark, so the "
                "bookmarked template's anchor is dropped. Reorder the bookmarked template before #{}, or add "
                "bookmark=\"true\" to the winner.",
                winner.index, winner.opcode_field, names, c.frame_count, first, winner.index);
            // The warning points at the winner's span in the FXT, with code FXT-BOOKMARK-SHADOWED.
            fxt::SourceSpan span = fxt.template_span(winner.index);
            bookmark_warnings.push_back({"warning", c.recommendation, span.line, span.column, span.end_line,
                                         span.end_column, std::string("FXT-BOOKMARK-SHADOWED")});
        } else {
            c.is_expected = true;
            // Expected conflicts drop their patterns to keep the response short.
            for (auto& t : c.matching_templates) t.pattern.reset();
        }
        built.push_back({std::move(c), !shadowed.empty()});
    }
    for (auto& w : bookmark_warnings) issues.push_back(std::move(w));
    // Stable sort: suspicious groups come first, then higher frame counts; ties keep first-seen
    // order.
    std::stable_sort(built.begin(), built.end(), [](const Built& a, const Built& b) {
        if (a.suspicious != b.suspicious) return a.suspicious;
        return a.conflict.frame_count > b.conflict.frame_count;
    });
    size_t suspicious = 0, expected = 0;
    uint64_t frames = 0;
    std::vector<TemplateConflict> conflicts;
    for (auto& b : built) {
        (b.suspicious ? suspicious : expected)++;
        frames += b.conflict.frame_count;
        conflicts.push_back(std::move(b.conflict));
    }
    scan.conflicts = std::move(conflicts);
    if (suspicious > 0) {
        scan.conflict_summary = fmt::format(
            "{} suspicious conflict(s) require review ({} expected conflicts, {} total frames). Suspicious conflicts "
            "may indicate unintended template overlap.",
            suspicious, expected, frames);
        warn(fmt::format("{} suspicious template conflict(s) detected. Review to ensure intended behavior.", suspicious));
    } else {
        scan.conflict_summary = fmt::format(
            "{} expected conflict pattern(s) across {} frame(s) - first-match-wins behavior working as intended.",
            expected, frames);
    }
    return scan;
}

// Summary detail first strips the lists and expected conflicts; the budget steps then shrink
// conflicts before removing anything else.
void fit_validate_result(ValidateFxtResult& r, ResponseDetail detail) {
    constexpr size_t kBudget = 35000;
    if (detail == ResponseDetail::Summary) {
        r.session_types.clear();
        r.message_templates.clear();
        if (r.conflicts) {
            std::erase_if(*r.conflicts, [](const TemplateConflict& c) { return c.is_expected; });
            // Conflicts become absent, rather than an empty list, when only expected ones existed.
            if (r.conflicts->empty()) r.conflicts.reset();
        }
        r.detail_hint =
            "Lean summary. Re-run with detail:\"full\" to see all parsed templates, session types, and expected "
            "conflicts.";
    }
    // The conflicts are the only part the budget steps shrink before the last one: the rest
    // is measured once, the conflicts through a result that holds nothing else.
    std::optional<std::vector<TemplateConflict>> held = std::move(r.conflicts);
    r.conflicts.reset();
    const size_t rest = write_validate_fxt_result_json(r);
    r.conflicts = std::move(held);
    ValidateFxtResult only;
    const size_t empty = write_validate_fxt_result_json(only);
    // Moves the conflicts into only and back on every call, so r.conflicts is intact after each
    // check.
    auto fits = [&] {
        if (!r.conflicts) return rest <= kBudget;
        only.conflicts = std::move(r.conflicts);
        size_t conflicts = write_validate_fxt_result_json(only) - empty;
        r.conflicts = std::move(only.conflicts);
        only.conflicts.reset();
        return rest + conflicts <= kBudget;
    };
    // When the result already fits, truncated is left untouched.
    if (fits()) return;
    std::vector<std::string> notes;
    auto finish = [&] {
        std::string t;
        for (size_t i = 0; i < notes.size(); ++i) t += (i ? "; " : "") + notes[i];
        r.truncated = t;
    };
    if (r.conflicts) {
        // Caps are tried in turn; with 30 conflicts the notes can read "capped conflicts to 20 of
        // 30; capped conflicts to 10 of 20".
        for (size_t cap : {20, 10, 5}) {
            if (r.conflicts->size() > cap) {
                notes.push_back(fmt::format("capped conflicts to {} of {}", cap, r.conflicts->size()));
                r.conflicts->resize(cap);
                if (fits()) return finish();
            }
        }
        // Keeps only the first 3 frames of each conflict; frame_count still holds the full total.
        for (auto& c : *r.conflicts)
            if (c.frames.size() > 3) c.frames.resize(3);
        notes.push_back("trimmed conflict frames to 3 each");
        if (fits()) return finish();
    }
    r.conflicts.reset();
    notes.push_back("removed conflicts detail (see conflict_summary)");
    if (fits()) return finish();
    // The last step clears both lists and records the note without checking the budget again.
    if (!r.message_templates.empty() || !r.session_types.empty()) {
        notes.push_back(fmt::format(
            "removed message_templates ({}) and session_types ({}); see counts in summary, or re-validate a smaller FXT",
            r.message_templates.size(), r.session_types.size()));
        r.message_templates.clear();
        r.session_types.clear();
    }
    finish();
}

}  // namespace trellisan::mcp
