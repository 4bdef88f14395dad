#include "app/view_loop.hpp"

#include "common/json_text.hpp"
#include "common/utf8.hpp"
#include "pipeline/generate_summary.hpp"
#include "pipeline/inputs.hpp"
#include "serve/auto_serve.hpp"

#include <climits>
#include <optional>
#include <cstdlib>
#include <fmt/format.h>
#include <sys/stat.h>

namespace trellisan::app {

namespace {

struct SkippedRecord {
    std::string view;
    std::string capture;
    std::string reason;
};

bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// File name of a path as text; the whole text when it has none or it is not UTF-8.
std::string file_name_or_whole(const std::string& p) {
    std::string_view v = p;
    while (v.size() > 1 && v.back() == '/') v.remove_suffix(1);
    auto slash = v.find_last_of('/');
    std::string_view last = slash == std::string_view::npos ? v : v.substr(slash + 1);
    if (last.empty() || last == "." || last == ".." || !utf8::is_valid(last)) return p;
    return std::string(last);
}

std::string view_name(const std::string& view) { return view.empty() ? "default" : file_name_or_whole(view); }

std::string canonical_or_given(const std::string& p) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf)) return buf;
    return p;
}

// The views other than the record's own that rendered its capture, one per call, in
// view order; nothing once they are exhausted.
std::optional<std::string> next_other_view_name(const std::vector<std::string>& views, size_t& cursor,
                                                const SkippedRecord& rec, const std::vector<SkippedRecord>& skipped) {
    while (cursor < views.size()) {
        std::string name = view_name(views[cursor++]);
        if (name == rec.view) continue;
        bool also_skipped = false;
        for (const auto& s : skipped) also_skipped |= (s.view == name && s.capture == rec.capture);
        if (!also_skipped) return name;
    }
    return std::nullopt;
}

// What every template of a list needs alike: an output folder and captures to draw; the
// captures, or nothing when either is missing (the first view's run then says so, as a single
// template's run would).
std::optional<std::vector<std::string>> shared_needs(const GenerateArgs& merged) {
    if (!required_output(merged)) return std::nullopt;
    auto listed = expand_inputs(merged.input, found_entries_told(), false);
    if (!listed) return std::nullopt;
    return std::move(listed->paths);
}

}  // namespace

GenerateArgs clone_generate_args(const GenerateArgs& args) { return args; }

std::string json_error_line(const Error& error) {
    // Escaped like every other JSON text we write, so the line always parses.
    return "{\"success\":false,\"errors\":[" + json_text::quote(error.message()) + "]}";
}

void print_json_failure(const Error& error) {
    auto line = serialize_generate_summary(failed_generate_summary(error));
    fmt::print("{}\n", line ? *line : json_error_line(error));
    std::fflush(stdout);
}

Status run_template_views(const GenerateArgs& merged, const GenerateRunner& runner,
                          const std::function<void(int)>& exit_process, const TemplateJudge& judge) {
    std::vector<std::string> views;
    if (merged.fxt) {
        views.push_back(*merged.fxt);
    } else if (!merged.fxt_views.empty()) {
        views = merged.fxt_views;
    } else {
        for (const char* v : {"explore.fxt.xml", "sessions.fxt.xml"})
            if (exists(v)) views.emplace_back(v);
        if (views.empty()) views.emplace_back();
    }
    bool text_mode = merged.output_mode == OutputMode::Text;
    // Each template of a list is judged before the first draws: a later one that cannot be
    // read would otherwise end the run half done. A failure all views share is no template's
    // own and is reported bare.
    std::optional<std::vector<std::string>> captures;
    if (views.size() > 1) captures = shared_needs(merged);
    const bool shared_failure = views.size() > 1 && !captures;
    if (captures)
        if (auto judged = judge(merged, views, *captures); !judged) {
            if (!text_mode) {
                print_json_failure(judged.error());
                exit_process(1);
            }
            return judged;
        }

    size_t total = 0;
    std::vector<SkippedRecord> skipped;
    std::optional<Error> failure;
    for (const auto& view : views) {
        GenerateArgs copy = clone_generate_args(merged);
        if (!view.empty()) copy.fxt = view;
        copy.serve = false;
        // In JSON mode stdout carries only the runs' summary lines.
        if (views.size() > 1 && text_mode) {
            fmt::print("\n── Rendering with {} ──\n", utf8::visible(view));
            std::fflush(stdout);
        }
        auto outcome = runner(std::move(copy));
        if (!outcome) {
            failure = std::move(outcome).error();
            // Among several, the failure says which template it came with.
            if (views.size() > 1 && !shared_failure)
                failure = std::move(*failure).context(fmt::format("Rendering with {} failed", view));
            break;
        }
        total += outcome->files_generated;
        for (auto& [capture, reason] : outcome->skipped) skipped.push_back({view_name(view), capture, reason});
    }

    // A run that failed ends on its error, not on advice to look at what it drew.
    if (text_mode && total > 0 && merged.output && !failure)
        serve_generated_output(canonical_or_given(*merged.output), merged.serve);

    if (views.size() > 1 && text_mode && !skipped.empty()) {
        fmt::print("\n⚠️  Run summary — {} capture render(s) skipped across the {} views:\n", skipped.size(),
                   views.size());
        for (const auto& rec : skipped) {
            fmt::print("   • {} [{}]: {}\n", utf8::visible(file_name_or_whole(rec.capture)), utf8::visible(rec.view),
                       utf8::visible(rec.reason));
            std::vector<std::string> others;
            size_t cursor = 0;
            while (auto name = next_other_view_name(views, cursor, rec, skipped)) others.push_back(std::move(*name));
            if (!others.empty()) {
                std::string joined;
                for (size_t i = 0; i < others.size(); ++i) joined += (i ? ", " : "") + others[i];
                fmt::print("      ↳ rendered under {} — open that instead ({} spans the whole capture and is too wide).\n",
                           utf8::visible(joined), utf8::visible(rec.view));
            }
        }
    }

    if (failure) {
        if (text_mode) return std::move(*failure);
        print_json_failure(*failure);
        exit_process(1);
        return std::move(*failure);
    }
    if (total == 0 && !skipped.empty()) {
        Error none(fmt::format("no diagrams were produced — all {} render(s) were skipped", skipped.size()));
        // JSON callers read stdout only: the failure reaches them as its own line too.
        if (!text_mode) print_json_failure(none);
        return none;
    }
    return {};
}

}  // namespace trellisan::app
