/*
 * Turns a list of flow messages into a sequence-diagram PDF in two stages. build_flow_diagram
 * picks the lane layout from the axis and hosts options and checks fonts and the lane cap. It then
 * walks the messages in order, pushing file dividers, one arrow per occurrence with its label,
 * style, parameters and remark, and a closing divider. write_flow_diagram renders that model into
 * a hidden temporary file beside the target and renames it over the target only once the document
 * is finished. render_flow_pdf chains the two and writes nothing when there are no messages.
 */
#include "backend/pdf_backend.hpp"

#include "backend/pdf_flow_diagram.hpp"
#include "cli/console.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "config/config.hpp"
#include "flow/message_view.hpp"
#include "pdf/pdf_document.hpp"
#include "pdf/sequence_style.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

namespace trellisan {

namespace {

// Pale background shared by the single input-file divider and the per-source-file dividers.
constexpr pdf::Rgb kFileDividerBackground{255, 250, 205};
// Remark colour of arrows whose occurrence style sets no colour.
constexpr pdf::Rgb kDefaultTextColour{100, 100, 100};

// Empty or whitespace-only text, as utf8::trim judges it; blank remarks, closing texts and footers
// are treated as absent.
bool is_blank(std::string_view s) { return utf8::trim(s).empty(); }

// The last component of a path as UTF-8 text, or nothing.
std::optional<std::string> file_name_text(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    // Empty, "." and ".." names, and names that are not valid UTF-8, yield nothing, so callers
    // fall back to the full path or a fixed name.
    if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name)) return std::nullopt;
    return name;
}

// Markdown bold after a folder emoji: "capture.pcap" becomes "📁 **capture.pcap**".
std::string file_divider_text(std::string_view name) { return fmt::format("📁 **{}**", name); }

// A tree counts only leaf participants under every root, so group headers add nothing to the lane
// count checked against the cap.
size_t count_lanes(const std::variant<FlatLanes, LaneTree>& lanes) {
    if (const auto* flat = std::get_if<FlatLanes>(&lanes)) return flat->lanes.size();
    size_t n = 0;
    for (const auto& root : std::get<LaneTree>(lanes).roots) n += pdf::count_leaf_participants(root);
    return n;
}

// The process umask, read without changing it (umask(2) would race other threads).
mode_t current_umask() {
    // Linux-specific: parses the Umask line of /proc/self/status as octal. If the file is
    // unreadable or has no such line, 022 is assumed.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

}  // namespace

Error pdf_write_error(const std::string& path, int err) {
    // Only a busy file points at a viewer holding it; anything else is an ordinary failure.
    if (err == EBUSY || err == ETXTBSY) return Error(file_busy_error(path));
    return Error(fmt::format("Failed to write {}", path)).with_cause(file_io::os_error_cause(err));
}

// Matches a heading, quote or table row, a bullet ("- ", "* ", "+ "), a code fence, or an ordered
// item such as "12. " or "3) ".
bool starts_markdown_block(std::string_view text) {
    std::string_view trimmed = utf8::trim(text);
    if (trimmed.empty()) return false;
    // Drops only leading whitespace by offsetting into text where the trimmed view starts; trimmed
    // being non-empty guarantees t[0] exists.
    std::string_view t = text.substr(static_cast<size_t>(trimmed.data() - text.data()));
    if (t[0] == '#' || t[0] == '>' || t[0] == '|') return true;
    for (std::string_view p : {"- ", "* ", "+ ", "```", "~~~"})
        if (t.substr(0, p.size()) == p) return true;
    size_t i = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    // Needs one or more digits followed by two more characters. "12. x" stops at i = 2 with '.'
    // then ' ' and matches, while "12." has i + 1 = 3, equal to its size, and fails.
    if (i == 0 || i + 1 >= t.size()) return false;
    return (t[i] == '.' || t[i] == ')') && t[i + 1] == ' ';
}

