#include "mcp/tool_router.hpp"

#include "common/excerpt.hpp"
#include "common/path_guard.hpp"
#include "common/utf8.hpp"
#include "mcp/record_codec.hpp"
#include "mcp/tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

namespace trellisan::mcp {

using nlohmann::json;

namespace {

// Schemas are made once per record type and shared by every listing.
template <class R>
const std::shared_ptr<const json>& input_schema() {
    static const auto schema = std::make_shared<const json>(codec::root_schema<R>(false));
    return schema;
}
template <class R>
const std::shared_ptr<const json>& output_schema() {
    static const auto schema = std::make_shared<const json>(codec::root_schema<R>(true));
    return schema;
}

// A caller's text longer than any path the system can open is never a value worth
// echoing: wherever an answer would repeat it, it is quoted short with its length, so
// that megabytes of argument do not come back several times over.
struct LongText {
    std::string_view text;
    std::string quoted;
};

void collect_long_texts(const json& v, std::vector<LongText>& out) {
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s.size() > PATH_MAX) out.push_back({s, excerpt(s)});
    } else if (v.is_structured()) {
        for (const auto& item : v) collect_long_texts(item, out);
    }
}

void quote_long_texts(std::string& s, const std::vector<LongText>& texts) {
    for (const auto& t : texts) {
        if (s.size() < t.text.size()) continue;
        std::string out;
        std::size_t from = 0;
        // memmem is linear in both lengths, whatever the texts repeat.
        while (const void* hit = ::memmem(s.data() + from, s.size() - from, t.text.data(), t.text.size())) {
            const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
            out.append(s, from, at - from);
            out += t.quoted;
            from = at + t.text.size();
        }
        if (from == 0) continue;
        out.append(s, from);
        s = std::move(out);
    }
}

// Texts a tool made from such an argument (its folder, its first segment, its lower-case
// form) escape the search for the argument itself; a text that still cannot be a path
// after it is quoted short as a whole.
void quote_long_texts(json& v, const std::vector<LongText>& texts) {
    if (v.is_string()) {
        auto& s = v.get_ref<std::string&>();
        quote_long_texts(s, texts);
        if (s.size() > PATH_MAX) s = excerpt(s);
    } else if (v.is_structured()) {
        for (auto& item : v) quote_long_texts(item, texts);
    }
}

std::vector<LongText> long_texts_of(const json* arguments) {
    std::vector<LongText> texts;
    if (arguments) collect_long_texts(*arguments, texts);
    // A text inside a longer one is met only after the longer one is quoted.
    std::sort(texts.begin(), texts.end(), [](const LongText& a, const LongText& b) { return a.text.size() > b.text.size(); });
    return texts;
}

// How far apart two argument names are: edits (insert, delete, replace) between their
// lower-case forms, "-" read as "_".
std::size_t name_distance(std::string_view a, std::string_view b) {
    auto fold = [](std::string_view s) {
        std::string out = utf8::ascii_lower(s);
        std::replace(out.begin(), out.end(), '-', '_');
        return out;
    };
    const std::string x = fold(a), y = fold(b);
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

// The parameter an unknown argument name most likely meant: the nearest within two edits
// (one for short names), or the one it is the first words of (`pcap` for `pcap_file`).
std::optional<std::string_view> meant_parameter(std::string_view key, const std::vector<std::string_view>& names) {
    // Far longer than any parameter name: nothing near it, and not worth measuring.
    if (key.size() > 64) return std::nullopt;
    std::optional<std::string_view> best;
    std::size_t best_distance = 3;
    for (auto name : names) {
        const std::size_t d = name_distance(key, name);
        if (d < best_distance && d * 3 <= key.size()) best = name, best_distance = d;
    }
    if (best) return best;
    for (auto name : names)
        if (key.size() >= 3 && name.size() > key.size() && name.starts_with(key) && name[key.size()] == '_') return name;
    return std::nullopt;
}

// An argument a tool does not take is never dropped in silence (a misnamed decoding word
// would change what the tool reads): each is named, with the parameter it most likely meant.
// Names that begin with "_" belong to the protocol (`_meta`), not to the tool.
std::optional<std::string> unknown_arguments(const json& arguments, const std::vector<std::string_view>& names) {
    if (!arguments.is_object()) return std::nullopt;
    // A few are named; a flood of them is counted, so that the answer stays short.
    constexpr std::size_t kNamed = 8;
    std::vector<std::string> problems;
    std::size_t more = 0;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        const std::string& key = it.key();
        if (key.starts_with('_') || std::find(names.begin(), names.end(), key) != names.end()) continue;
        if (problems.size() == kNamed) {
            ++more;
            continue;
        }
        const std::string shown = excerpt(key);
        if (auto meant = meant_parameter(key, names)) {
            problems.push_back(fmt::format("unknown field `{}`: did you mean `{}`?", shown, *meant));
        } else {
            std::string expected;
            for (auto name : names) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name);
            problems.push_back(fmt::format("unknown field `{}`, expected one of {}", shown, expected));
        }
    }
    if (problems.empty()) return std::nullopt;
    std::string text;
    for (const auto& p : problems) text += (text.empty() ? "" : "; ") + p;
    if (more) text += fmt::format("; and {} more unknown field(s)", more);
    return text;
}

