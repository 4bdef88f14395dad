// Reading a trellisan.toml document into Config. Every value is checked by the kind
// of its key; no TOML type is converted into another. The first bad value ends the
// read with one message naming the value and its position.

#include "common/excerpt.hpp"
#include "common/path_guard.hpp"
#include "config/config.hpp"
#include "config/toml_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace trellisan {

namespace {

using toml::node;

// Wraps one parsed document and turns each TOML node into a typed value or an Error. Every message
// ends with the node's position text from the document, so the section readers below never format
// positions themselves.
class Reader {
public:
    explicit Reader(const TomlDocument& doc) : doc_(doc) {}

    // Every error of this class passes through here: the message comes first and
    // doc_.position_text(n) is appended to it directly.
    Error fail(const node& n, std::string message) const {
        return Error(message + doc_.position_text(n));
    }

    // A string node for which big_integer gives a value holds an integer too large for the TOML
    // integer type. It is refused as text so that unsigned_value can read it as a number and no
    // number is taken as a string.
    bool is_text(const node& n) const { return n.is_string() && !doc_.big_integer(n); }

    std::string describe(const node& n) const { return doc_.describe(n); }

    Error invalid_type(const node& n, std::string_view expected) const {
        return fail(n, fmt::format("invalid type: {}, expected {}", describe(n), expected));
    }

    Result<std::string> text(const node& n) const {
        if (!is_text(n)) return invalid_type(n, "a string");
        return n.as_string()->get();
    }

    Result<bool> flag(const node& n) const {
        if (!n.is_boolean()) return invalid_type(n, "a boolean");
        return n.as_boolean()->get();
    }

    // Each element must itself be text. The first element that is not ends the read with its own
    // position, so ["a", 1] reports the 1, not the array.
    Result<std::vector<std::string>> texts(const node& n) const {
        if (!n.is_array()) return invalid_type(n, "a sequence");
        std::vector<std::string> out;
        for (const auto& element : *n.as_array()) out.push_back(TRY(text(element)));
        return out;
    }

    // Accepts an integer from 0 to max, including integers stored as big integers. For a u16 key
    // with max 65535, 8080 passes, while 70000 fails with "invalid value: integer 70000, expected
    // u16", -1 fails the same way, and 1.5 or "8080" fails as an invalid type.
    Result<uint64_t> unsigned_value(const node& n, uint64_t max, std::string_view expected) const {
        if (auto big = doc_.big_integer(n)) {
            if (*big > max) return fail(n, fmt::format("invalid value: integer {}, expected {}", *big, expected));
            return *big;
        }
        if (!n.is_integer()) return invalid_type(n, expected);
        int64_t v = n.as_integer()->get();
        // The sign test comes first, so a negative value is never cast to a huge unsigned one
        // before the comparison with max.
        if (v < 0 || static_cast<uint64_t>(v) > max)
            return fail(n, fmt::format("invalid value: integer {}, expected {}", v, expected));
        return static_cast<uint64_t>(v);
    }

    // Reads an enumerated value written as its name, "port", or as a table whose one key is that
    // name and whose value is an empty table or array. Any other shape fails: a table with zero or
    // several keys, or an inner value that is non-empty or not a container.
    template <typename E>
    Result<E> enumeration(const node& n) const {
        if (is_text(n)) return enum_text<E>(n, std::string_view(n.as_string()->get()));
        // Numbers, booleans and arrays all fail here with the same message, which gives no type
        // name.
        if (!n.is_table()) return fail(n, "wanted string or table");
        // A one-key table names the value: { port = {} } or { port = [] }.
        const auto& table = *n.as_table();
        if (table.empty()) return fail(n, "wanted exactly 1 element, found 0 elements");
        if (table.size() > 1) return fail(n, "wanted exactly 1 element, more than 1 element");
        auto entry = *table.begin();
        const node& inner = entry.second;
        // The name is checked before the inner value, and its error points at the outer table, so
        // { nope = 5 } reports the unknown variant rather than the 5.
        E value = TRY(enum_text<E>(n, entry.first.str()));
        if (inner.is_table()) {
            if (!inner.as_table()->empty()) return fail(inner, "expected empty table");
        } else if (inner.is_array()) {
            if (!inner.as_array()->empty()) return fail(inner, "expected empty array");
        } else {
            return fail(inner, fmt::format("expected table, found {}", describe(inner)));
        }
        return value;
    }