std::string prefix_remark_with_frame(const std::optional<std::string>& prefix, std::string_view remark) {
    if (!prefix) return std::string(remark);
    // A block remark gets a blank line after the tag so it still opens its own Markdown block. For
    // example, prefix "7.2" and "- a" give "**[Frame 7.2]**", an empty line, then "- a"; other
    // remarks follow the tag on the same line.
    if (starts_markdown_block(remark)) return fmt::format("**[Frame {}]**\n\n{}", *prefix, remark);
    return fmt::format("**[Frame {}]** {}", *prefix, remark);
}

ParamPairs truncate_params(ParamPairs pairs, std::optional<uint32_t> max_params) {
    // An absent limit means 15; a limit of 0 drops every parameter, the summary entry included.
    const size_t cap = max_params.value_or(15);
    if (cap == 0) return {};
    if (pairs.size() <= cap) return pairs;
    // 20 pairs with cap 15 keep the first 15 plus ("...", "5 more"), 16 entries in all.
    const size_t left_out = pairs.size() - cap;
    pairs.resize(cap);
    pairs.emplace_back("...", fmt::format("{} more", left_out));
    return pairs;
}

pdf::PageDecorations with_page_title(pdf::PageDecorations decorations, std::string_view title) {
    decorations.title = std::string(title);
    return decorations;
}

// An absent or unrecognised category falls through to the pale green default.
pdf::Rgb closing_divider_background(const std::optional<std::string>& category) {
    if (category) {
        if (*category == "success") return {220, 255, 220};
        if (*category == "failure") return {255, 220, 220};
        if (*category == "timeout") return {232, 200, 220};
        if (*category == "late") return {255, 235, 205};
        if (*category == "incomplete") return {255, 255, 220};
    }
    return {240, 255, 240};
}

