/*
 * Chooses the formats a `generate` run writes and whether packet trees are kept. resolve_formats
 * runs first for the whole run: it validates the requested list, replaces "auto" from the total
 * input size and whether a sessions template is used, applies the HTML size rules and decides
 * trees. For each independent capture of an auto run, resolve_capture_formats repeats the auto
 * choice from that capture's own size. After a capture is parsed, apply_session_rule turns auto's
 * combined into lazy when there are more sessions than the cap.
 */
#include "pipeline/formats.hpp"

#include "cli/value_types.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace trellisan {

namespace {
// Whole mebibytes, rounded down: 20971519 bytes gives 19.
uint64_t mib(uint64_t bytes) { return bytes / 1048576; }
// Inclusive: exactly 15728640 bytes still counts as small.
bool small(uint64_t bytes) { return bytes <= kHtmlSizeThreshold; }
}  // namespace

bool has_format(const std::vector<OutputFormat>& list, OutputFormat f) {
    return std::find(list.begin(), list.end(), f) != list.end();
}

std::string format_name(OutputFormat f) { return std::string(enum_name(f)); }

Result<FormatPlan> resolve_formats(const GenerateArgs& args, bool sessions, size_t input_count,
                                   uint64_t total) {
    bool text_mode = args.output_mode == OutputMode::Text;
    FormatPlan plan;
    // No formats given means a single Auto.
    plan.requested = args.format.empty() ? std::vector<OutputFormat>{OutputFormat::Auto} : args.format;
    // An invalid combination is refused before anything is resolved.
    if (auto err = validate_format_combination(plan.requested)) return Error(*err);
    auto it = std::find(plan.requested.begin(), plan.requested.end(), OutputFormat::Auto);
    // Index of the first Auto; its presence is what marks the run as auto.
    if (it != plan.requested.end()) plan.first_auto = size_t(it - plan.requested.begin());
    // Only an auto run over two or more unmerged inputs resolves each capture on its own.
    plan.per_capture = plan.first_auto && !args.merge_inputs && input_count >= 2;
    plan.resolved = plan.requested;

    if (plan.first_auto) {
        OutputFormat choice;
        std::string message;
        // Example: 20 MiB with a sessions template gives lazy; without one, pdf; 10 MiB gives
        // combined either way.
        if (small(total)) {
            choice = OutputFormat::Combined;
            message = "   Format: combined\n";
        } else if (sessions) {
            choice = OutputFormat::Lazy;
            message = fmt::format("   Format: lazy (sessions mode, input {} MB > 15 MB threshold)\n", mib(total));
        } else {
            choice = OutputFormat::Pdf;
            message = fmt::format("   Format: pdf (explore mode, input {} MB > 15 MB threshold)\n", mib(total));
        }
        // Every Auto in the list is replaced by the same choice.
        std::replace(plan.resolved.begin(), plan.resolved.end(), OutputFormat::Auto, choice);
        // A per-capture run prints its own line below instead, since this run-wide choice may not
        // hold for each capture.
        if (text_mode && !plan.per_capture) fmt::print(stderr, "{}", message);
    }
    if (plan.per_capture && text_mode)
        fmt::print(stderr, "   Format: auto (resolved per input file: combined ≤15 MB, pdf/lazy above)\n");

    if (has_format(plan.resolved, OutputFormat::Html) || has_format(plan.resolved, OutputFormat::Combined)) {
        // Without a sessions template a large capture cannot keep the field tree for html or
        // combined, so the run is refused.
        if (!sessions && !small(total))
            return Error(fmt::format(
                "🛑 --format html/combined needs the per-message field tree, but a {} MB capture is too large to hold "
                "it in explore mode — the result would drop the tree and truncate to the first {} of potentially "
                "millions of messages. Use --format pdf for the full sequence diagram, or supply a sessions.fxt.xml "
                "template to chunk the capture into per-session HTML dossiers.",
                mib(total), kHtmlRowCap));
        // With sessions a large capture still writes HTML, but trees are turned off.
        if (sessions && !small(total)) {
            if (text_mode)
                fmt::print(stderr,
                           "   ⚠️  Input {} MB > 15 MB: generating HTML without the per-message field tree and capping "
                           "each dossier at {} messages. Use --format lazy for on-demand rendering at this scale; to "
                           "keep the per-message field tree, narrow the capture below 15 MB.\n",
                           mib(total), kHtmlRowCap);
            plan.trees = false;
        } else {
            plan.trees = true;
        }
    } else {
        // Without html or combined, trees are kept only when asked for and the input is small.
        plan.trees = args.emit_trees && small(total);
    }
    return plan;
}

CaptureFormats resolve_capture_formats(const FormatPlan& plan, bool sessions, uint64_t size) {
    // Same choice as the run-wide one, from this capture's size alone.
    OutputFormat choice = small(size) ? OutputFormat::Combined : sessions ? OutputFormat::Lazy : OutputFormat::Pdf;
    CaptureFormats out;
    out.formats = plan.requested;
    std::replace(out.formats.begin(), out.formats.end(), OutputFormat::Auto, choice);
    // Trees follow only the formats and the capture size here; the emit_trees argument is not
    // consulted.
    out.trees = (has_format(out.formats, OutputFormat::Html) || has_format(out.formats, OutputFormat::Combined)) &&
                small(size);
    return out;
}

bool apply_session_rule(const FormatPlan& plan, bool sessions, size_t session_count,
                        std::vector<OutputFormat>& formats, bool text_mode) {
    // Only an auto run with a sessions template that chose combined, and more sessions than the
    // cap, is changed; 1000 sessions stays combined, 1001 becomes lazy.
    if (!sessions || !plan.first_auto || !has_format(formats, OutputFormat::Combined) ||
        session_count <= kCombinedSessionCap)
        return false;
    // Every Combined entry becomes Lazy, including one the user named beside Auto.
    std::replace(formats.begin(), formats.end(), OutputFormat::Combined, OutputFormat::Lazy);
    if (text_mode)
        fmt::print(stderr,
                   "   Format: lazy ({} sessions > {} cap — deferring per-session PDFs to on-demand rendering)\n",
                   session_count, kCombinedSessionCap);
    return true;
}

}  // namespace trellisan
