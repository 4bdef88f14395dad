#include "pipeline/generate.hpp"

#include "cli/console.hpp"
#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/held_captures.hpp"
#include "common/path_guard.hpp"
#include "common/utf8.hpp"
#include "engine/capture_run.hpp"
#include "flow/hosts.hpp"
#include "flow/lazy_manifest.hpp"
#include "flow/remarks.hpp"
#include "pipeline/annotate.hpp"
#include "pipeline/formats.hpp"
#include "pipeline/generate_summary.hpp"
#include "pipeline/inputs.hpp"
#include "pipeline/merge.hpp"
#include "pipeline/render_step.hpp"
#include "pipeline/stale_outputs.hpp"
#include "pipeline/template_prep.hpp"
#include "wireshark/tools.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>

namespace trellisan {

namespace fs = std::filesystem;
using file_io::join_path;
using Clock = std::chrono::steady_clock;

namespace {

struct RunState {
    bool judge_named = false;  // named inputs are judged and read through descriptors
    std::vector<std::string> inputs;
    std::vector<bool> found;  // per input: found rather than named
    std::vector<std::string> left_out;  // found inputs no longer fit, or not readable, at their turn
    size_t discovery_skipped = 0;       // found files left out before the run began
    std::string output_dir;
    std::optional<std::string> hosts_path;
    RenderAccumulators acc;
    uint32_t dedup_total = 0;
    std::vector<SkippedRender> skipped;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<std::pair<std::string, std::string>> lazy_folders;  // folder, input file name
};

// The expanded list; each found capture left out is among the run's warnings.
void take_inputs(InputList list, RunState& st) {
    st.inputs = std::move(list.paths);
    st.found = std::move(list.found);
    st.discovery_skipped = list.skipped.size();
    st.warnings = std::move(list.skipped);
}

// Running out of descriptors says nothing about the capture: the shortage comes first. A
// capture that does not exist was never parsed: that fact stands alone.
Error parse_failure(Error e) {
    if (file_io::is_descriptor_shortage(e)) return file_io::shortage_first(std::move(e));
    if (engine::is_missing_capture(e)) return e;
    return std::move(e).context("Failed to parse PCAP file");
}

// A found capture that cannot be drawn is said at once, also among the run's warnings.
void leave_out(RunState& st, const std::string& input, std::string_view reason) {
    std::string notice = skipped_capture_notice(input, reason);
    fmt::print(stderr, "⚠️  {}\n", utf8::visible(notice));
    st.warnings.push_back(std::move(notice));
    st.left_out.push_back(input);
}

// What a run holds of its captures while it reads them: a batch of any size needs only a
// few descriptors at a time.
struct CaptureHold {
    HeldCaptures named;                     // named inputs of a run for the MCP server
    std::vector<file_io::Descriptor> found;
};

// The descriptor a capture is read through, -1 to read it by name; held in `hold` for the
// capture's turn. A found capture is opened and judged at its turn, so that a file swapped
// for a FIFO or a kernel file since it was found is never handed on. A named input is read
// by name, as given, unless this is a run for the MCP server, which reads only what it
// holds, or the inputs came from a project file: judged and held now, unless it was held
// before the run began.
Result<int> capture_descriptor(const RunState& st, size_t i, CaptureHold& hold) {
    const std::string& input = st.inputs[i];
    if (st.found[i]) {
        hold.found.push_back(TRY(file_io::open_for_reader(input)));
        return hold.found.back().get();
    }
    if (int held = held_capture_descriptor(input); held >= 0) return held;
    if (!reads_only_held_captures() && !st.judge_named) return -1;
    TRY(check_named_capture(input, &hold.named));
    return held_capture_descriptor(input);
}

bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

bool is_dir(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status make_dirs(const std::string& dir, const std::string& message) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec && !is_dir(dir)) return Error(message).with_cause(file_io::os_error_cause(ec.value()));
    return {};
}

// Removes `dir` and the folders below it once they hold nothing, deepest first; links are
// never followed and a folder with anything left in it stays.
void remove_empty_dirs(const std::string& dir, int depth = 0) {
    struct stat st {};
    if (depth > 32 || ::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    std::error_code ec;
    std::vector<std::string> subdirs;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) subdirs.push_back(it->path().string());
    for (const auto& sub : subdirs) remove_empty_dirs(sub, depth + 1);
    ::rmdir(dir.c_str());
}

// A folder the run creates for its outputs. When the run fails, or nothing was written,
// what it created and left empty goes again; a folder that existed before stays.
class CreatedFolder {
public:
    explicit CreatedFolder(std::string path) : path_(std::move(path)), created_(!exists(path_)) {}
    CreatedFolder(const CreatedFolder&) = delete;
    CreatedFolder& operator=(const CreatedFolder&) = delete;
    ~CreatedFolder() {
        if (created_ && !kept_) remove_empty_dirs(path_);
    }
    void keep() { kept_ = true; }

private:
    std::string path_;
    bool created_;
    bool kept_ = false;
};

std::optional<std::string> canonical(const std::string& p) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf)) return std::string(buf);
    return std::nullopt;
}

