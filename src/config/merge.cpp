// Filling each command's arguments from its trellisan.toml section. A section value is
// taken only where the command line left the argument unset; flags from the file can
// turn an option on, never off.

#include "common/file_io.hpp"
#include "common/held_captures.hpp"
#include "common/path_guard.hpp"
#include "common/shell_words.hpp"
#include "common/utf8.hpp"
#include "config/config.hpp"
#include "config/link_type_detection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <sys/stat.h>

namespace trellisan {

namespace {

template <typename T>
void fill(std::optional<T>& arg, const std::optional<T>& section) {
    if (!arg && section) arg = section;
}

void fill_flag(bool& arg, const std::optional<bool>& section) {
    if (section.value_or(false)) arg = true;
}

// For arguments whose built-in default counts as "not given" even when typed.
template <typename T, typename U>
void fill_default(T& arg, const T& default_value, const std::optional<U>& section) {
    if (arg == default_value && section) arg = static_cast<T>(*section);
}

template <typename S>
TsharkOptions merged_tshark(const Config& config, const std::optional<S>& section, std::string_view name,
                            const std::optional<std::string>& cli_text, const std::vector<std::string>& cli_list) {
    static const std::optional<std::string> none;
    static const std::vector<std::string> empty;
    const auto& d = config.defaults;
    return merge_tshark_options(d ? d->tshark_args : none, section ? section->tshark_args : none, cli_text,
                                d ? d->tshark_arg : empty, section ? section->tshark_arg : empty, cli_list, name);
}

template <typename Args, typename S>
void merge_tshark_into(Args& args, const Config& config, const std::optional<S>& section, std::string_view name) {
    auto merged = merged_tshark(config, section, name, args.tshark_args, args.tshark_arg);
    args.tshark_args = std::move(merged.tshark_args);
    args.tshark_arg = std::move(merged.tshark_arg);
}

// What a project file's path key is for, as its refusal says it.
struct PathUse {
    std::string_view key;     // "[fields] output"
    std::string_view verb;    // "write", "serve", "clean"
    std::string_view option;  // how the command line names the same path
};

// A project file can come with a downloaded folder. Any path it names for the program to
// write, delete or serve must therefore lead (links followed, ".." steps taken, a missing
// tail judged where its existing part leads) to the file's own folder or below; a path the
// user types is theirs to choose.
// The folder of the project file, where links lead.
std::string project_folder(const std::string& file) {
    return path_guard::resolved_absolute(std::filesystem::path(file).parent_path().string());
}

// "{key} in {file}", for a refusal that names where a value came from.
std::string key_in_file(std::string_view key, const std::string& file) {
    return fmt::format("{} in {}", key, utf8::to_valid(path_guard::absolute_as_named(file)));
}

// Whether a path value read from `file` was empty: the empty text, joined to the folder the
// file was found in.
bool was_empty(const std::string& value, const std::string& file) {
    return value == rebase_config_path("", std::filesystem::path(file).parent_path().string());
}

// "{key} in {file} is empty: name {advice}."
Error empty_key_error(std::string_view key, const std::string& file, std::string_view advice) {
    return Error(fmt::format("{} is empty: name {}.", key_in_file(key, file), advice));
}

Error empty_value_error(const PathUse& use, const std::string& file) {
    if (use.verb == "clean")
        return Error("No directory to clean: the folder name is empty.")
            .with_cause(key_in_file(use.key, file) + " is empty");
    const std::string_view advice =
        use.verb == "serve"        ? "the folder to serve there, or name it on the command line (trellisan serve DIR)"
        : use.verb == "write into" ? "the folder to write into there, or pass --output DIR"
                                   : "the file to write there, or pass --output FILE";
    return empty_key_error(use.key, file, advice);
}

// What a path the command reads must name, beyond a name at all.
enum class ReadKind {
    Any,       // a folder or a file (fonts-dir)
    File,      // not a folder (hosts-file)
    Template,  // a file that is there: each template of a list is judged before the first draws
};

// A path the command reads, as the project file gives it: refused with its key when it
// holds a NUL byte, is left empty (rather than read as the file's folder or as no name at
// all), or names what the command cannot read there.
Status refuse_unfit_read(const std::string& value, std::string_view key, std::string_view advice,
                         const Config& config, ReadKind kind = ReadKind::Any) {
    if (!config.file) return {};
    const std::string& file = *config.file;
    TRY(path_guard::refuse_nul(value, key_in_file(key, file)));
    if (was_empty(value, file)) return empty_key_error(key, file, advice);
    if (kind == ReadKind::Any) return {};
    struct stat st {};
    const bool found = ::stat(value.c_str(), &st) == 0;
    const bool missing = !found && (errno == ENOENT || errno == ENOTDIR);
    const std::string named = utf8::to_valid(path_guard::absolute_as_named(value));
    if (found && S_ISDIR(st.st_mode))
        return Error(fmt::format("{} names the folder {}, where a file is read: name {}.", key_in_file(key, file),
                                 named, advice));
    if (missing && kind == ReadKind::Template)
        return Error(
            fmt::format("{} names {}, which does not exist: name {}.", key_in_file(key, file), named, advice));
    return {};
}

// A file is written where the value names one, never over a folder.
Status refuse_folder_for_file(const std::string& value, const PathUse& use, const std::string& file) {
    struct stat st {};
    if (!value.empty() && value.back() != '/' && (::stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return {};
    return Error(fmt::format("Refusing to write {}: {} names a folder, where a file is written; name a file "
                             "there, or pass --output FILE.",
                             utf8::to_valid(path_guard::absolute_as_named(value)), key_in_file(use.key, file)));
}

Status confine_to_project(const std::string& value, const PathUse& use, const Config& config) {
    if (!config.file) return {};
    const std::string& file = *config.file;
    TRY(path_guard::refuse_nul(value, key_in_file(use.key, file)));
    if (was_empty(value, file)) return empty_value_error(use, file);
    const std::string base = project_folder(file);
    // The root and the home folder are refused with the rule that holds whoever names them,
    // so that the advice below never points at a folder that would be refused anyway.
    if (use.verb == "clean") TRY(path_guard::refuse_root_or_home(value));
    const std::string target = path_guard::resolved_absolute(value);
    if (path_guard::is_within(base, target))
        return use.verb == "write" ? refuse_folder_for_file(value, use, file) : Status();
    const std::string as_named = path_guard::absolute_as_named(value);
    const std::string named = utf8::to_valid(as_named);
    const std::string where = target == as_named
                                  ? std::string("lies outside")
                                  : fmt::format("leads to {}, outside", utf8::to_valid(target));
    const std::string quoted = shell_words::quote(named).value_or(named);
    const std::string hint = use.option.empty()
                                 ? fmt::format("pass it on the command line (trellisan serve {}) to serve it", quoted)
                                 : fmt::format("pass {} {} to {} it", use.option, quoted, use.verb);
    return Error(fmt::format("Refusing to {} {}: {} names it, and it {} that file's folder; {}.", use.verb, named,
                             key_in_file(use.key, file), where, hint));
}

// `generate --serve` serves the folder that holds the output, so an output the project
// file names must then lie below the file's folder, not be that folder itself.
Status confine_served_parent(const std::string& output, const Config& config) {
    const std::string base = project_folder(*config.file);
    const std::string target = path_guard::resolved_absolute(output);
    const std::string served = target.substr(0, std::max<size_t>(target.rfind('/'), 1));
    if (path_guard::is_within(base, served)) return {};
    return Error(fmt::format(
        "Refusing to serve {}: generate --serve serves the folder that holds the output {} that [generate] output in {} "
        "names, and it lies outside that file's folder; name an output folder below it, or pass --output.",
        utf8::to_valid(served), utf8::to_valid(target), utf8::to_valid(path_guard::absolute_as_named(*config.file))));
}

// fill() for a path the command writes, deletes or serves.
Status fill_confined(std::optional<std::string>& arg, const std::optional<std::string>& section, const PathUse& use,
                     const Config& config) {
    if (arg || !section) return {};
    TRY(confine_to_project(*section, use, config));
    arg = section;
    return {};
}

// The project file's own words for where a refused input came from.
std::string named_by(std::string_view key, const Config& config) { return key_in_file(key, *config.file) + " names it"; }

// A capture (or a flow, which convert reads itself) that a project file names: judged
// before anything reads it; held in `held` when that is given and holds nothing yet.
// `listed` keys hold a list, whose empty entry can be left out; a one-name key's can not.
Status judge_project_input(const std::string& path, std::string_view key, const Config& config,
                           HeldCaptures* held, bool listed, std::string_view what = "capture") {
    TRY(refuse_unfit_read(path, key,
                          listed ? fmt::format("the {} to read there, or leave the entry out", what)
                                 : fmt::format("the {} to read there, or pass --input FILE", what),
                          config));
    auto judged = check_named_capture(path, held && held->empty() ? held : nullptr, what);
    if (judged || file_io::is_descriptor_shortage(judged.error()) || !config.file) return judged;
    return std::move(judged).error().with_cause(named_by(key, config));
}

// fill() for a path the command reads; `advice` completes "name …" when it is refused.
Status fill_read(std::optional<std::string>& arg, const std::optional<std::string>& section, std::string_view key,
                 std::string_view advice, const Config& config, ReadKind kind = ReadKind::Any) {
    if (arg || !section) return {};
    TRY(refuse_unfit_read(*section, key, advice, config, kind));
    arg = section;
    return {};
}

constexpr std::string_view kHostsFileAdvice = "the hosts file to read there, or pass --hosts-file FILE";
constexpr std::string_view kFontsDirAdvice = "the fonts folder to read there, or pass --fonts-dir DIR";

constexpr PathUse output_use(std::string_view key) { return {key, "write", "--output"}; }
constexpr PathUse output_folder_use(std::string_view key) { return {key, "write into", "--output"}; }

std::optional<std::string> fonts_dir_from_environment() {
    const char* v = std::getenv("TRELLISAN_FONTS_DIR");
    if (!v || !*v || !utf8::is_valid(v)) return std::nullopt;
    struct stat st {};
    if (::stat(v, &st) != 0) return std::nullopt;
    return std::string(v);
}

}  // namespace

TsharkOptions merge_tshark_options(const std::optional<std::string>& defaults_text,
                                   const std::optional<std::string>& section_text,
                                   const std::optional<std::string>& command_line_text,
                                   const std::vector<std::string>& defaults_list,
                                   const std::vector<std::string>& section_list,
                                   const std::vector<std::string>& command_line_list, std::string_view section) {
    TsharkOptions out;
    // Each text is checked on its own, so one with unbalanced quotes cannot take the
    // others down with it when the joined text is split later. The text itself is never
    // printed: it may hold keys.
    auto add = [&](const std::optional<std::string>& text, const std::string& origin) {
        if (!text || text->empty()) return;
        if (!shell_words::split(*text)) {
            fmt::print(stderr, "⚠️  Ignoring tshark-args from {}: unbalanced quotes\n", utf8::visible(origin));
            return;
        }
        // A line break, not a blank, joins the texts: a "#" comment in one text then ends
        // with that text instead of swallowing the ones after it.
        if (out.tshark_args) *out.tshark_args += '\n';
        else out.tshark_args.emplace();
        *out.tshark_args += *text;
    };
    add(defaults_text, "[defaults]");
    add(section_text, fmt::format("[{}]", section));
    add(command_line_text, "the command line");

    out.tshark_arg.reserve(defaults_list.size() + section_list.size() + command_line_list.size());
    for (const auto* list : {&defaults_list, &section_list, &command_line_list})
        out.tshark_arg.insert(out.tshark_arg.end(), list->begin(), list->end());
    return out;
}

Result<GenerateArgs> merge_generate_config(GenerateArgs args, const Config& config, HeldCaptures* held) {
    bool output_from_project = false;
    if (const auto& s = config.generate) {
        if (args.input.empty() && s->input) {
            args.input = *s->input;
            args.judge_named_inputs = true;
            // What a pattern finds is judged, and skipped when unfit, as the run finds it.
            for (const auto& input : args.input)
                if (input.find_first_of("*?[") == std::string::npos)
                    TRY(judge_project_input(input, "[generate] input", config, held, true));
        }
        if (!args.fxt && s->fxt_views) {
            for (const auto& view : *s->fxt_views)
                TRY(refuse_unfit_read(view, "An entry of [generate] fxt", "a template there, or remove the entry",
                                      config, ReadKind::Template));
            args.fxt_views = *s->fxt_views;
        }
        TRY(fill_read(args.fxt, s->fxt, "[generate] fxt", "the template to read there, or pass --fxt FILE", config,
                      ReadKind::Template));
        fill(args.axis, s->axis);
        fill(args.axis_order, s->axis_order);
        TRY(fill_read(args.hosts_file, s->hosts_file, "[generate] hosts-file", kHostsFileAdvice, config,
                      ReadKind::File));
        fill_flag(args.filter_hosts, s->filter_hosts);
        output_from_project = !args.output && s->output;
        TRY(fill_confined(args.output, s->output, output_folder_use("[generate] output"), config));
        if (args.format.empty() && s->format) args.format = *s->format;
        fill_default(args.output_mode, OutputMode::Text, s->output_mode);
        TRY(fill_read(args.fonts_dir, s->fonts_dir, "[generate] fonts-dir", kFontsDirAdvice, config));
        fill_flag(args.multilingual_line_height, s->multilingual_line_height);
        fill(args.timestamp_format, s->timestamp_format);
        fill_flag(args.monochrome, s->monochrome);
        fill(args.paper_size, s->paper_size);
        fill(args.remark_width, s->remark_width);
        fill(args.session_filter, s->session_filter);
        fill(args.max_params, s->max_params);
        fill_flag(args.gzip, s->gzip);
        fill_flag(args.merge_inputs, s->merge_inputs);
        fill_flag(args.emit_trees, s->emit_trees);
        fill_flag(args.serve, s->serve);
        fill(args.footer, s->footer);
    }
    if (output_from_project && args.serve && config.file) TRY(confine_served_parent(*args.output, config));
    if (!args.fonts_dir) args.fonts_dir = fonts_dir_from_environment();
    merge_tshark_into(args, config, config.generate, "generate");
    apply_link_type_detection(args.input, args.tshark_args, args.tshark_arg, args.output_mode == OutputMode::Text);
    return args;
}

Result<FieldsArgs> merge_fields_config(FieldsArgs args, const Config& config, HeldCaptures* held) {
    if (const auto& s = config.fields) {
        fill_flag(args.full_scan, s->full_scan);
        if (!args.input && s->input) {
            TRY(judge_project_input(*s->input, "[fields] input", config, held, false));
            args.input = s->input;
        }
        TRY(fill_confined(args.output, s->output, output_use("[fields] output"), config));
        fill_flag(args.compact, s->compact);
        fill_default(args.max_examples, size_t{3}, s->max_examples);
        // A section's false turns the default true off; a command-line false stays.
        fill_default(args.exclude_empty, true, s->exclude_empty);
        fill_default(args.max_example_length, size_t{80}, s->max_example_length);
        fill(args.protocols, s->protocols);
    }
    merge_tshark_into(args, config, config.fields, "fields");
    if (args.input) apply_link_type_detection_for_input(*args.input, args.tshark_args, args.tshark_arg);
    return args;
}

Result<ProtocolsArgs> merge_protocols_config(ProtocolsArgs args, const Config& config, HeldCaptures* held) {
    if (const auto& s = config.protocols) {
        fill_flag(args.full_scan, s->full_scan);
        if (!args.input && s->input) {
            TRY(judge_project_input(*s->input, "[protocols] input", config, held, false));
            args.input = s->input;
        }
        TRY(fill_confined(args.output, s->output, output_use("[protocols] output"), config));
        fill_flag(args.compact, s->compact);
        fill_default(args.max_examples, size_t{3}, s->max_examples);
    }
    merge_tshark_into(args, config, config.protocols, "protocols");
    if (args.input) apply_link_type_detection_for_input(*args.input, args.tshark_args, args.tshark_arg);
    return args;
}

Result<EndpointsArgs> merge_endpoints_config(EndpointsArgs args, const Config& config) {
    if (const auto& s = config.endpoints) {
        // The empty text counts as not given.
        if (args.output.empty() && s->output) {
            TRY(confine_to_project(*s->output, output_use("[endpoints] output"), config));
            args.output = *s->output;
        }
        fill(args.axis, s->axis);
    }
    merge_tshark_into(args, config, config.endpoints, "endpoints");
    apply_link_type_detection_for_input(args.input, args.tshark_args, args.tshark_arg);
    return args;
}

Result<AnalyzeArgs> merge_analyze_config(AnalyzeArgs args, const Config& config) {
    if (const auto& s = config.analyze) {
        TRY(fill_confined(args.output, s->output, output_use("[analyze] output"), config));
        fill(args.protocols, s->protocols);
        fill_flag(args.full_scan, s->full_scan);
        fill_flag(args.no_open, s->no_open);
    }
    merge_tshark_into(args, config, config.analyze, "analyze");
    apply_link_type_detection_for_input(args.input, args.tshark_args, args.tshark_arg);
    return args;
}

QueryFieldsArgs merge_query_fields_config(QueryFieldsArgs args, const Config& config) {
    // No section of its own: only [defaults] joins the command line's tshark options.
    merge_tshark_into(args, config, std::optional<DefaultsConfig>(), "");
    if (args.input) apply_link_type_detection_for_input(*args.input, args.tshark_args, args.tshark_arg);
    return args;
}

InitArgs merge_init_config(InitArgs args, const Config& config) {
    if (const auto& s = config.init) {
        fill(args.sample, s->sample);
        fill_flag(args.no_serve, s->no_serve);
        fill(args.footer, s->footer);
    }
    merge_tshark_into(args, config, config.init, "init");
    return args;
}

NewArgs merge_new_config(NewArgs args, const Config& config) {
    // The sample of `new` is required on the command line; the section's is ignored.
    if (const auto& s = config.init) {
        fill_flag(args.no_serve, s->no_serve);
        fill(args.footer, s->footer);
    }
    merge_tshark_into(args, config, config.init, "init");
    return args;
}

Result<ServeArgs> merge_serve_config(ServeArgs args, const Config& config) {
    if (const auto& s = config.serve) {
        // `serve list` and `serve stop` start no server and never read the root.
        if (!args.command) TRY(fill_confined(args.root, s->root, {"[serve] root", "serve", ""}, config));
        fill_default(args.port, uint16_t{3000}, s->port);
        fill_default(args.bind, std::string("127.0.0.1"), s->bind);
        fill_flag(args.no_open, s->no_open);
        fill(args.idle_timeout, s->idle_timeout);
    }
    return args;
}

Result<CleanArgs> merge_clean_config(CleanArgs args, const Config& config) {
    if (const auto& s = config.clean) {
        TRY(fill_confined(args.output, s->output, {"[clean] output", "clean", "--output"}, config));
        fill_flag(args.dry_run, s->dry_run);
        fill_flag(args.force, s->force);
    }
    if (config.generate)
        TRY(fill_confined(args.output, config.generate->output, {"[generate] output", "clean", "--output"}, config));
    return args;
}

Result<ConvertArgs> merge_convert_config(ConvertArgs args, const Config& config) {
    if (const auto& s = config.convert) {
        if (args.input.empty() && s->input) {
            for (const auto& input : *s->input)
                TRY(judge_project_input(input, "[convert] input", config, nullptr, true, "flow"));
            args.input = *s->input;
        }
        TRY(fill_confined(args.output, s->output, output_folder_use("[convert] output"), config));
        fill(args.paper_size, s->paper_size);
        fill(args.remark_width, s->remark_width);
        fill(args.axis, s->axis);
        fill(args.axis_order, s->axis_order);
        TRY(fill_read(args.hosts_file, s->hosts_file, "[convert] hosts-file", kHostsFileAdvice, config,
                      ReadKind::File));
        TRY(fill_read(args.fonts_dir, s->fonts_dir, "[convert] fonts-dir", kFontsDirAdvice, config));
        fill_flag(args.multilingual_line_height, s->multilingual_line_height);
        fill_flag(args.monochrome, s->monochrome);
        fill(args.footer, s->footer);
        fill(args.max_params, s->max_params);
        fill_flag(args.gzip, s->gzip);
        fill_flag(args.frame_numbers, s->frame_numbers);
        fill_flag(args.filter_hosts, s->filter_hosts);
    }
    return args;
}

}  // namespace trellisan