    // A lone value is not accepted here: the node must be an array, and each element may take
    // either form that enumeration allows.
    template <typename E>
    Result<std::vector<E>> enumerations(const node& n) const {
        if (!n.is_array()) return invalid_type(n, "a sequence");
        std::vector<E> out;
        for (const auto& element : *n.as_array()) out.push_back(TRY(enumeration<E>(element)));
        return out;
    }

    // A text checked by one of the command line's parsers; its message is the error.
    template <typename T>
    Result<T> checked(const node& n,
                      std::optional<T> (*parse)(std::string_view, std::string*)) const {
        std::string s = TRY(text(n));
        std::string error;
        auto v = parse(s, &error);
        if (!v) {
            // The message quotes the value: a long one is quoted short, the reason kept whole.
            if (auto at = error.find(s); s.size() > 200 && at != std::string::npos)
                error.replace(at, s.size(), excerpt(s));
            // Whatever the parser reported becomes the message, cut by excerpt with a limit of
            // 1000; fail then appends the position.
            return fail(n, excerpt(error, 1000));
        }
        return std::move(*v);
    }

private:
    // Only spellings listed in the enum's file_spellings count. A text missing from that list
    // never reaches enum_from_text, so the file keeps its own fixed vocabulary.
    template <typename E>
    Result<E> enum_text(const node& at, std::string_view s) const {
        const auto& spellings = enum_spec<E>().file_spellings;
        if (std::find(spellings.begin(), spellings.end(), s) != spellings.end())
            if (auto v = enum_from_text<E>(s)) return *v;
        std::string expected;
        // The expected part reads "`a` or `b`" for two spellings and "one of `a`, `b`, `c`" for
        // any other count. The unknown text is quoted through excerpt.
        if (spellings.size() == 2) {
            expected = fmt::format("`{}` or `{}`", spellings[0], spellings[1]);
        } else {
            expected = "one of ";
            for (size_t i = 0; i < spellings.size(); ++i)
                expected += fmt::format("{}`{}`", i ? ", " : "", spellings[i]);
        }
        return fail(at, fmt::format("unknown variant `{}`, expected {}", excerpt(s), expected));
    }

