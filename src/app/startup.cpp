#include "app/startup.hpp"

#include "app/view_loop.hpp"
#include "app/welcome.hpp"
#include "backend/field_navigator.hpp"
#include "cli/extract.hpp"
#include "cli/grammar.hpp"
#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/held_captures.hpp"
#include "common/stderr_guard.hpp"
#include "common/subprocess.hpp"
#include "common/utf8.hpp"
#include "config/config.hpp"
#include "flow/apply_remarks.hpp"
#include "fxt/validate_command.hpp"
#include "mcp/registration.hpp"
#include "mcp/server.hpp"
#include "pipeline/convert.hpp"
#include "pipeline/generate.hpp"
#include "pipeline/generate_summary.hpp"
#include "pipeline/inputs.hpp"
#include "pipeline/template_prep.hpp"
#include "project/clean.hpp"
#include "project/sample_list.hpp"
#include "project/scaffold.hpp"
#include "serve/serve_command.hpp"
#include "wireshark/commands.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>
#include <fmt/format.h>

namespace trellisan::app {

namespace {

void print_banner() {
    std::fputs("\n", stdout);
    fmt::print("{} Trellisan 9.1.4 — {}\n", "💼", "Wireshark PCAP Analysis for Humans and AI");
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Where trellisan.toml is looked for, before the working directory.
std::vector<std::string> config_search_paths(const Commands& cmd) {
    return std::visit(
        Overloaded{
            [](const std::unique_ptr<GenerateArgs>& a) { return a->input; },
            [](const FieldsArgs& a) { return a.input ? std::vector<std::string>{*a.input} : std::vector<std::string>{}; },
            [](const ProtocolsArgs& a) { return a.input ? std::vector<std::string>{*a.input} : std::vector<std::string>{}; },
            [](const QueryFieldsArgs& a) { return a.input ? std::vector<std::string>{*a.input} : std::vector<std::string>{}; },
            [](const EndpointsArgs& a) { return std::vector<std::string>{a.input}; },
            [](const AnalyzeArgs& a) { return std::vector<std::string>{a.input}; },
            [](const ConvertArgs& a) { return a.input; },
            [](const ValidateArgs& a) {
                std::vector<std::string> p;
                if (a.input) p.push_back(*a.input);
                if (a.fxt) p.push_back(*a.fxt);
                else if (a.fxt_flag) p.push_back(*a.fxt_flag);
                return p;
            },
            [](const auto&) { return std::vector<std::string>{}; },
        },
        cmd);
}

// The captures a command reads, as its command line names them.
std::vector<std::string> named_captures(const Commands& cmd) {
    if (std::holds_alternative<ConvertArgs>(cmd)) return {};
    if (const auto* v = std::get_if<ValidateArgs>(&cmd)) return v->input ? std::vector{*v->input} : std::vector<std::string>{};
    return config_search_paths(cmd);
}

// A run the MCP server started judges its named captures again, on descriptors of its own,
// and every tool it runs reads them through descriptors: since the server looked, a path may
// have come to name a FIFO. A batch may hold more captures than the process may have files
// open, so only the first fit capture is held from here on (what is probed before the run
// reads it); the run holds every other at its turn. Named ones are judged now, one at a
// time, so that an unfit one fails the run before anything is written. Patterns are left to
// the run, which judges what they find; so are the captures the server found by a pattern.
Result<HeldCaptures> hold_captures_for_server(const Commands& cmd) {
    if (!reads_only_held_captures()) return HeldCaptures();
    const auto found = found_entries_told();
    const auto captures = named_captures(cmd);
    HeldCaptures held;
    for (size_t i = 0; i < captures.size(); ++i) {
        HeldCaptures* keep = held.empty() ? &held : nullptr;
        if (std::find(found.begin(), found.end(), i) == found.end()) {
            if (!has_wildcard(captures[i])) TRY(check_named_capture(captures[i], keep));
        } else if (keep) {
            auto fit = held.hold(captures[i]);
            if (!fit && file_io::is_descriptor_shortage(fit.error())) return std::move(fit).error();
        }
    }
    return held;
}

Status dispatch(Commands& cmd, const Config& config, const std::string& samples_dir) {
    // The captures the project file names, judged by the merge and read through the
    // descriptors it holds until the command ends.
    HeldCaptures project_captures;
    return std::visit(
        Overloaded{
            [&](std::unique_ptr<GenerateArgs>& a) -> Status {
                const bool json = a->output_mode == OutputMode::Json;
                auto merging = merge_generate_config(std::move(*a), config, &project_captures);
                // A refused project path reaches a JSON caller on stdout like any failed run.
                if (!merging && json) print_json_failure(merging.error());
                GenerateArgs merged = TRY(std::move(merging));
                if (merged.output_mode == OutputMode::Text) check_wireshark_version();
                return run_template_views(
                    merged, run_generate, [](int status) { std::exit(status); }, judge_templates);
            },
            [&](ListArgs& a) { return run_list(a); },
            [&](FieldsArgs& a) -> Status {
                return run_fields(TRY(merge_fields_config(std::move(a), config, &project_captures)));
            },
            [&](EndpointsArgs& a) -> Status { return run_endpoints(TRY(merge_endpoints_config(std::move(a), config))); },
            [&](QueryFieldsArgs& a) { return run_query_fields(merge_query_fields_config(std::move(a), config)); },
            [&](ProtocolsArgs& a) -> Status {
                return run_protocols(TRY(merge_protocols_config(std::move(a), config, &project_captures)));
            },
            [&](InitArgs& a) { return run_init(samples_dir, merge_init_config(std::move(a), config)); },
            [&](NewArgs& a) { return run_new(samples_dir, merge_new_config(std::move(a), config)); },
            [&](McpArgs& a) -> Status {
                return std::visit(Overloaded{
                                      [](McpInstall& i) { return mcp::register_with_claude_code(i.args.scope); },
                                      [](McpUninstall& u) { return mcp::unregister_from_claude_code(u.args.scope); },
                                      [](McpConfig&) { return mcp::print_mcp_client_config(); },
                                      [](McpServer&) { return mcp::run_mcp_server(); },
                                  },
                                  a.command);
            },
            [&](ServeArgs& a) -> Status {
                // The auto-started server reads no trellisan.toml (see run): a project's [serve]
                // section must not move it off 127.0.0.1 or its port.
                return trellisan::run_serve(TRY(merge_serve_config(std::move(a), config)));
            },
            [&](ConvertArgs& a) -> Status { return run_convert(TRY(merge_convert_config(std::move(a), config))); },
            [&](ApplyRemarksArgs& a) { return run_apply_remarks(a); },
            [&](CleanArgs& a) -> Status { return run_clean(TRY(merge_clean_config(std::move(a), config))); },
            [&](AnalyzeArgs& a) -> Status {
                check_wireshark_version();
                return run_analyze(TRY(merge_analyze_config(std::move(a), config)));
            },
            [&](ValidateArgs& a) { return run_validate(a, samples_dir, config); },
            [&](ManualArgs&) -> Status { return run_manual(); },
        },
        cmd);
}

int fail_with(const Error& e) {
    std::fflush(stdout);
    fmt::print(stderr, "Error: {}\n", e.console_report());
    return 1;
}

}  // namespace

namespace {

// What the command line asked for, as far as the last line of defence needs to know.
struct EntryState {
    bool json_generate = false;
};

int run_entry(int argc, char** argv, EntryState& state);

// `generate` in JSON mode reports a failure as its summary line; every other command on stderr.
int fail_for(const EntryState& state, const Error& e) {
    if (state.json_generate) {
        std::fflush(stdout);
        auto line = serialize_generate_summary(failed_generate_summary(e));
        if (line) {
            fmt::print("{}\n", *line);
            std::fflush(stdout);
            return 1;
        }
    }
    return fail_with(e);
}

// An exception that reached the entry point: a fault of ours or of a library, or memory
// exhausted. It ends the command like any other failure instead of aborting the process.
int fail_with_escaped(const EntryState& state, std::string_view what) {
    return fail_for(state, Error(fmt::format("Internal error: {}", what)));
}

}  // namespace

int main_entry(int argc, char** argv) {
    guard_standard_streams();
    EntryState state;
    int status = 1;
    try {
        try {
            status = run_entry(argc, argv, state);
        } catch (const std::bad_alloc&) {
            status = fail_with_escaped(state, "out of memory");
        } catch (const std::exception& e) {
            status = fail_with_escaped(state, e.what());
        } catch (...) {
            status = fail_with_escaped(state, "unknown exception");
        }
    } catch (...) {
        // Even the failure line could not be written (standard output is closed).
        status = 1;
    }
    // A message that could not reach standard error is a failed write like any other.
    return status == 0 && stderr_write_failed() ? 1 : status;
}

namespace {

int run_entry(int argc, char** argv, EntryState& state) {
    // Status lines reach a pipe (a log, `tee`) as they are printed, not when the run ends.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    ignore_sigpipe();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    // Help pre-scan: the banner comes first when the user asks for help or the version.
    bool banner_printed = false;
    for (const auto& a : args) {
        if (a == "-h" || a == "-V" || a == "help" || a == "--help" || a == "--version") {
            print_banner();
            banner_printed = true;
            break;
        }
    }

    const auto& tree = cli::build_command_tree();
    auto parsed = cli::parse(tree, cli::kBinName, args);
    switch (parsed.outcome) {
        case cli::Outcome::Help:
        case cli::Outcome::Version:
            fmt::print("{}", parsed.text);
            return 0;
        case cli::Outcome::Error:
            std::fflush(stdout);
            fmt::print(stderr, "{}", parsed.text);
            return 2;
        case cli::Outcome::Matches: break;
    }
    auto extracted = cli::extract_command(parsed.matches);
    if (!extracted) {
        std::fflush(stdout);
        // Rendered against the whole tree, so the usage is the top-level one.
        const std::string message = utf8::visible(extracted.error().message());
        fmt::print(stderr, "{}", cli::render_error(cli::cli_command(), cli::kBinName, {}, message));
        return 2;
    }
    Commands cmd = std::move(extracted).value();

    if (auto* mcp = std::get_if<McpArgs>(&cmd); mcp && std::holds_alternative<McpServer>(mcp->command)) {
        auto r = mcp::run_mcp_server();
        if (!r) return fail_with(r.error());
        return 0;
    }

    auto* gen = std::get_if<std::unique_ptr<GenerateArgs>>(&cmd);
    bool json_generate = gen && (*gen)->output_mode == OutputMode::Json;
    state.json_generate = json_generate;
    if (!banner_printed && !json_generate) print_banner();

    std::optional<PendingWelcome> welcome;
    if (!std::getenv("TRELLISAN_NO_WELCOME"))
        welcome = first_run_step(std::holds_alternative<InitArgs>(cmd) || std::holds_alternative<NewArgs>(cmd));

    auto held = hold_captures_for_server(cmd);
    if (!held) {
        finish_welcome(welcome, false);
        return fail_for(state, held.error());
    }
    Status result = [&]() -> Status {
        // The auto-started server takes everything from its starter's command line, so no
        // trellisan.toml (broken or not) of the folder it was started from is read for it.
        const bool auto_started_serve = std::holds_alternative<ServeArgs>(cmd) && std::getenv("TRELLISAN_INTERNAL_AUTO_SERVE");
        Config config;
        if (!auto_started_serve) config = TRY(discover_project_config(config_search_paths(cmd)));
        std::string samples_dir = find_data_dir("samples");
        return dispatch(cmd, config, samples_dir);
    }();

    if (!result) {
        finish_welcome(welcome, false);
        return fail_with(result.error());
    }
    finish_welcome(welcome, true);
    std::fflush(stdout);
    return 0;
}

}  // namespace

}  // namespace trellisan::app