// Last path component as text; the whole path when it has none or it is not UTF-8.
std::string file_name_text(const std::string& p) {
    std::string_view v = p;
    while (v.size() > 1 && v.back() == '/') v.remove_suffix(1);
    auto slash = v.rfind('/');
    std::string_view last = slash == std::string_view::npos ? v : v.substr(slash + 1);
    if (last.empty() || last == "." || last == ".." || !utf8::is_valid(last)) return p;
    return std::string(last);
}

std::string last_component(const std::string& dir) {
    std::string_view v = dir;
    while (v.size() > 1 && v.back() == '/') v.remove_suffix(1);
    auto slash = v.rfind('/');
    return std::string(slash == std::string_view::npos ? v : v.substr(slash + 1));
}

std::string tshark_for_run() {
    const char* env = std::getenv("TRELLISAN_TSHARK_PATH");
    if (env && utf8::is_valid(env)) return env;
    return "tshark";
}

size_t session_count(const engine::SessionTracker& t) { return t.closed_sessions.size() + t.open_sessions.size(); }

// Some template made a message of some frame: it is in the flat list or in a session.
bool matched_any(const engine::SessionTracker& t) {
    if (!t.messages.empty() || (t.implicit && !t.implicit->messages.empty())) return true;
    auto holds = [](const engine::Session& s) { return !s.messages.empty(); };
    return std::any_of(t.closed_sessions.begin(), t.closed_sessions.end(), holds) ||
           std::any_of(t.open_sessions.begin(), t.open_sessions.end(), [&](const auto& e) { return holds(e.second); });
}

void warn_if_unmatched(const GenerateArgs& args, const engine::SessionTracker& t) {
    if (args.output_mode == OutputMode::Text && args.warn_unmatched && !matched_any(t))
        fmt::print("   ⚠️  {}\n", kNoMessagesMatched);
}

// A tshark that failed or was killed after some packets leaves a partial flow, which is
// drawn; the run must not pass for complete.
void warn_if_cut_short(const std::optional<engine::TsharkEndedEarly>& ended_early, std::string_view input,
                       RunState& st) {
    if (!ended_early) return;
    const auto& early = *ended_early;
    std::string warning = tshark_ended_early_warning(early.exit, early.packets, input);
    fmt::print(stderr, "⚠️  {}\n", utf8::visible(warning));
    st.warnings.push_back(std::move(warning));
}

std::vector<std::string> session_slugs(const fxt::Fxt& fxt) {
    std::vector<std::string> names;
    for (const auto& st : fxt.session_types) names.push_back(st.name);
    return stale_session_slugs(names);
}

