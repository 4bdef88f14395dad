/*
 * Turns the parser's ArgMatches into the typed Commands record. parse_command_line builds the
 * grammar and parses; any outcome other than a match returns the parser's own text as the error.
 * Otherwise extract_command dispatches on the subcommand name to one extractor per command, and
 * mcp and serve go one level deeper. Every read goes through Reader, which removes an id from the
 * matches as it reads it, so each id is meant to be read once. Required values that are absent
 * produce the "required argument was not provided" error, while optional ones become nullopt or
 * empty.
 */
#include "cli/extract.hpp"

#include "cli/grammar.hpp"

namespace trellisan::cli {

namespace {

// Typed reads that take values out of one command's matches.
struct Reader {
    ArgMatches& m;

    // Moves the values out and erases the entry, so a second read of the same id finds nothing: an
    // optional read then gives nullopt, and a required read reports it missing.
    std::vector<Value> take_all(const std::string& id) {
        auto it = m.values.find(id);
        if (it == m.values.end()) return {};
        auto v = std::move(it->second);
        m.values.erase(it);
        return v;
    }
    static Error missing(const std::string& id) {
        return Error("the following required argument was not provided: " + id);
    }

    std::optional<std::string> opt_text(const std::string& id) {
        auto v = take_all(id);
        if (v.empty()) return std::nullopt;
        // Single-valued reads take only the first stored value; any further values are dropped.
        return std::get<std::string>(std::move(v.front()));
    }
    Result<std::string> text(const std::string& id) {
        auto v = opt_text(id);
        if (!v) return missing(id);
        return std::move(*v);
    }
    std::vector<std::string> texts(const std::string& id) {
        std::vector<std::string> out;
        for (auto& v : take_all(id)) out.push_back(std::get<std::string>(std::move(v)));
        return out;
    }
    // A flag the matches lack is an error here, not false.
    Result<bool> flag(const std::string& id) {
        auto v = take_all(id);
        if (v.empty()) return missing(id);
        return std::get<bool>(v.front());
    }
    std::optional<uint64_t> opt_number(const std::string& id) {
        auto v = take_all(id);
        if (v.empty()) return std::nullopt;
        return std::get<uint64_t>(v.front());
    }
    Result<uint64_t> number(const std::string& id) {
        auto v = opt_number(id);
        if (!v) return missing(id);
        return *v;
    }
    // Enumerations are stored as int and cast straight to E.
    template <typename E>
    std::optional<E> opt_enum(const std::string& id) {
        auto v = take_all(id);
        if (v.empty()) return std::nullopt;
        return static_cast<E>(std::get<int>(v.front()));
    }
    template <typename E>
    Result<E> enumeration(const std::string& id) {
        auto v = opt_enum<E>(id);
        if (!v) return missing(id);
        return *v;
    }
    template <typename E>
    std::vector<E> enums(const std::string& id) {
        std::vector<E> out;
        for (auto& v : take_all(id)) out.push_back(static_cast<E>(std::get<int>(v)));
        return out;
    }
    // Values checked by a text parser and stored by their canonical name.
    template <typename E>
    std::optional<E> opt_named(const std::string& id) {
        auto t = opt_text(id);
        if (!t) return std::nullopt;
        return enum_from_text<E>(*t);
    }
};

Error missing_subcommand() { return Error("a subcommand is required but one was not provided"); }
Error unrecognized(const std::string& name) { return Error("the subcommand '" + name + "' wasn't recognized"); }

// An unknown subcommand that was let through keeps its words under the empty id; such
// matches never count as the subcommand of the same name.
bool external(const ArgMatches& m) { return m.contains(""); }

// Only option-backed fields are read here; fxt_views, warn_unmatched and judge_named_inputs keep
// their defaults. max_params arrives as a 64-bit number and is narrowed by the cast to uint32_t.
Result<GenerateArgs> extract_generate_args(Reader r) {
    GenerateArgs a;
    a.input = r.texts("input");
    a.fxt = r.opt_text("fxt");
    a.axis = r.opt_enum<Axis>("axis");
    a.axis_order = r.opt_enum<AxisOrder>("axis_order");
    a.output = r.opt_text("output");
    a.format = r.enums<OutputFormat>("format");
    a.output_mode = TRY(r.enumeration<OutputMode>("output_mode"));
    a.emit_trees = TRY(r.flag("emit_trees"));
    a.no_annotate = TRY(r.flag("no_annotate"));
    a.session_filter = r.opt_text("session_filter");
    a.fonts_dir = r.opt_text("fonts_dir");
    a.multilingual_line_height = TRY(r.flag("multilingual_line_height"));
    a.timestamp_format = r.opt_enum<TimestampFormat>("timestamp_format");
    a.monochrome = TRY(r.flag("monochrome"));
    a.paper_size = r.opt_text("paper_size");
    a.remark_width = r.opt_named<RemarkWidth>("remark_width");
    a.footer = r.opt_text("footer");
    if (auto n = r.opt_number("max_params")) a.max_params = static_cast<uint32_t>(*n);
    a.gzip = TRY(r.flag("gzip"));
    a.serve = TRY(r.flag("serve"));
    a.hosts_file = r.opt_text("hosts_file");
    a.filter_hosts = TRY(r.flag("filter_hosts"));
    a.merge_inputs = TRY(r.flag("merge_inputs"));
    a.tshark_args = r.opt_text("tshark_args");
    a.tshark_arg = r.texts("tshark_arg");
    a.field_check = TRY(r.flag("field_check"));
    a.no_field_check = TRY(r.flag("no_field_check"));
    return a;
}

Result<FieldsArgs> extract_fields_args(Reader r) {
    FieldsArgs a;
    a.input = r.opt_text("input");
    a.output = r.opt_text("output");
    // The contains check separates "not given" (nullopt) from a given option. texts alone would
    // return an empty vector in both cases.
    if (r.m.contains("protocols")) a.protocols = r.texts("protocols");
    a.compact = TRY(r.flag("compact"));
    a.max_examples = TRY(r.number("max_examples"));
    a.exclude_empty = TRY(r.flag("exclude_empty"));
    a.max_example_length = TRY(r.number("max_example_length"));
    a.full_scan = TRY(r.flag("full_scan"));
    a.tshark_args = r.opt_text("tshark_args");
    a.tshark_arg = r.texts("tshark_arg");
    return a;
}

Result<EndpointsArgs> extract_endpoints_args(Reader r) {
    EndpointsArgs a;
    a.input = TRY(r.text("input"));
    a.output = TRY(r.text("output"));
    a.axis = r.opt_enum<EndpointAxis>("axis");
    a.tshark_args = r.opt_text("tshark_args");
    a.tshark_arg = r.texts("tshark_arg");
    return a;
}

Result<QueryFieldsArgs> extract_query_fields_args(Reader r) {
    QueryFieldsArgs a;
    a.input = r.opt_text("input");
    a.output = r.opt_text("output");
    a.fields = r.texts("fields");
    a.display_filter = r.opt_text("display_filter");
    a.max_rows = TRY(r.number("max_rows"));
    a.tshark_args = r.opt_text("tshark_args");
    a.tshark_arg = r.texts("tshark_arg");
    return a;
}

Result<ProtocolsArgs> extract_protocols_args(Reader r) {
    ProtocolsArgs a;
    a.full_scan = TRY(r.flag("full_scan"));
    a.input = r.opt_text("input");
    a.output = r.opt_text("output");
    a.compact = TRY(r.flag("compact"));
    a.max_examples = TRY(r.number("max_examples"));
    a.tshark_args = r.opt_text("tshark_args");
    a.tshark_arg = r.texts("tshark_arg");
    return a;
}

// Shared by init and new, whose records have these four fields with the same names and types.
template <typename Rec>
Status read_project_tail(Reader& r, Rec& a) {
    a.tshark_args = r.opt_text("tshark_args");
    a.tshark_arg = r.texts("tshark_arg");
    a.no_serve = TRY(r.flag("no_serve"));
    a.footer = r.opt_text("footer");
    return {};
}

Result<InitArgs> extract_init_args(Reader r) {
    InitArgs a;
    a.sample = r.opt_text("sample");
    TRY(read_project_tail(r, a));
    return a;
}

Result<NewArgs> extract_new_args(Reader r) {
    NewArgs a;
    a.sample = TRY(r.text("sample"));
    TRY(read_project_tail(r, a));
    return a;
}

// mcp needs its own nested subcommand. It is moved out before its name is checked, and any name
// that is not one of the four listed is also unrecognized.
Result<McpArgs> extract_mcp_args(ArgMatches& m) {
    if (!m.subcommand) return missing_subcommand();
    auto sub = std::move(m.subcommand);
    std::string name = std::move(m.subcommand_name);
    if (external(*sub)) return unrecognized(name);
    Reader r{*sub};
    if (name == "server") return McpArgs{McpServer{}};
    if (name == "config") return McpArgs{McpConfig{}};
    if (name == "install") return McpArgs{McpInstall{{TRY(r.text("scope"))}}};
    if (name == "uninstall") return McpArgs{McpUninstall{{TRY(r.text("scope"))}}};
    return unrecognized(name);
}

// The nested subcommand is optional for serve. Only "stop" and "list" are taken; any other nested
// match is left in place and ignored. serve's own options are read from the outer matches even
// when stop or list was given. The port is narrowed to uint16_t.
Result<ServeArgs> extract_serve_args(ArgMatches& m) {
    ServeArgs a;
    if (m.subcommand && (m.subcommand_name == "stop" || m.subcommand_name == "list")) {
        auto sub = std::move(m.subcommand);
        // The name is read after the subcommand itself was moved out; the name string was not
        // moved, so it is still set.
        if (external(*sub)) return unrecognized(m.subcommand_name);
        if (m.subcommand_name == "stop") {
            Reader r{*sub};
            a.command = ServeStop{TRY(r.flag("all"))};
        } else {
            a.command = ServeList{};
        }
    }
    Reader r{m};
    a.root = r.opt_text("root");
    a.port = static_cast<uint16_t>(TRY(r.number("port")));
    a.bind = TRY(r.text("bind"));
    a.no_open = TRY(r.flag("no_open"));
    a.idle_timeout = r.opt_number("idle_timeout");
    return a;
}

Result<ConvertArgs> extract_convert_args(Reader r) {
    ConvertArgs a;
    a.input = r.texts("input");
    a.output = r.opt_text("output");
    auto format = r.opt_named<ConvertFormat>("format");
    // format is required, but it is read through opt_named, so an absent value is reported here by
    // hand. quiet is not read and stays false.
    if (!format) return Reader::missing("format");
    a.format = *format;
    a.gzip = TRY(r.flag("gzip"));
    a.paper_size = r.opt_text("paper_size");
    a.axis = r.opt_enum<Axis>("axis");
    a.axis_order = r.opt_enum<AxisOrder>("axis_order");
    a.hosts_file = r.opt_text("hosts_file");
    a.remark_width = r.opt_named<RemarkWidth>("remark_width");
    a.fonts_dir = r.opt_text("fonts_dir");
    a.multilingual_line_height = TRY(r.flag("multilingual_line_height"));
    a.monochrome = TRY(r.flag("monochrome"));
    a.footer = r.opt_text("footer");
    if (auto n = r.opt_number("max_params")) a.max_params = static_cast<uint32_t>(*n);
    a.frame_numbers = TRY(r.flag("frame_numbers"));
    a.filter_hosts = TRY(r.flag("filter_hosts"));
    return a;
}

Result<ApplyRemarksArgs> extract_apply_remarks_args(Reader r) {
    ApplyRemarksArgs a;
    a.input = TRY(r.text("input"));
    a.remarks = TRY(r.text("remarks"));
    a.output = r.opt_text("output");
    a.json = TRY(r.flag("json"));
    return a;
}

Result<CleanArgs> extract_clean_args(Reader r) {
    CleanArgs a;
    a.output = r.opt_text("output");
    a.dry_run = TRY(r.flag("dry_run"));
    a.force = TRY(r.flag("force"));
    return a;
}

Result<AnalyzeArgs> extract_analyze_args(Reader r) {
    AnalyzeArgs a;
    a.input = TRY(r.text("input"));
    a.output = r.opt_text("output");
    a.protocols = r.opt_text("protocols");
    a.full_scan = TRY(r.flag("full_scan"));
    a.tshark_args = r.opt_text("tshark_args");
    a.tshark_arg = r.texts("tshark_arg");
    a.no_open = TRY(r.flag("no_open"));
    return a;
}

Result<ValidateArgs> extract_validate_args(Reader r) {
    ValidateArgs a;
    a.fxt = r.opt_text("fxt");
    a.fxt_flag = r.opt_text("fxt_flag");
    a.input = r.opt_text("input");
    a.tshark_arg = r.texts("tshark_arg");
    a.no_field_check = TRY(r.flag("no_field_check"));
    return a;
}

// Lifts an extractor's Result<T> into Result<Commands>, passing any error through unchanged.
template <typename T>
Result<Commands> wrap(Result<T> r) {
    if (!r) return std::move(r).error();
    return Commands(std::move(r).value());
}

}  // namespace

Result<Commands> extract_command(ArgMatches& matches) {
    if (!matches.subcommand) return missing_subcommand();
    auto sub = std::move(matches.subcommand);
    std::string name = std::move(matches.subcommand_name);
    ArgMatches& m = *sub;
    if (external(m)) return unrecognized(name);
    // generate is handled on its own because the variant holds a unique_ptr<GenerateArgs>; the
    // extracted record must be boxed with make_unique rather than passed to wrap.
    if (name == "generate") {
        auto g = extract_generate_args(Reader{m});
        if (!g) return std::move(g).error();
        return Commands(std::make_unique<GenerateArgs>(std::move(g).value()));
    }
    // list has a single optional value and cannot fail, so it is built directly without a Result.
    if (name == "list") return Commands(ListArgs{Reader{m}.opt_text("output")});
    if (name == "fields") return wrap(extract_fields_args(Reader{m}));
    if (name == "endpoints") return wrap(extract_endpoints_args(Reader{m}));
    if (name == "query-fields") return wrap(extract_query_fields_args(Reader{m}));
    if (name == "protocols") return wrap(extract_protocols_args(Reader{m}));
    if (name == "init") return wrap(extract_init_args(Reader{m}));
    if (name == "new") return wrap(extract_new_args(Reader{m}));
    if (name == "mcp") return wrap(extract_mcp_args(m));
    if (name == "serve") return wrap(extract_serve_args(m));
    if (name == "convert") return wrap(extract_convert_args(Reader{m}));
    if (name == "apply-remarks") return wrap(extract_apply_remarks_args(Reader{m}));
    if (name == "clean") return wrap(extract_clean_args(Reader{m}));
    if (name == "analyze") return wrap(extract_analyze_args(Reader{m}));
    if (name == "validate") return wrap(extract_validate_args(Reader{m}));
    if (name == "manual") return Commands(ManualArgs{});
    return unrecognized(name);
}

Result<Commands> parse_command_line(const std::vector<std::string>& args) {
    // Any parser outcome other than Matches returns the parser's text as the error, before any
    // extraction happens.
    auto parsed = parse(build_command_tree(), kBinName, args);
    if (parsed.outcome != Outcome::Matches) return Error(parsed.text);
    return extract_command(parsed.matches);
}

}  // namespace trellisan::cli