    // Held by reference, so the document must outlive the Reader, as it does inside
    // deserialize_config.
    const TomlDocument& doc_;
};

// One key of a section: its name and how its value is read into the record.
template <typename S>
struct Key {
    // The key as written in the file. The table form matches it exactly; the array form uses only
    // the key's position in the list.
    std::string_view name;
    std::function<Status(const Reader&, const node&, S&)> read;
    bool defaults_to_empty = false;  // tshark-arg: may be missing from a positional section
};

// Adapts a reader that returns Result<T> into a Key. On success the value lands in the record's
// optional field. On failure the error is returned and the field keeps its earlier state.
template <typename S, typename T, typename F>
Key<S> key(std::string_view name, std::optional<T> S::*field, F read) {
    return {name, [field, read](const Reader& r, const node& n, S& s) -> Status {
                s.*field = TRY(read(r, n));
                return {};
            }};
}

template <typename S>
Key<S> text_key(std::string_view name, std::optional<std::string> S::*field) {
    return key(name, field, [](const Reader& r, const node& n) { return r.text(n); });
}
template <typename S>
Key<S> flag_key(std::string_view name, std::optional<bool> S::*field) {
    return key(name, field, [](const Reader& r, const node& n) { return r.flag(n); });
}
template <typename S>
Key<S> texts_key(std::string_view name, std::optional<std::vector<std::string>> S::*field) {
    return key(name, field, [](const Reader& r, const node& n) { return r.texts(n); });
}
template <typename S, typename U>
Key<S> unsigned_key(std::string_view name, std::optional<U> S::*field, std::string_view expected) {
    return key(name, field, [expected](const Reader& r, const node& n) -> Result<U> {
        // The cast cannot narrow because the bound passed is the largest value of U. The expected
        // text only names the type in messages, such as "u32".
        return static_cast<U>(TRY(r.unsigned_value(n, std::numeric_limits<U>::max(), expected)));
    });
}
template <typename S, typename E>
Key<S> enum_key(std::string_view name, std::optional<E> S::*field) {
    return key(name, field, [](const Reader& r, const node& n) { return r.enumeration<E>(n); });
}
template <typename S>
Key<S> tshark_args_key(std::optional<std::string> S::*field) {
    return text_key("tshark-args", field);
}
// Unlike the other keys, this one fills a plain vector and may be absent from the array form, so a
// short array leaves it empty instead of failing. Written as a table key, it must still be a list
// of strings.
template <typename S>
Key<S> tshark_arg_key(std::vector<std::string> S::*field) {
    return {"tshark-arg",
            [field](const Reader& r, const node& n, S& s) -> Status {
                s.*field = TRY(r.texts(n));
                return {};
            },
            true};
}
template <typename S>
Key<S> paper_size_key(std::optional<std::string> S::*field) {
    return key("paper-size", field,
               [](const Reader& r, const node& n) { return r.checked<std::string>(n, parse_paper_size_arg); });
}
Result<RemarkWidth> deserialize_remark_width(const Reader& r, const node& n) {
    return r.checked<RemarkWidth>(n, parse_remark_width);
}

template <typename S>
Key<S> remark_width_key(std::optional<RemarkWidth> S::*field) {
    return key("remark-width", field, deserialize_remark_width);
}

// Reads one section in one of two shapes. As a table, entries are taken in file order and matched
// to keys by name. Names the program does not know are skipped without error, and the first value
// that fails ends the section. Anything that is neither table nor array fails as "invalid type:
// ..., expected struct Name".
template <typename S>
Result<S> read_section(const Reader& r, const TomlDocument& doc, const node& value, std::string_view type_name,
                       const std::vector<Key<S>>& keys) {
    S out{};
    if (value.is_table()) {
        for (const auto& [k, v] : doc.entries_in_order(*value.as_table())) {
            for (const auto& spec : keys) {
                // Only the first spec with a matching name reads the entry.
                if (spec.name != *k) continue;
                TRY(spec.read(r, *v, out));
                break;
            }
        }
        return out;
    }
    if (value.is_array()) {
        // A section written as an array gives its values in key order.
        const auto& array = *value.as_array();
        // Element i goes to keys[i], and elements past the last key are never read. For
        // DefaultsConfig, ["-n"] sets tshark-args and leaves tshark-arg empty. [] fails with
        // "invalid length 0, expected struct DefaultsConfig with 2 elements".
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i < array.size()) {
                TRY(keys[i].read(r, *array.get(i), out));
            } else if (!keys[i].defaults_to_empty) {
                return r.fail(value, fmt::format("invalid length {}, expected struct {} with {} elements", i,
                                                 type_name, keys.size()));
            }
        }
        return out;
    }
    return r.invalid_type(value, fmt::format("struct {}", type_name));
}

using D = DefaultsConfig;
using G = GenerateConfig;
using F = FieldsConfig;
using P = ProtocolsConfig;
using I = InitConfig;
using A = AnalyzeConfig;
using EP = EndpointsConfig;
using SV = ServeConfig;
using CL = CleanConfig;
using CV = ConvertConfig;

// Each key list is built once, on first use, and kept after that. Its order is also the element
// order of the array form, so moving a key changes how array-form sections are read.
const std::vector<Key<D>>& defaults_keys() {
    static const std::vector<Key<D>> keys{tshark_args_key(&D::tshark_args), tshark_arg_key(&D::tshark_arg)};
    return keys;
}