// The first argument, at any depth, whose text or member name holds a NUL byte: no path,
// argument or environment value can carry one, and every check after this would judge the
// whole text while the file system sees only its head. Named as `input[1]`, `a.b`.
std::optional<std::string> nul_argument(const json& v, const std::string& name) {
    if (v.is_string()) {
        if (!path_guard::holds_nul(v.get_ref<const std::string&>())) return std::nullopt;
        return path_guard::nul_message(fmt::format("`{}`", excerpt(name)));
    }
    if (v.is_array()) {
        for (std::size_t i = 0; i < v.size(); ++i)
            if (auto found = nul_argument(v[i], fmt::format("{}[{}]", name, i))) return found;
    } else if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            const std::string inner = name.empty() ? it.key() : fmt::format("{}.{}", name, it.key());
            if (path_guard::holds_nul(it.key()))
                return path_guard::nul_message(fmt::format("The name `{}`", excerpt(path_guard::shown(inner))));
            if (auto found = nul_argument(it.value(), inner)) return found;
        }
    }
    return std::nullopt;
}

template <class P>
const std::vector<std::string_view>& parameter_names() {
    static const auto names = [] {
        std::vector<std::string_view> out;
        for (const auto& f : codec::record_of<P>().fields) out.emplace_back(f.name);
        return out;
    }();
    return names;
}

template <class P, class R, R (*Method)(P)>
CallOutcome call_tool(const json* arguments) {
    static const json empty = json::object();
    const auto long_texts = long_texts_of(arguments);
    P params{};
    std::string err;
    // Arguments that are no map at all are refused by the decoder, naming their type.
    if (auto nul = arguments && arguments->is_object() ? nul_argument(*arguments, "") : std::nullopt) {
        quote_long_texts(*nul, long_texts);
        return {JsonRpcError{-32602, "failed to deserialize parameters: " + *nul}, {}};
    }
    if (auto unknown = arguments ? unknown_arguments(*arguments, parameter_names<P>()) : std::nullopt) {
        quote_long_texts(*unknown, long_texts);
        return {JsonRpcError{-32602, "failed to deserialize parameters: " + *unknown}, {}};
    }
    if (!codec::decode_record(arguments ? *arguments : empty, params, err)) {
        quote_long_texts(err, long_texts);
        return {JsonRpcError{-32602, "failed to deserialize parameters: " + err}, {}};
    }
    try {
        const R result = Method(std::move(params));
        json value = codec::encode_record(result);
        if (!long_texts.empty()) quote_long_texts(value, long_texts);
        CallOutcome out;
        std::string text = compact_text(value);
        std::string& s = out.result_text;
        s.reserve(text.size() * 2 + 96);
        s += R"({"content":[{"type":"text","text":)";
        codec::TextSink sink{&s};
        codec::put_string(sink, text);
        s += R"(}],"structuredContent":)";
        s += text;
        s += R"(,"isError":false})";
        return out;
    } catch (const std::exception& e) {
        return {JsonRpcError{-32603, fmt::format("Failed to serialize structured content: {}", e.what())}, {}};
    }
}

template <class P, class R, R (*Method)(P)>
ToolRoute route(const char* name, ToolAnnotations annotations) {
    return ToolRoute{name, tool_description(name), input_schema<P>(), output_schema<R>(), annotations, &call_tool<P, R, Method>};
}

template <class R>
Result<void> check_output(const char* type_name) {
    if (auto problem = check_output_schema_root(*output_schema<R>()))
        return Error::format("Invalid output schema for Result<Json<trellisan::mcp_server::schemas::{}>, E>: {}",
                             type_name, *problem);
    return {};
}