Result<FlowDiagram> build_flow_diagram(const PdfFontSettings& fonts, std::span<const engine::FlowMessage* const> messages,
                                       const PdfRenderOptions& options) {
    const std::string_view axis = options.axis;

    // Lanes.
    std::variant<FlatLanes, LaneTree> lanes;
    // "port" always builds a grouped tree, and "ip" builds one only when a hosts map with at least
    // one name exists. Every other case, including ip without names, gets a flat list.
    if (axis == "port")
        lanes = build_port_axis_tree(messages, options.hosts, options.lane_order, options.monochrome);
    else if (axis == "ip" && options.hosts && !options.hosts->names.empty())
        lanes = build_host_axis_tree(messages, *options.hosts, options.lane_order, options.monochrome);
    else
        lanes = collect_flat_axes(messages, options.hosts, axis, options.lane_order, options.monochrome);

    // Fonts are checked before the lane cap.
    FlowDiagram out;
    {
        pdf::AssembledTextBox assembled = pdf::assemble_text_box(options.monochrome, fonts.fonts_dir);
        if (!assembled.box) {
            // The assembly failure becomes an Error with its message and, when present, its cause.
            Error e(assembled.error);
            if (!assembled.cause.empty()) e.with_cause(assembled.cause);
            return e;
        }
        // Heap-held so its address survives the FlowDiagram being moved out as the result, since
        // the diagram built below is given a reference to it.
        out.text_box = std::make_unique<pdf::TextBox>(std::move(*assembled.box));
    }

    const size_t lane_count = count_lanes(lanes);
    const uint64_t cap = max_axis_cap();
    if (lane_count > cap) {
        // When the input path is known it leads the message, so a run over many files shows which
        // one was too wide.
        std::string prefix = options.input_path ? fmt::format("{}: ", options.input_path->string()) : "";
        return Error(fmt::format(
            "📏 PDF rendering refused: {}diagram has {} axes which exceeds the cap of {}. PDFs beyond this size are "
            "unreliable (PDF readers are known to crash) and the diagram is unreadable in practice. To reduce axis "
            "count, coalesce related addresses by mapping them to the same friendly name in hosts.txt (multiple "
            "addresses sharing one name render as a single axis). To raise the cap, set the TRELLISAN_MAX_AXIS "
            "environment variable.",
            prefix, lane_count, cap));
    }

    const pdf::PaperSize paper = options.paper_size.value_or(pdf::PaperSize{pdf::NamedPaper::Tabloid});
    const auto [paper_w, paper_h] = pdf::paper_size_points(paper);
    const float remark_width = options.remark_width.value_or(150.0f);

    pdf::RenderConfig config;
    config.paper_size = paper;
    // A remark width of 0 or less turns the remark column off.
    config.remark_column = remark_width > 0 ? std::optional<float>(remark_width) : std::nullopt;
    config.margin_bottom = 10;
    config.margin_left = 30;
    config.margin_right = 30;
    config.lane_count = lane_count;
    config.lane_spacing = 80;
    config.header_font_size = 12;
    config.message_font_size = 10;
    config.parameter_font_size = 9;
    config.remark_font_size = 9;
    config.line_height = 1.2f;
    config.text_line_height = fonts.multilingual_line_height ? 1.6f : 1.4f;
    config.stroke_width = 1.0f;
    config.text_padding = 8.0f;
    // Turns the page sideways for 8 or more lanes unless the chosen paper is already wider than
    // tall.
    config.landscape = lane_count >= 8 && !(paper_w > paper_h);
    config.monochrome = options.monochrome;
    config.monochrome_ink = pdf::Rgb{0, 0, 0};

    LaneIndex index;
    // The index mapping lifeline keys to lane positions is moved out before the lanes move into
    // the diagram; lookup_lifeline searches it for every message end.
    if (auto* flat = std::get_if<FlatLanes>(&lanes)) {
        index = std::move(flat->index);
        out.diagram = pdf::new_flat_diagram(config, std::move(flat->lanes), *out.text_box);
    } else {
        auto& tree = std::get<LaneTree>(lanes);
        index = std::move(tree.index);
        out.diagram = pdf::new_grouped_diagram(config, std::move(tree.roots), *out.text_box);
    }
    pdf::SequenceDiagram& diagram = out.diagram;
    // Room for one arrow per message plus an opening and a closing divider; extra occurrences and
    // per-file dividers just grow the vector.
    diagram.items.reserve(messages.size() + 2);

    // With a source-file list, dividers come per file inside the loop instead. Otherwise the one
    // input path gets a top divider naming the file, or the whole path when the name is unusable.
    if (!options.source_files && options.input_path) {
        auto name = file_name_text(*options.input_path);
        pdf::push_divider(diagram, pdf::Divider{file_divider_text(name ? *name : options.input_path->string()),
                                                kFileDividerBackground});
    }

    std::string viewer_name;
    // Empty without a viewer path; with one whose file name is unusable, links point at
    // "viewer.html".
    if (options.viewer_path) viewer_name = file_name_text(*options.viewer_path).value_or("viewer.html");

    const std::optional<engine::Timestamp> first_time =
        messages.empty() ? std::nullopt : messages.front()->timestamp;
    std::optional<engine::Timestamp> previous_time;
    std::optional<uint16_t> current_file;
    uint64_t arrow_counter = 0;

    for (const engine::FlowMessage* mp : messages) {
        const engine::FlowMessage& m = *mp;
        // A divider appears whenever the source-file index differs from the last one seen. An
        // index past the end of the list draws no divider but still becomes current, so later
        // messages from it draw none either.
        if (options.source_files && m.source_file && (!current_file || *current_file != *m.source_file)) {
            if (*m.source_file < options.source_files->size())
                pdf::push_divider(diagram, pdf::Divider{file_divider_text((*options.source_files)[*m.source_file]),
                                                        kFileDividerBackground});
            current_file = m.source_file;
        }

        // A message with an unknown source or destination key is reported on stderr and skipped
        // whole. It does not advance arrow_counter or previous_time.
        auto from = lookup_lifeline(index, m.src, axis);
        if (!from) {
            std::fprintf(stderr, "⚠️  Skipping message - unknown source axis: %s\n",
                         utf8::visible(lifeline_key(m.src, axis)).c_str());
            continue;
        }
        auto to = lookup_lifeline(index, m.dst, axis);
        if (!to) {
            std::fprintf(stderr, "⚠️  Skipping message - unknown destination axis: %s\n",
                         utf8::visible(lifeline_key(m.dst, axis)).c_str());
            continue;
        }

        const size_t n_occ = m.occurrences.size();
        for (size_t k = 0; k < n_occ; ++k) {
            const engine::MessageOccurrence& occ = m.occurrences[k];
            // Counts drawn arrows from 1 across the document; the viewer anchor pads it to five
            // digits, so the 42nd arrow links to #m00042.
            ++arrow_counter;
            pdf::DiagramMessage arrow;
            arrow.from_lane = *from;
            arrow.to_lane = *to;

            std::optional<std::string> prefix;
            // The occurrence suffix appears only for several occurrences: frame 7 with three gives
            // 7.1, 7.2 and 7.3, with one just 7.
            if (options.frame_numbers && m.frame)
                prefix = n_occ > 1 ? fmt::format("{}.{}", *m.frame, k + 1) : fmt::format("{}", *m.frame);

            // With a viewer the label becomes a Markdown link to that arrow's anchor, e.g.
            // "[label](./viewer.html#m00042)", and the frame prefix stays outside the link.
            std::string label = options.viewer_path ? fmt::format("[{}](./{}#m{:05})",
                                                                  pdf::escape_markdown_brackets(occ.label),
                                                                  viewer_name, arrow_counter)
                                                    : occ.label;
            arrow.label = prefix ? fmt::format("[{}] {}", *prefix, label) : std::move(label);

            arrow.colour = pdf::Rgb{0, 0, 0};
            arrow.remark_colour = kDefaultTextColour;
            if (occ.style) {
                pdf::ParsedStyle style = pdf::parse_style(*occ.style);
                // A style colour applies to both line and remark; a style without a line style
                // keeps the arrow's default.
                if (style.colour) arrow.colour = arrow.remark_colour = *style.colour;
                if (style.line_style) arrow.line_style = *style.line_style;
            }

            if (!occ.params.empty()) {
                ParamPairs pairs;
                pairs.reserve(occ.params.size());
                // Lines are split into name and value before truncation, so the cap counts lines.
                // A pair with an empty name is drawn as a plain line.
                for (const auto& line : occ.params) pairs.push_back(split_param_line(line));
                for (auto& [name, value] : truncate_params(std::move(pairs), options.max_params)) {
                    if (name.empty())
                        arrow.parameters.push_back(pdf::ParamEntry::line(std::move(value)));
                    else
                        arrow.parameters.push_back(pdf::ParamEntry::pair(std::move(name), std::move(value)));
                }
            }

            // The occurrence's own remark wins. Otherwise, on the first occurrence only, the
            // message remark is used, and failing that a generated frame and time line; later
            // occurrences without a remark get none.
            if (occ.remark && !is_blank(*occ.remark)) {
                arrow.remark = prefix_remark_with_frame(prefix, utf8::trim(*occ.remark));
            } else if (k == 0) {
                if (m.remark && !is_blank(*m.remark)) {
                    arrow.remark = prefix_remark_with_frame(prefix, utf8::trim(*m.remark));
                } else {
                    std::string frame = m.frame ? fmt::format("Frame {}", *m.frame) : "";
                    std::string when =
                        format_message_timestamp(m.timestamp, options.timestamp_format, first_time, previous_time);
                    // "Frame 12 | <time>" when both parts exist, whichever one exists otherwise,
                    // and no remark when both are empty.
                    if (!frame.empty() && !when.empty())
                        arrow.remark = fmt::format("{} | {}", frame, when);
                    else if (!frame.empty() || !when.empty())
                        arrow.remark = frame.empty() ? when : frame;
                }
            }

            // One outline entry per bookmarked message, on its first occurrence, titled with the
            // plain occurrence label rather than the linked or prefixed one.
            if (k == 0 && m.bookmarked()) {
                arrow.bookmark = occ.label;
                arrow.bookmarked = true;
            }
            pdf::push_message(diagram, std::move(arrow));
        }
        // Only drawn messages become the previous timestamp passed to the next message's time
        // formatting.
        previous_time = m.timestamp;
    }

    // A non-blank closing text ends the diagram with a divider tinted by the session outcome.
    if (options.closing_text && !is_blank(*options.closing_text))
        pdf::push_divider(diagram,
                          pdf::Divider{*options.closing_text, closing_divider_background(options.session_result)});

    out.decorations = with_page_title(pdf::PageDecorations{}, options.page_title);
    if (options.footer && !is_blank(*options.footer)) out.decorations.footer = *options.footer;
    out.decorations.footer_band = 25;
    return out;
}