// Every key goes through a helper except fxt, whose value may take two shapes.
const std::vector<Key<G>>& generate_keys() {
    static const std::vector<Key<G>> keys{
        texts_key("input", &G::input),
        {"fxt",
         [](const Reader& r, const node& n, G& s) -> Status {
             // One template, or the list of templates the project renders one after the other.
             if (!n.is_array()) {
                 // A lone value must be text and fills fxt, while an array fills fxt_views
                 // instead, so one entry sets only one of the two fields.
                 s.fxt = TRY(r.text(n));
                 return {};
             }
             auto list = TRY(r.texts(n));
             // An empty list is refused here with its own message, although texts alone would
             // accept it.
             if (list.empty()) return r.fail(n, "invalid length 0, expected at least one FXT template");
             s.fxt_views = std::move(list);
             return {};
         }},
        enum_key("axis", &G::axis),
        enum_key("axis-order", &G::axis_order),
        text_key("hosts-file", &G::hosts_file),
        flag_key("filter-hosts", &G::filter_hosts),
        text_key("output", &G::output),
        key("format", &G::format, [](const Reader& r, const node& n) { return r.enumerations<OutputFormat>(n); }),
        enum_key("output-mode", &G::output_mode),
        text_key("fonts-dir", &G::fonts_dir),
        flag_key("multilingual-line-height", &G::multilingual_line_height),
        enum_key("timestamp-format", &G::timestamp_format),
        flag_key("monochrome", &G::monochrome),
        paper_size_key(&G::paper_size),
        remark_width_key(&G::remark_width),
        key("session-filter", &G::session_filter,
            [](const Reader& r, const node& n) { return r.checked<std::string>(n, parse_session_filter); }),
        unsigned_key("max-params", &G::max_params, "u32"),
        flag_key("gzip", &G::gzip),
        flag_key("merge-inputs", &G::merge_inputs),
        flag_key("emit-trees", &G::emit_trees),
        flag_key("serve", &G::serve),
        text_key("footer", &G::footer),
        tshark_args_key(&G::tshark_args),
        tshark_arg_key(&G::tshark_arg),
    };
    return keys;
}

// The bound of each unsigned key comes from its field's type; the third argument only names that
// bound in messages.
const std::vector<Key<F>>& fields_keys() {
    static const std::vector<Key<F>> keys{
        flag_key("full-scan", &F::full_scan),
        text_key("input", &F::input),
        text_key("output", &F::output),
        flag_key("compact", &F::compact),
        unsigned_key("max-examples", &F::max_examples, "usize"),
        flag_key("exclude-empty", &F::exclude_empty),
        unsigned_key("max-example-length", &F::max_example_length, "usize"),
        texts_key("protocols", &F::protocols),
        tshark_args_key(&F::tshark_args),
        tshark_arg_key(&F::tshark_arg),
    };
    return keys;
}

const std::vector<Key<P>>& protocols_keys() {
    static const std::vector<Key<P>> keys{
        flag_key("full-scan", &P::full_scan),
        text_key("input", &P::input),
        text_key("output", &P::output),
        flag_key("compact", &P::compact),
        unsigned_key("max-examples", &P::max_examples, "usize"),
        tshark_args_key(&P::tshark_args),
        tshark_arg_key(&P::tshark_arg),
    };
    return keys;
}

const std::vector<Key<I>>& init_keys() {
    static const std::vector<Key<I>> keys{
        text_key("sample", &I::sample),
        flag_key("no-serve", &I::no_serve),
        tshark_args_key(&I::tshark_args),
        tshark_arg_key(&I::tshark_arg),
        text_key("footer", &I::footer),
    };
    return keys;
}

const std::vector<Key<A>>& analyze_keys() {
    static const std::vector<Key<A>> keys{
        text_key("output", &A::output),
        text_key("protocols", &A::protocols),
        flag_key("full-scan", &A::full_scan),
        tshark_args_key(&A::tshark_args),
        tshark_arg_key(&A::tshark_arg),
        flag_key("no-open", &A::no_open),
    };
    return keys;
}