void put_entry(std::string& s, const ToolRoute& r) {
    codec::TextSink sink{&s};
    s += R"({"name":)";
    codec::put_string(sink, r.name);
    s += R"(,"description":)";
    codec::put_string(sink, r.description);
    s += R"(,"inputSchema":)";
    append_compact_text(s, *r.input_schema);
    s += R"(,"outputSchema":)";
    append_compact_text(s, *r.output_schema);
    s += R"(,"annotations":{)";
    bool first = true;
    auto hint = [&](const char* key, const std::optional<bool>& v) {
        if (!v) return;
        if (!first) s += ',';
        first = false;
        s += fmt::format(R"("{}":{})", key, *v ? "true" : "false");
    };
    hint("readOnlyHint", r.annotations.read_only);
    hint("destructiveHint", r.annotations.destructive);
    hint("idempotentHint", r.annotations.idempotent);
    hint("openWorldHint", r.annotations.open_world);
    s += "}}";
}

}  // namespace

ToolRegistry::ToolRegistry(std::vector<ToolRoute> routes) : routes_(std::move(routes)) {
    std::vector<const ToolRoute*> sorted;
    for (const auto& r : routes_) sorted.push_back(&r);
    std::sort(sorted.begin(), sorted.end(), [](const ToolRoute* a, const ToolRoute* b) { return a->name < b->name; });
    list_text_ = R"({"tools":[)";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i) list_text_ += ',';
        put_entry(list_text_, *sorted[i]);
    }
    list_text_ += "]}";
}

const ToolRoute* ToolRegistry::find(std::string_view name) const {
    for (const auto& r : routes_)
        if (r.name == name) return &r;
    return nullptr;
}

json dlt_user_schema() { return json{{"maximum", 65535}, {"minimum", 0}, {"type", "integer"}}; }

std::optional<std::string> check_output_schema_root(const json& schema) {
    if (!schema.is_object() || !schema.contains("type"))
        return std::string("Schema is missing 'type' field. MCP specification requires outputSchema to have root type 'object'.");
    const json& t = schema["type"];
    if (t.is_string()) {
        if (t.get<std::string>() == "object") return std::nullopt;
        return fmt::format("MCP specification requires tool outputSchema to have root type 'object', but found '{}'.",
                           t.get<std::string>());
    }
    return fmt::format("Schema 'type' field has unexpected format: {}. Expected \"object\".", compact_text(t));
}

Result<std::shared_ptr<const ToolRegistry>> build_tool_router() {
    // Read-only tools say only that; tools that write outputs say they destroy nothing.
    const ToolAnnotations writes{std::nullopt, false, true, false};
    const ToolAnnotations reads{true, std::nullopt, true, false};
    std::vector<ToolRoute> routes;
    routes.push_back(route<ExploreParams, ExploreResult, &explore>("explore", writes));
    routes.push_back(route<ConvertParams, ConvertResult, &convert>("convert", writes));
    routes.push_back(route<ApplyRemarksParams, ApplyRemarksResult, &apply_remarks>("apply_remarks", writes));
    routes.push_back(route<ExtractSessionsParams, ExtractSessionsResult, &extract_sessions>("extract_sessions", writes));
    routes.push_back(route<ExtractFieldsParams, ExtractFieldsResult, &extract_fields>("extract_fields", reads));
    routes.push_back(route<QueryFieldsParams, QueryFieldsResult, &query_fields>("query_fields", reads));
    routes.push_back(route<ExtractEndpointsParams, ExtractEndpointsResult, &extract_endpoints>("extract_endpoints", reads));
    routes.push_back(route<AnalyzeCaptureParams, AnalyzeCaptureResult, &analyze_capture>("analyze_capture", reads));
    routes.push_back(route<ValidateFxtParams, ValidateFxtResult, &validate_fxt>("validate_fxt", reads));
    routes.push_back(route<CleanParams, CleanResult, &clean>("clean", ToolAnnotations{std::nullopt, true, true, false}));
    routes.push_back(route<MaterializeConfigParams, MaterializeConfigResult, &materialize_config>(
        "materialize_config", ToolAnnotations{std::nullopt, std::nullopt, true, false}));

    for (auto check : {check_output<ExploreResult>("ExploreResult"), check_output<ConvertResult>("ConvertResult"),
                       check_output<ApplyRemarksResult>("ApplyRemarksResult"),
                       check_output<ExtractSessionsResult>("ExtractSessionsResult"),
                       check_output<ExtractFieldsResult>("ExtractFieldsResult"),
                       check_output<QueryFieldsResult>("QueryFieldsResult"),
                       check_output<ExtractEndpointsResult>("ExtractEndpointsResult"),
                       check_output<AnalyzeCaptureResult>("AnalyzeCaptureResult"),
                       check_output<ValidateFxtResult>("ValidateFxtResult"), check_output<CleanResult>("CleanResult"),
                       check_output<MaterializeConfigResult>("MaterializeConfigResult")})
        if (!check.ok()) return std::move(check).error();
    return std::shared_ptr<const ToolRegistry>(std::make_shared<ToolRegistry>(std::move(routes)));
}

}  // namespace trellisan::mcp