Status write_flow_diagram(const FlowDiagram& flow, const std::string& output_path) {
    namespace fs = std::filesystem;
    const fs::path target(output_path);
    const fs::path parent = target.parent_path();
    // Missing parent directories are created first; a bare file name writes into the current
    // directory.
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            return Error(fmt::format("Failed to create {}", parent.string()))
                .with_cause(file_io::os_error_cause(ec.value()));
    }

    // The document streams into a hidden file beside the target (so finished pages leave
    // memory) and replaces the target only once it is complete.
    std::string tmp = (parent.empty() ? fs::path(".") : parent) / ("." + target.filename().string() + ".tmp-XXXXXX");
    // mkstemp fills in the XXXXXX of tmp in place. The file sits in the target's directory, so the
    // final rename stays on one filesystem. It is then given the mode a plain create would get,
    // 0666 less the umask, instead of mkstemp's 0600, and closed so the document can reopen it by
    // path.
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return pdf_write_error(output_path, errno);
    ::fchmod(fd, 0666 & ~current_umask());
    ::close(fd);
    // Every failure from here on removes the temporary file, so no hidden partial file stays
    // beside the target.
    auto fail = [&](Error e) {
        ::unlink(tmp.c_str());
        return e;
    };

    auto document = pdf::PdfDocument::to_file(tmp);
    if (!document) return fail(pdf_write_error(output_path, errno));
    // Rendering collects bookmarks from bookmarked arrows; the outline is set from them only after
    // every page has been drawn.
    std::vector<pdf::DiagramBookmark> bookmarks;
    pdf::render_sequence_diagram(bookmarks, flow.diagram, *document, flow.decorations);
    pdf::set_document_outline(bookmarks, *document);
    pdf::FinishedPdf finished = document->finish();
    document.reset();
    if (!finished) return fail(Error(fmt::format("Failed to finalize PDF: {}", finished.error)));

    // POSIX rename replaces an existing target in one step. If it fails, the old target stays as
    // it was and the temporary file is removed.
    if (::rename(tmp.c_str(), output_path.c_str()) != 0) return fail(pdf_write_error(output_path, errno));
    return {};
}

Status render_flow_pdf(const PdfFontSettings& fonts, std::span<const engine::FlowMessage* const> messages,
                       const std::string& output_path, const PdfRenderOptions& options) {
    // Returns success before any font, lane or file work.
    if (messages.empty()) return {};
    FlowDiagram flow = TRY(build_flow_diagram(fonts, messages, options));
    return write_flow_diagram(flow, output_path);
}

Status render_flow_pdf(const PdfFontSettings& fonts, std::span<const engine::FlowMessage> messages,
                       const std::string& output_path, const PdfRenderOptions& options) {
    // Adapts messages held by value into a vector of pointers into the span; the vector lives only
    // for this call.
    std::vector<const engine::FlowMessage*> refs;
    refs.reserve(messages.size());
    for (const auto& m : messages) refs.push_back(&m);
    return render_flow_pdf(fonts, std::span<const engine::FlowMessage* const>(refs), output_path, options);
}

}  // namespace trellisan