// The reason recorded for a capture whose render failed.
std::string skip_reason(const Error& error, const std::string& input, bool sessions, const std::string& fxt_path) {
    std::string reason = error.message();
    std::string marker = input + ": ";
    if (auto pos = reason.find(marker); pos != std::string::npos) reason = reason.substr(pos + marker.size());
    // A font file from the user's fonts folder is named; say what is wrong with it as well.
    if (reason.rfind("Failed to read font file ", 0) == 0 && !error.causes().empty())
        reason = fmt::format("{}: {}", reason, error.causes().back());
    if (!sessions && reason.find("exceeds the cap of") != std::string::npos) {
        std::string dir = fs::path(fxt_path).parent_path().string();
        std::string sibling = join_path(dir, "sessions.fxt.xml");
        const char* hint =
            "For large captures, render per-session diagrams with a sessions.fxt.xml template instead — each "
            "session's diagram is bounded to its own participants.";
        struct stat st {};
        if (::stat(sibling.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            reason = fmt::format("{} {} A matching template is available next to the explore FXT: {}.", reason, hint,
                                 sibling);
        else
            reason = fmt::format("{} {}", reason, hint);
    }
    return reason;
}

LazyRenderManifest manifest_from_args(const GenerateArgs& args, const std::optional<std::string>& hosts_path) {
    LazyRenderManifest m;
    m.version = 1;
    m.axis = args.axis == Axis::Port ? "port" : "ip";
    m.axis_order = args.axis_order == AxisOrder::Hosts ? "hosts" : "first-appearance";
    switch (args.timestamp_format.value_or(TimestampFormat::Absolute)) {
        case TimestampFormat::Absolute: m.timestamp_format = "absolute"; break;
        case TimestampFormat::RelativeFirst: m.timestamp_format = "relative-first"; break;
        case TimestampFormat::RelativePrevious: m.timestamp_format = "relative-previous"; break;
    }
    if (hosts_path && utf8::is_valid(*hosts_path)) m.hosts_file = *hosts_path;
    m.monochrome = args.monochrome;
    m.multilingual_line_height = args.multilingual_line_height;
    m.filter_hosts = args.filter_hosts;
    m.paper_size = args.paper_size;
    m.max_params = args.max_params;
    m.fonts_dir = args.fonts_dir;
    if (args.footer && !utf8::trim(*args.footer).empty()) m.page_footer = *args.footer;
    if (args.remark_width) m.remark_width = std::string(enum_name(*args.remark_width));
    m.frame_numbers = false;
    return m;
}

// Independent captures, one after another; a failed render skips only its capture.
Status run_independent(const GenerateArgs& args, RunState& st, PreparedTemplate& tpl, const FormatPlan& plan) {
    bool text = args.output_mode == OutputMode::Text;
    const auto& inputs = st.inputs;
    if (inputs.size() > 1 && text)
        fmt::print("📂 Processing {} input {} as independent captures.\n", inputs.size(), "files");
    auto names = assign_output_names(inputs);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& input = inputs[i];
        const std::string& name = names[i];
        auto capture_start = Clock::now();
        CaptureHold turn;
        auto descriptor = capture_descriptor(st, i, turn);
        if (!descriptor) {
            // Only a found capture that is unfit is left out: the program's own want of
            // descriptors says nothing about it, and a named one fails the run.
            if (!st.found[i] || file_io::is_descriptor_shortage(descriptor.error()))
                return std::move(descriptor).error();
            leave_out(st, input, descriptor.error().message());
            continue;
        }
        std::string folder = inputs.size() == 1 && last_component(st.output_dir) == name
                                 ? st.output_dir
                                 : join_path(st.output_dir, name);
        TRY(path_guard::check_inside(st.output_dir, folder, "write"));
        CreatedFolder made(folder);
        TRY(make_dirs(folder, fmt::format("Failed to create group output directory: {}", folder)));
        if (text) fmt::print("⚡ Processing: {} -> {}/\n", utf8::visible(input), utf8::visible(name));

        // Found now, removed only once this capture's outputs are written: a capture that
        // fails keeps the earlier run's files.
        StaleOutputs stale = tpl.sessions ? TRY(find_stale_outputs(folder, true, session_slugs(tpl.fxt), {}))
                                          : TRY(find_stale_outputs(folder, false, {}, {output_base_name(input)}));

        CaptureFormats cf;
        if (plan.first_auto) cf = resolve_capture_formats(plan, tpl.sessions, total_input_size({input}));
        else cf = {plan.resolved, plan.trees};
        tpl.pipeline.emit_trees = cf.trees;
        tpl.pipeline.trees_dir = folder;

        auto tshark_args = build_tshark_args(args.tshark_args, args.tshark_arg);
        TsharkInput ti = TRY(prepare_tshark_input(input, tshark_for_run(), std::move(tshark_args)));
        ti.descriptor = *descriptor;
        auto parse_start = Clock::now();
        std::optional<engine::TsharkEndedEarly> ended_early;
        std::optional<std::string> unreadable;
        auto parsed = engine::parse_capture(ti, tpl.pipeline, tpl.fxt, &ended_early, &unreadable);
        // One found file among many that tshark cannot read is no reason to give up the rest.
        if (!parsed && st.found[i] && unreadable) {
            leave_out(st, input, *unreadable);
            continue;
        }
        if (!parsed) return parse_failure(std::move(parsed).error());
        log_timing("PCAP parse (tshark + filter pipeline)", parse_start);
        engine::SessionTracker tracker = std::move(*parsed);
        warn_if_cut_short(ended_early, input, st);
        st.dedup_total += tracker.deduplicated;
        engine::close_open_sessions(tracker);
        warn_if_unmatched(args, tracker);

        apply_session_rule(plan, tpl.sessions, session_count(tracker), cf.formats, text);

        auto remarks = find_remarks_sidecar(input, cf.formats, args.no_annotate);
        if (remarks && remarks->add_ndjson) cf.formats.push_back(OutputFormat::Ndjson);

        auto rendered = render_outputs(tracker, input, folder, cf.formats, st.hosts_path, tpl.sessions, args, st.acc,
                                       remarks);
        if (!rendered) {
            // Out of descriptors, every capture after this one would fail alike.
            if (file_io::is_descriptor_shortage(rendered.error())) return std::move(rendered).error();
            std::string reason = skip_reason(rendered.error(), input, tpl.sessions, *args.fxt);
            if (text) fmt::print(stderr, "  ⚠️  Skipped {}: {}\n", utf8::visible(input), utf8::visible(reason));
            st.skipped.push_back({input, reason});
            st.errors.push_back(reason);
            log_timing(fmt::format("total for {}", input), capture_start);
            continue;
        }
        made.keep();
        TRY(remove_stale(stale));
        if (has_format(cf.formats, OutputFormat::Lazy)) st.lazy_folders.emplace_back(folder, file_name_text(input));
        if (remarks) {
            auto files = run_annotate_pass(remarks->folder, folder, output_base_name(input), tpl.sessions, cf.formats,
                                           args);
            st.acc.output_files.insert(st.acc.output_files.end(), files.begin(), files.end());
        }
        log_timing(fmt::format("total for {}", input), capture_start);
    }
    return {};
}

// The whole series as one capture; any failure ends the run.
Status run_merged(const GenerateArgs& args, RunState& st, PreparedTemplate& tpl, std::vector<OutputFormat> formats,
                  bool trees, std::string& series_folder) {
    bool text = args.output_mode == OutputMode::Text;
    const auto& inputs = st.inputs;
    std::string series = inputs.size() == 1 ? output_base_name(inputs[0]) : merged_output_stem(inputs);
    series_folder =
        inputs.size() == 1 ? output_subdir_for(st.output_dir, series) : join_path(st.output_dir, series);
    TRY(path_guard::check_inside(st.output_dir, series_folder, "write"));
    CreatedFolder made(series_folder);
    {
        std::error_code ec;
        fs::create_directories(series_folder, ec);
        if (ec && !is_dir(series_folder)) return merge_dir_error(series_folder, file_io::os_error_cause(ec.value()));
    }
    // mergecap reads the whole series at once, so every capture is held together.
    CaptureHold series_held;
    std::vector<int> descriptors;
    for (size_t i = 0; i < inputs.size(); ++i) {
        auto opened = capture_descriptor(st, i, series_held);
        if (!opened && file_io::is_descriptor_shortage(opened.error()))
            return Error(fmt::format("Cannot open the {} captures of the merged series at once", inputs.size()))
                .with_cause(opened.error().message());
        if (!opened && st.found[i]) return unreadable_capture_error(inputs[i], opened.error().message());
        descriptors.push_back(TRY(std::move(opened)));
        // A typed name is read by name; one that names nothing ends the series here.
        if (descriptors.back() < 0 && !exists(inputs[i])) return engine::missing_capture_error(inputs[i]);
    }
    // The continuity check comes first, so a refused series keeps its earlier outputs.
    if (inputs.size() > 1) TRY(check_merge_continuity(inputs, text, descriptors));

    // Found now, removed only once the series' outputs are written.
    StaleOutputs stale;
    if (tpl.sessions) {
        stale = TRY(find_stale_outputs(series_folder, true, session_slugs(tpl.fxt), {}));
    } else {
        auto stems = collect_output_base_names(inputs);
        if (inputs.size() > 1) stems.push_back(series);
        std::sort(stems.begin(), stems.end());
        stems.erase(std::unique(stems.begin(), stems.end()), stems.end());
        stale = TRY(find_stale_outputs(series_folder, false, {}, stems));
    }

    std::string first_dir = fs::path(inputs[0]).parent_path().string();
    if (first_dir.empty()) first_dir = ".";
    auto remarks = find_remarks_sidecar(join_path(first_dir, series + ".pcap"), formats, args.no_annotate);
    if (remarks && remarks->add_ndjson) formats.push_back(OutputFormat::Ndjson);
    tpl.pipeline.emit_trees = trees;
    tpl.pipeline.trees_dir = series_folder;

    auto tshark_args = build_tshark_args(args.tshark_args, args.tshark_arg);
    engine::SessionTracker tracker;
    std::optional<engine::TsharkEndedEarly> ended_early;
    std::string render_path;
    auto t0 = Clock::now();
    if (inputs.size() == 1) {
        if (text) fmt::print("⚡ Processing input file: {}\n", utf8::visible(inputs[0]));
        TsharkInput ti = TRY(prepare_tshark_input(inputs[0], tshark_for_run(), std::move(tshark_args)));
        ti.descriptor = descriptors[0];
        auto parse_start = Clock::now();
        auto parsed = engine::parse_capture(ti, tpl.pipeline, tpl.fxt, &ended_early);
        if (!parsed) return parse_failure(std::move(parsed).error());
        log_timing("PCAP parse (tshark + filter pipeline)", parse_start);
        tracker = std::move(*parsed);
        render_path = inputs[0];
    } else {
        if (text)
            fmt::print("⚡ Merging {} input files via mergecap → tshark: {}\n", inputs.size(), utf8::visible(series));
        std::string mergecap = locate_mergecap();
        auto parse_start = Clock::now();
        auto parsed = engine::parse_merged(inputs, tshark_for_run(), mergecap, std::move(tshark_args), tpl.pipeline,
                                           tpl.fxt, series, &ended_early, descriptors);
        if (!parsed) return std::move(parsed).error().context("Failed to parse merged PCAP stream");
        log_timing("PCAP parse (mergecap + tshark + filter pipeline)", parse_start);
        tracker = std::move(*parsed);
        render_path = series;
    }
    warn_if_cut_short(ended_early, render_path, st);
    st.dedup_total = tracker.deduplicated;
    engine::close_open_sessions(tracker);
    warn_if_unmatched(args, tracker);
    TRY(render_outputs(tracker, render_path, series_folder, formats, st.hosts_path, tpl.sessions, args, st.acc,
                       remarks));
    made.keep();
    TRY(remove_stale(stale));
    log_timing(inputs.size() == 1 ? fmt::format("total for {}", inputs[0])
                                  : fmt::format("total for merged inputs ({})", series),
               t0);
    if (remarks) {
        auto files = run_annotate_pass(remarks->folder, series_folder, series, tpl.sessions, formats, args);
        st.acc.output_files.insert(st.acc.output_files.end(), files.begin(), files.end());
    }
    return {};
}

// The run, its state kept by the caller.
Result<GenerateOutcome> generate_with(GenerateArgs args, RunState& st) {
    auto start = Clock::now();
    if (!args.fxt) return Error("FXT template file is required. Specify with --fxt or in config file.");
    TRY(required_output(args));
    bool text = args.output_mode == OutputMode::Text;

    st.judge_named = args.judge_named_inputs;
    take_inputs(TRY(expand_inputs(args.input, found_entries_told())), st);
    if (st.inputs.size() >= 2 && text)
        fmt::print("⚡ Processing {} input files in alphabetical order\n", st.inputs.size());

    CreatedFolder made_output(*args.output);
    TRY(make_dirs(*args.output, fmt::format("Failed to create output directory: {}", *args.output)));
    auto canon = canonical(*args.output);
    if (!canon)
        return Error(fmt::format("Failed to canonicalize output directory: {}", *args.output))
            .with_cause(file_io::os_error_cause(errno));
    st.output_dir = *canon;

    // A hosts file that cannot be read would fail every capture alike: said once, before any
    // capture is read.
    if (auto hosts = TRY(readable_hosts_file(args.hosts_file))) st.hosts_path = canonical(*hosts).value_or(*hosts);
    if (auto warning = missing_hosts_file_warning(args.hosts_file)) {
        fmt::print(stderr, "⚠️  {}\n", utf8::visible(*warning));
        st.warnings.push_back(std::move(*warning));
    }

    if (text) {
        fmt::print("   FXT:     {}\n", utf8::visible(*args.fxt));
        fmt::print("   Input:   {} {}\n", st.inputs.size(), st.inputs.size() == 1 ? "file" : "files");
        std::string formats;
        for (auto f : args.format) formats += (formats.empty() ? "" : ", ") + format_name(f);
        fmt::print("   Formats: {}\n", formats.empty() ? "auto" : formats);
        std::fflush(stdout);
    }

    PreparedTemplate tpl = TRY(prepare_template(args));
    FormatPlan plan = TRY(resolve_formats(args, tpl.sessions, st.inputs.size(), total_input_size(st.inputs)));

    std::string series_folder;
    if (args.merge_inputs) TRY(run_merged(args, st, tpl, plan.resolved, plan.trees, series_folder));
    else TRY(run_independent(args, st, tpl, plan));
    // Every capture was found and left out, some only at their turn: nothing was drawn.
    if (!st.left_out.empty() && st.left_out.size() == st.inputs.size())
        return no_readable_captures_error(st.discovery_skipped + st.left_out.size());

    // Lazy output folders carry the render settings for PDFs drawn later on request.
    LazyRenderManifest manifest = manifest_from_args(args, st.hosts_path);
    auto write_manifest = [&](const std::string& folder, const LazyRenderManifest& m) -> Status {
        TRY(write_lazy_render_manifest(folder, m));
        std::string path = join_path(folder, kLazyManifestName);
        if (utf8::is_valid(path)) st.acc.output_files.push_back(std::move(path));
        return {};
    };
    if (!args.merge_inputs) {
        for (const auto& [folder, input_file] : st.lazy_folders) {
            LazyRenderManifest m = clone_lazy_render_manifest(manifest);
            m.input_file = input_file;
            TRY(write_manifest(folder, m));
        }
    } else if (has_format(plan.resolved, OutputFormat::Lazy) && is_dir(series_folder)) {
        LazyRenderManifest m = clone_lazy_render_manifest(manifest);
        std::string first = file_name_text(st.inputs[0]);
        if (utf8::is_valid(first)) m.input_file = first;
        TRY(write_manifest(series_folder, m));
    }

    auto& files = st.acc.output_files;
    if (!files.empty() || st.skipped.empty()) made_output.keep();
    if (text) {
        double secs = std::chrono::duration<double>(Clock::now() - start).count();
        if (!files.empty())
            fmt::print("\n✅ Done! Generated {} {} in {:.1f}s\n", files.size(), files.size() == 1 ? "file" : "files",
                       secs);
        else
            fmt::print("\n⚠️  Done in {:.1f}s — no files were generated.\n", secs);
        fmt::print("📁 Output: {}\n", utf8::visible(st.output_dir));
        if (!st.skipped.empty()) {
            size_t ok = st.inputs.size() > st.skipped.size() ? st.inputs.size() - st.skipped.size() : 0;
            fmt::print("\n⚠️  {}/{} succeeded; {} skipped.\n", ok, st.inputs.size(), st.skipped.size());
            for (const auto& s : st.skipped)
                fmt::print("   ⤷ {}: {}\n", utf8::visible(file_name_text(s.path)), utf8::visible(s.reason));
        }
    } else {
        JsonGenerateSummary sum;
        sum.success = st.errors.empty();
        sum.output_dir = utf8::to_valid(st.output_dir);
        sum.inputs = st.inputs;
        for (auto f : plan.resolved) sum.formats.push_back(format_name(f));
        sum.has_session_config = tpl.sessions;
        sum.output_files = files;
        std::stable_sort(sum.output_files.begin(), sum.output_files.end());
        auto summary = collect_session_summary(st.acc.session_counts);
        if (!summary.empty()) sum.session_summary = std::move(summary);
        auto session_files = relative_ndjson_outputs(sum.output_dir, sum.output_files);
        if (!session_files.empty()) sum.session_files = std::move(session_files);
        auto nz = [](uint64_t v) -> std::optional<uint32_t> {
            if (uint32_t(v) == 0) return std::nullopt;
            return uint32_t(v);
        };
        sum.matched_frames_count = nz(st.acc.matched_frames);
        sum.message_count = nz(st.acc.matched_messages);
        sum.total_packets_scanned = nz(tpl.pipeline.packet_counter);
        sum.filter_deduplicated_count = nz(st.dedup_total);
        for (const auto& in : st.inputs) {
            bool was_skipped = std::any_of(st.skipped.begin(), st.skipped.end(),
                                           [&](const SkippedRender& s) { return s.path == in; });
            bool left_out = std::find(st.left_out.begin(), st.left_out.end(), in) != st.left_out.end();
            if (!was_skipped && !left_out) sum.succeeded_inputs.push_back(in);
        }
        sum.skipped = st.skipped;
        sum.errors = st.errors;
        sum.warnings = st.warnings;
        auto line = serialize_generate_summary(sum);
        if (!line) return std::move(line).error().context("Failed to serialize JSON summary");
        fmt::print("{}\n", *line);
    }
    std::fflush(stdout);
    log_timing("run_generate total", start);

    GenerateOutcome outcome;
    for (auto& s : st.skipped) outcome.skipped.emplace_back(s.path, s.reason);
    outcome.files_generated = files.size();
    for (const auto& [k, n] : st.acc.session_counts) outcome.sessions_rendered += n;
    outcome.matched_frame_count = uint32_t(st.acc.matched_frames);
    return outcome;
}

}  // namespace

Result<std::string> required_output(const GenerateArgs& args) {
    if (!args.output) return Error("Output directory is required. Specify with --output or in config file.");
    return *args.output;
}

Result<GenerateOutcome> run_generate(GenerateArgs args) {
    RunState st;
    auto outcome = generate_with(std::move(args), st);
    // What the run said on stderr before it failed (captures left out, say) stays with the
    // error, for a caller that reports the failure on stdout.
    if (!outcome && outcome.error().notices().empty() && !st.warnings.empty()) {
        Error failure = std::move(outcome).error();
        failure.with_notices(std::move(st.warnings));
        return failure;
    }
    return outcome;
}

}  // namespace trellisan