const std::vector<Key<EP>>& endpoints_keys() {
    static const std::vector<Key<EP>> keys{
        text_key("output", &EP::output),
        enum_key("axis", &EP::axis),
        tshark_args_key(&EP::tshark_args),
        tshark_arg_key(&EP::tshark_arg),
    };
    return keys;
}

// port and idle-timeout take their upper bounds from their field types, so a value above the bound
// fails before anything is stored.
const std::vector<Key<SV>>& serve_keys() {
    static const std::vector<Key<SV>> keys{
        text_key("root", &SV::root),
        unsigned_key("port", &SV::port, "u16"),
        text_key("bind", &SV::bind),
        flag_key("no-open", &SV::no_open),
        unsigned_key("idle-timeout", &SV::idle_timeout, "u64"),
    };
    return keys;
}

const std::vector<Key<CL>>& clean_keys() {
    static const std::vector<Key<CL>> keys{
        text_key("output", &CL::output),
        flag_key("dry-run", &CL::dry_run),
        flag_key("force", &CL::force),
    };
    return keys;
}

const std::vector<Key<CV>>& convert_keys() {
    static const std::vector<Key<CV>> keys{
        texts_key("input", &CV::input),
        text_key("output", &CV::output),
        paper_size_key(&CV::paper_size),
        remark_width_key(&CV::remark_width),
        enum_key("axis", &CV::axis),
        enum_key("axis-order", &CV::axis_order),
        text_key("hosts-file", &CV::hosts_file),
        text_key("fonts-dir", &CV::fonts_dir),
        flag_key("multilingual-line-height", &CV::multilingual_line_height),
        flag_key("monochrome", &CV::monochrome),
        text_key("footer", &CV::footer),
        unsigned_key("max-params", &CV::max_params, "u32"),
        flag_key("gzip", &CV::gzip),
        flag_key("frame-numbers", &CV::frame_numbers),
        flag_key("filter-hosts", &CV::filter_hosts),
    };
    return keys;
}

// Unlike the other sections, generate is read through this function, and deserialize_config
// assigns the result to config.generate directly.
Result<GenerateConfig> deserialize_generate_config(const Reader& r, const TomlDocument& doc, const node& value) {
    return read_section<G>(r, doc, value, "GenerateConfig", generate_keys());
}

// Stores the section in the optional field only when the whole section reads without error; on an
// error the field is left untouched.
template <typename S>
Status read_into(std::optional<S>& field, const Reader& r, const TomlDocument& doc, const node& value,
                 std::string_view type_name, const std::vector<Key<S>>& keys) {
    field = TRY(read_section<S>(r, doc, value, type_name, keys));
    return {};
}

// Where a node stands, one step per table key or list entry; its name is spelled out only
// for a message, so the walk stays linear in the size of the file.
struct NodeStep {
    std::string_view key;  // empty for a list entry
    // True when the value under this key is a table or array. place_name then names a first step
    // as a section, "[name]", rather than as a plain key.
    bool container = false;
};

// How a message names a place: "[clean] output", "An entry of [generate] input",
// "[generate] a.b". With `as_key`, the last step is named as a key in full, not as a section.
std::string place_name(const std::vector<NodeStep>& steps, bool as_key = false) {
    // For steps generate, input and a list entry, the name grows from "[generate]" to "[generate]
    // input" to "An entry of [generate] input". A key b under table a of generate gives
    // "[generate] a.b", because the dot form is used once the name no longer ends in "]". The
    // prefix "An entry of " is added at most once, however deeply lists nest.
    std::string name;
    for (size_t s = 0; s < steps.size(); ++s) {
        const NodeStep& step = steps[s];
        if (step.key.empty() && !step.container) {
            if (!name.starts_with("An entry of ")) name = "An entry of " + name;
            continue;
        }
        // Keys of a section follow its name after a space, deeper ones after a dot.
        std::string inner = name.empty()                                    ? std::string(step.key)
                            : name.starts_with('[') && name.back() == ']' ? fmt::format("{} {}", name, step.key)
                                                                            : fmt::format("{}.{}", name, step.key);
        bool last = s + 1 == steps.size();
        // With as_key, a single container step yields "x" instead of "[x]", so a bad top-level key
        // is named as a key.
        name = name.empty() && step.container && !(as_key && last) ? fmt::format("[{}]", step.key) : inner;
    }
    return name;
}

// Any text of the file, in any key or list entry and whether the program knows its key or
// not, that holds a NUL byte ends the read before anything is taken from it.
Status refuse_nul_texts(const TomlDocument& doc, const node& n, std::vector<NodeStep>& steps) {
    // A depth-first walk over every value, with steps holding the path to the current node. Each
    // step is pushed before its value is visited and popped after, so the message names the place
    // of the NUL. Scalars other than strings are passed over.
    if (const auto* s = n.as_string()) {
        if (!path_guard::holds_nul(s->get())) return {};
        return Error(path_guard::nul_message(place_name(steps)) + doc.position_text(n));
    }
    if (const auto* array = n.as_array()) {
        for (const auto& item : *array) {
            steps.push_back({{}, false});
            TRY(refuse_nul_texts(doc, item, steps));
            steps.pop_back();
        }
        return {};
    }
    if (const auto* table = n.as_table()) {
        for (const auto& [k, value] : doc.entries_in_order(*table)) {
            steps.push_back({k->str(), value->is_table() || value->is_array()});
            // The key's own name is tested before its value is walked, and the message carries the
            // position of the value under that key.
            if (path_guard::holds_nul(k->str()))
                return Error(path_guard::nul_message("The key " + path_guard::shown(place_name(steps, true))) +
                             doc.position_text(*value));
            TRY(refuse_nul_texts(doc, *value, steps));
            steps.pop_back();
        }
    }
    return {};
}

}  // namespace

// Parses the text, refuses a NUL anywhere in it, then reads each top-level entry, in file order,
// into its section of Config. Top-level names other than the listed sections are passed over. A
// known name whose value is neither table nor array fails as an invalid type. The first error at
// any stage is returned, and no partial Config is returned.
Result<Config> deserialize_config(std::string_view text) {
    TomlDocument doc = TRY(TomlDocument::parse(text));
    std::vector<NodeStep> steps;
    // The NUL check covers the whole document before any section is read, so a NUL in a later
    // section is reported ahead of a type error in an earlier one.
    TRY(refuse_nul_texts(doc, doc.root(), steps));
    Reader r(doc);
    Config config;
    for (const auto& [k, v] : doc.entries_in_order(doc.root())) {
        const std::string_view name = *k;
        const node& value = *v;
        if (name == "defaults") TRY(read_into(config.defaults, r, doc, value, "DefaultsConfig", defaults_keys()));
        else if (name == "generate") config.generate = TRY(deserialize_generate_config(r, doc, value));
        else if (name == "fields") TRY(read_into(config.fields, r, doc, value, "FieldsConfig", fields_keys()));
        else if (name == "protocols") TRY(read_into(config.protocols, r, doc, value, "ProtocolsConfig", protocols_keys()));
        else if (name == "init") TRY(read_into(config.init, r, doc, value, "InitConfig", init_keys()));
        else if (name == "analyze") TRY(read_into(config.analyze, r, doc, value, "AnalyzeConfig", analyze_keys()));
        else if (name == "endpoints") TRY(read_into(config.endpoints, r, doc, value, "EndpointsConfig", endpoints_keys()));
        else if (name == "serve") TRY(read_into(config.serve, r, doc, value, "ServeConfig", serve_keys()));
        else if (name == "clean") TRY(read_into(config.clean, r, doc, value, "CleanConfig", clean_keys()));
        else if (name == "convert") TRY(read_into(config.convert, r, doc, value, "ConvertConfig", convert_keys()));
    }
    return config;
}

}  // namespace trellisan
