/*
 * Parses FXT XML text into the Fxt model, driving a pull tokenizer. Each element kind has a
 * constant member table, and read_record walks one element by its table: it checks duplicates,
 * runs of repeated children, text split by elements, nil children and required members. It hands
 * each member to a small handler struct that stores the member in the output object and recurses
 * into another read_* method for child elements. DocReader holds the state these nested calls
 * share: the tokenizer, per-depth attribute buffers, namespace prefixes in scope, a scratch buffer
 * for resolved references, and the first error with its byte offset. parse_fxt_str runs the reader
 * and turns that offset into a line and column.
 */
#include "fxt/parse.hpp"

#include "common/utf8.hpp"
#include "fxt/issue_text.hpp"
#include "fxt/xml_pull.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <charconv>
#include <deque>
#include <limits>
#include <new>

namespace trellisan::fxt {

namespace {

using xml::Attribute;
using xml::Event;
using xml::EventKind;

// Only a prefix whose xmlns declaration resolves to exactly this URI makes a `nil` attribute count
// in is_nil; the prefix's own spelling does not matter.
constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// ---------------------------------------------------------------------------
// Member tables. A record's members in declaration order; attribute members are
// named "@" and the attribute name, the text member "$text", the content list "$value".

enum class MemberKind : uint8_t { Attribute, Child, List, Text, Content };

// One entry of a member table; its position in the table is the index the handlers receive and the
// bit read_record sets in its mask of given members.
struct Member {
    std::string_view name;
    MemberKind kind;
    // Checked only after the whole element has been read; the first missing member in table order
    // is the one reported.
    bool required = false;
    bool nillable = false;  // an optional child: absent when marked nil
};

// A member table with the positions of its text and content members, found at compile time; -1
// means the record has none.
struct RecordSpec {
    const Member* members;
    size_t count;
    int text_index = -1;
    int content_index = -1;
};

template <size_t N>
constexpr RecordSpec make_spec(const Member (&m)[N]) {
    // If a table held two Text or two Content members the later one would win; no table here does.
    RecordSpec s{m, N};
    for (size_t i = 0; i < N; ++i) {
        if (m[i].kind == MemberKind::Text) s.text_index = static_cast<int>(i);
        if (m[i].kind == MemberKind::Content) s.content_index = static_cast<int>(i);
    }
    return s;
}

using MK = MemberKind;

// Each table stays within 32 members because read_record tracks given members in a uint32_t mask;
// the largest here, kMessageMembers, has 14.
constexpr Member kFetMembers[] = {
    {"$text", MK::Text}, {"@display", MK::Attribute}, {"@match", MK::Attribute},
    {"@replace", MK::Attribute}, {"@required", MK::Attribute}, {"@skip-inner", MK::Attribute},
};
// The same attributes and text as a plain field template, plus optional name and value children;
// read_param decides afterwards which form the param takes.
constexpr Member kParamMembers[] = {
    {"$text", MK::Text},
    {"@display", MK::Attribute},
    {"@match", MK::Attribute},
    {"@replace", MK::Attribute},
    {"@required", MK::Attribute},
    {"@skip-inner", MK::Attribute},
    {"name", MK::Child, false, true},
    {"value", MK::Child, false, true},
};
// address is required; a port marked nil is treated as absent.
constexpr Member kNodeMembers[] = {
    {"address", MK::Child, true},
    {"port", MK::Child, false, true},
};
// The handlers in read_message dispatch on these names, so renaming an entry here needs the
// matching string there changed as well.
constexpr Member kMessageMembers[] = {
    {"opcode", MK::Child, true},
    {"param", MK::List},
    {"source", MK::Child, true},
    {"destination", MK::Child, true},
    {"remark", MK::Child, false, true},
    {"@style", MK::Attribute},
    {"@filter", MK::Attribute},
    {"@bookmark", MK::Attribute},
    {"@priority", MK::Attribute},
    {"@extends", MK::Attribute},
    {"@session-type", MK::Attribute},
    {"@session-start", MK::Attribute},
    {"@session-stop", MK::Attribute},
    {"@session-result", MK::Attribute},
};
// Like kMessageMembers without source and destination, plus single-stack.
constexpr Member kProtocolMembers[] = {
    {"opcode", MK::Child, true},
    {"param", MK::List},
    {"remark", MK::Child, false, true},
    {"@style", MK::Attribute},
    {"@filter", MK::Attribute},
    {"@bookmark", MK::Attribute},
    {"@single-stack", MK::Attribute},
    {"@priority", MK::Attribute},
    {"@extends", MK::Attribute},
    {"@session-type", MK::Attribute},
    {"@session-start", MK::Attribute},
    {"@session-stop", MK::Attribute},
    {"@session-result", MK::Attribute},
};
// $value makes every child element not named here a template item, read with groups not allowed.
constexpr Member kGroupMembers[] = {
    {"@style", MK::Attribute},         {"@session-type", MK::Attribute},
    {"@bookmark", MK::Attribute},      {"@priority", MK::Attribute},
    {"@session-start", MK::Attribute}, {"@session-stop", MK::Attribute},
    {"@session-result", MK::Attribute}, {"$value", MK::Content},
};
// Unknown child elements of the root are template items, and groups are allowed among them.
// read_root addresses these members by index, so their order matters.
constexpr Member kRootMembers[] = {
    {"@multi-match", MK::Attribute},
    {"@auto-v6", MK::Attribute},
    {"session-filter", MK::Child, false, true},
    {"session-type", MK::List},
    {"message-base", MK::List},
    {"$value", MK::Content},
};
constexpr Member kSessionFilterMembers[] = {{"@outcome-in", MK::Attribute}};
// read_session_type's child handler takes indices 0, 1 and 2 as qualify, key and fallback-key;
// attributes are matched by name.
constexpr Member kSessionTypeMembers[] = {
    {"qualify", MK::List},
    {"key", MK::Child, true},
    {"fallback-key", MK::Child, false, true},
    {"@name", MK::Attribute, true},
    {"@direction-agnostic", MK::Attribute},
    {"@default", MK::Attribute},
    {"@max-duration", MK::Attribute},
    {"@idle-timeout", MK::Attribute},
    {"@auto-start", MK::Attribute},
};
// None of the three groups is required; a missing one keeps a default SessionKeyGroup.
constexpr Member kKeyMembers[] = {
    {"source", MK::Child}, {"destination", MK::Child}, {"protocol", MK::Child},
};
// read_key_group relies on this table having exactly one attribute and one list.
constexpr Member kKeyGroupMembers[] = {{"field", MK::List}, {"@fallback", MK::Attribute}};
// read_session_field takes index 1 as skip and index 2 as skip-inner.
constexpr Member kSessionFieldMembers[] = {
    {"$text", MK::Text, true}, {"@skip", MK::Attribute}, {"@skip-inner", MK::Attribute},
};
constexpr Member kQualifyMembers[] = {
    {"@logic", MK::Attribute}, {"field", MK::List}, {"not-exists", MK::List},
};
// read_qualify_field maps indices 1 to 3 to value, value-min and value-max, and any other
// attribute index, which here can only be 4, to value-regex.
constexpr Member kQualifyFieldMembers[] = {
    {"$text", MK::Text, true},      {"@value", MK::Attribute},       {"@value-min", MK::Attribute},
    {"@value-max", MK::Attribute},  {"@value-regex", MK::Attribute},
};
constexpr Member kNotExistsMembers[] = {{"$text", MK::Text, true}};
// read_message_base treats index 0 as name and any other attribute as style, child index 2 as
// param and any other child as remark.
constexpr Member kMessageBaseMembers[] = {
    {"@name", MK::Attribute, true},
    {"@style", MK::Attribute},
    {"param", MK::List},
    {"remark", MK::Child, false, true},
};

constexpr RecordSpec kFetSpec = make_spec(kFetMembers);
constexpr RecordSpec kParamSpec = make_spec(kParamMembers);
constexpr RecordSpec kNodeSpec = make_spec(kNodeMembers);
constexpr RecordSpec kMessageSpec = make_spec(kMessageMembers);
constexpr RecordSpec kProtocolSpec = make_spec(kProtocolMembers);
constexpr RecordSpec kGroupSpec = make_spec(kGroupMembers);
constexpr RecordSpec kRootSpec = make_spec(kRootMembers);
constexpr RecordSpec kSessionFilterSpec = make_spec(kSessionFilterMembers);
constexpr RecordSpec kSessionTypeSpec = make_spec(kSessionTypeMembers);
constexpr RecordSpec kKeySpec = make_spec(kKeyMembers);
constexpr RecordSpec kKeyGroupSpec = make_spec(kKeyGroupMembers);
constexpr RecordSpec kSessionFieldSpec = make_spec(kSessionFieldMembers);
constexpr RecordSpec kQualifySpec = make_spec(kQualifyMembers);
constexpr RecordSpec kQualifyFieldSpec = make_spec(kQualifyFieldMembers);
constexpr RecordSpec kNotExistsSpec = make_spec(kNotExistsMembers);
constexpr RecordSpec kMessageBaseSpec = make_spec(kMessageBaseMembers);

// The member key of an attribute: its local name, except that `xml:` attributes and
// namespace declarations keep their whole name and so match no member.
std::string_view attribute_key(std::string_view qname) {
    // So `xmlns:xsi` stays whole and matches no member, while `foo:style` reduces to `style` and
    // sets the style member whatever its prefix.
    if (qname == "xmlns" || qname.starts_with("xmlns:") || qname.starts_with("xml:")) return qname;
    return xml::local_name(qname);
}

// Attribute member names carry a leading '@', dropped before comparing with the key; -1 means no
// member, which read_record treats as an attribute to ignore.
int find_attribute_member(const RecordSpec& spec, std::string_view key) {
    for (size_t i = 0; i < spec.count; ++i) {
        const Member& m = spec.members[i];
        if (m.kind == MK::Attribute && m.name.substr(1) == key) return static_cast<int>(i);
    }
    return -1;
}

// Child and List members share one lookup; names starting with '@' or '$' can never equal an
// element's local name.
int find_child_member(const RecordSpec& spec, std::string_view local) {
    for (size_t i = 0; i < spec.count; ++i) {
        const Member& m = spec.members[i];
        if ((m.kind == MK::Child || m.kind == MK::List) && m.name == local) return static_cast<int>(i);
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Scalar values.

std::optional<int32_t> parse_i32(std::string_view s) {
    // XML white space around the number is ignored, so " 42 " reads as 42.
    s = xml::trim_xml_space(s);
    size_t i = 0;
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        i = 1;
    }
    // A lone sign or an empty value is not a number.
    if (i == s.size()) return std::nullopt;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
        // Stopping just above 2^31 keeps v within int64_t for any digit count and still lets
        // "-2147483648" through: its magnitude equals the bound and negates to INT32_MIN, while
        // "2147483648" fails the range check below.
        if (v > int64_t{1} << 31) return std::nullopt;
    }
    if (neg) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
    return static_cast<int32_t>(v);
}

std::optional<uint64_t> parse_u64(std::string_view s) {
    s = xml::trim_xml_space(s);
    // Only '+' is accepted as a sign; '-' fails below as a non-digit.
    size_t i = (!s.empty() && s[0] == '+') ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        uint64_t d = static_cast<uint64_t>(s[i] - '0');
        // Overflow test before the multiply: with v = 1844674407370955161 and d = 6, (UINT64_MAX -
        // 6) / 10 is 1844674407370955160, so the value is rejected; d = 5 passes and gives exactly
        // UINT64_MAX.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Only a is folded to lower case, so b must already be lower case; every caller passes a
// lower-case literal.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// Decimal floating-point syntax: sign, digits with optional point and fraction (at
// least one digit), optional exponent; or inf, infinity, nan in any case.
std::optional<double> parse_f64(std::string_view s) {
    s = xml::trim_xml_space(s);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        // The sign is removed before from_chars, which would reject a leading '+'; it is applied
        // again on return, so "-0" gives negative zero.
        s.remove_prefix(1);
    }
    if (iequals(s, "inf") || iequals(s, "infinity")) {
        return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    // "-nan" also reads as NaN, its sign dropped.
    if (iequals(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
    size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
    }
    // At least one digit on either side of the point: ".5" and "5." pass, "." alone does not.
    if (int_digits + frac_digits == 0) return std::nullopt;
    // Where the mantissa ends, kept for the out-of-range estimate below.
    size_t mantissa_end = i;
    long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool eneg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
        size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Digits stop being added once the exponent reaches 100000, so a long exponent string
            // cannot overflow long; an exponent that large is far outside the double range anyway.
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (i == start) return std::nullopt;
        if (eneg) exponent = -exponent;
    }
    // Trailing characters, such as a unit suffix, make the whole value invalid.
    if (i != s.size()) return std::nullopt;
    double v = 0;
    // The syntax was already checked above, so here from_chars mainly converts and reports range
    // errors.
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Beyond the double range: overflow reads as infinity, underflow as zero.
        std::string_view m = s.substr(0, mantissa_end);
        long magnitude = 0;
        size_t k = 0;
        while (k < m.size() && (m[k] == '0' || m[k] == '.')) ++k;
        size_t point = m.find('.');
        if (point == std::string_view::npos) point = m.size();
        // Position of the first significant digit relative to the point, plus the exponent. For
        // "12e400", k is 0 and the point is at 2, giving 402 and infinity; for "0.0012e-400", k
        // stops at 4, the point is at 1, giving 1 - 4 - 400 = -403 and zero.
        magnitude = static_cast<long>(point) - static_cast<long>(k) + exponent;
        v = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return neg ? -v : v;
}

// Controls, format characters (bidi overrides, zero-width marks), separators other
// than the plain space, private-use, surrogate and unassigned code points: a quoted
// value must not reorder or hide text on the terminal it is printed to.
bool is_unprintable(char32_t cp) {
    // The decision comes from ICU's general category of the code point.
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR: return true;
        // Of the space separators only U+0020 prints plainly; the others, such as the no-break
        // space, are escaped.
        case U_SPACE_SEPARATOR: return cp != U' ';
        default: return false;
    }
}

}  // namespace

std::string describe_string_value(std::string_view value) {
    std::string out = "string \"";
    size_t i = 0;
    while (i < value.size()) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\0': out += "\\0"; ++i; continue;
            default: break;
        }
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t start = i;
        // decode advances i past the sequence it read, so the bytes consumed are value[start, i).
        char32_t cp = utf8::decode(value, i);
        if (is_unprintable(cp)) {
            // The doubled braces are fmt's escape for literal braces; the code point prints in
            // lower-case hexadecimal without padding.
            out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
        } else {
            // Printable characters, and bytes that are not UTF-8, stay as they are.
            out.append(value.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

namespace {

// ---------------------------------------------------------------------------
// The reader: one pull tokenizer and the member-table engine over it.

std::string template_kind_list(bool allow_group) {
    std::string list = "one of ";
    // Relies on TemplateKind counting up from zero with TemplateGroup last, so dropping the last
    // entry leaves just the eleven message kinds.
    size_t n = allow_group ? kTemplateKindCount : kTemplateKindCount - 1;
    for (size_t i = 0; i < n; ++i) {
        if (i) list += ", ";
        list += '`';
        list += kind_name(static_cast<TemplateKind>(i));
        list += '`';
    }
    return list;
}

// Error text for an element name that is not a template kind, listing only the kinds valid at that
// place.
std::string unknown_variant(std::string_view name, bool allow_group) {
    return fmt::format("unknown variant `{}`, expected {}", name, template_kind_list(allow_group));
}

// Text where only template elements may stand.
std::string unexpected_text(bool allow_group) {
    return fmt::format("unexpected text where a template element belongs, expected {}", template_kind_list(allow_group));
}

// Default members for the per-record handler structs: attributes, children and content accepted
// and ignored, text dropped. read_record is a template over the concrete handler type, so a member
// declared in a derived struct hides these by name without any virtual call.
struct Handler {
    bool attr(int, const Attribute&) { return true; }
    bool child(int, const Event&) { return true; }
    bool content(const Event&) { return true; }
    bool content_text() { return true; }
    void text(std::string&&) {}
};

// Reads one document: the state below is shared by every nested read_record call as the read_*
// methods recurse into child elements.
class DocReader {
public:
    explicit DocReader(std::string_view text) : xr_(text) {}

    // Reads through the end of the root element; on false, error and error_offset hold the
    // failure.
    bool read_document(Fxt& out);

    // fail records the tokenizer's current position; xml_fail and ref_fail record the offset their
    // error carries.
    std::string error;
    size_t error_offset = 0;

private:
    template <typename H>
    bool read_record(const Event& tag, const RecordSpec& spec, H& h);

    bool read_fet(const Event& tag, FieldExtractionTemplate& out);
    bool read_param(const Event& tag, TemplateParam& out);
    bool read_node(const Event& tag, NetworkNode& out);
    bool read_message(const Event& tag, Message& out);
    bool read_protocol(const Event& tag, ProtocolMessage& out);
    bool read_group(const Event& tag, TemplateGroup& out);
    bool read_item(const Event& tag, bool allow_group, std::vector<TemplateItem>& out);
    bool read_session_filter(const Event& tag, SessionFilter& out);
    bool read_session_type(const Event& tag, SessionType& out);
    bool read_key(const Event& tag, SessionKey& out);
    bool read_key_group(const Event& tag, SessionKeyGroup& out);
    bool read_session_field(const Event& tag, SessionField& out);
    bool read_qualify(const Event& tag, Qualify& out);
    bool read_qualify_field(const Event& tag, QualifyField& out);
    bool read_not_exists(const Event& tag, NotExists& out);
    bool read_message_base(const Event& tag, MessageBase& out);
    bool read_root(const Event& tag, Fxt& out);

    // Scalars of one attribute.
    bool resolved(const Attribute& a, std::string_view& out);
    bool text_value(const Attribute& a, std::string& out);
    bool opt_text_value(const Attribute& a, std::optional<std::string>& out);
    bool bool_value(const Attribute& a, bool& out);
    bool opt_bool_value(const Attribute& a, std::optional<bool>& out);
    bool i32_value(const Attribute& a, int32_t& out);
    // Numbers of session types are taken from the text as written.
    bool raw_u64_value(const Attribute& a, uint64_t& out, std::string_view expected);
    bool raw_f64_value(const Attribute& a, std::optional<double>& out);
    // Always returns false after recording the message, so callers can return its result directly.
    bool invalid_type(std::string_view value, std::string_view expected);
    // Attributes of the common field path element (display .. skip-inner).
    bool fet_attr(std::string_view name, const Attribute& a, FieldExtractionTemplate& t);
    bool message_attr(std::string_view name, const Attribute& a, MessageFields& m);

    bool skip_subtree();
    bool is_nil(const std::vector<Attribute>& attrs, bool& nil);
    // Grows the pool on demand; a record at depth d reads its own attributes into buffer d and
    // peeks at a nillable child's attributes in buffer d + 1.
    std::vector<Attribute>& attr_buffer(size_t depth) {
        if (attr_pool_.size() <= depth) attr_pool_.resize(depth + 1);
        return attr_pool_[depth];
    }

    // Each of these three failure helpers returns false so the result can be passed straight up
    // the call chain; reading stops at the first failure.
    bool fail(std::string message) {
        error = std::move(message);
        error_offset = xr_.position();
        return false;
    }
    bool xml_fail() {
        error = xr_.error().message;
        error_offset = xr_.error().offset;
        return false;
    }
    bool ref_fail(const xml::ReadError& e) {
        error = e.message;
        error_offset = e.offset;
        return false;
    }

    xml::PullReader xr_;
    std::deque<std::vector<Attribute>> attr_pool_;  // per depth; references stay valid
    // Prefixes declared on the elements being read, and whether each names the XML
    // Schema instance namespace.
    std::vector<std::pair<std::string_view, bool>> ns_;
    // Target of every reference resolution; a view that resolved returns into it is valid only
    // until the next resolution.
    std::string scratch_;
    // Nesting depth of read_record calls, which picks the attribute buffer.
    size_t record_depth_ = 0;
};

bool DocReader::resolved(const Attribute& a, std::string_view& out) {
    // Values without '&' are returned as views into the document, without a copy.
    if (a.raw.find('&') == std::string_view::npos) {
        out = a.raw;
        return true;
    }
    xml::ReadError e;
    // The value's offset in the document lets a bad reference be reported at its own position; the
    // expanded result lives in scratch_ and must be used or copied before the next resolution.
    size_t base = static_cast<size_t>(a.raw.data() - xr_.text().data());
    if (!xml::resolve_references(a.raw, base, scratch_, e)) return ref_fail(e);
    out = scratch_;
    return true;
}

bool DocReader::text_value(const Attribute& a, std::string& out) {
    std::string_view v;
    if (!resolved(a, v)) return false;
    out.assign(v);
    return true;
}

// A present attribute always yields a value, even an empty one.
bool DocReader::opt_text_value(const Attribute& a, std::optional<std::string>& out) {
    std::string_view v;
    if (!resolved(a, v)) return false;
    out.emplace(v);
    return true;
}

bool DocReader::invalid_type(std::string_view value, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", describe_string_value(value), expected));
}

// Accepts true, 1, false and 0 after trimming XML white space; the error quotes the untrimmed
// value.
bool DocReader::bool_value(const Attribute& a, bool& out) {
    std::string_view v;
    if (!resolved(a, v)) return false;
    std::string_view t = xml::trim_xml_space(v);
    if (t == "true" || t == "1") {
        out = true;
    } else if (t == "false" || t == "0") {
        out = false;
    } else {
        return invalid_type(v, kExpectedBool);
    }
    return true;
}

// Leaves out untouched on failure.
bool DocReader::opt_bool_value(const Attribute& a, std::optional<bool>& out) {
    bool b = false;
    if (!bool_value(a, b)) return false;
    out = b;
    return true;
}

bool DocReader::i32_value(const Attribute& a, int32_t& out) {
    std::string_view v;
    if (!resolved(a, v)) return false;
    auto n = parse_i32(v);
    if (!n) return invalid_type(v, kExpectedI32);
    out = *n;
    return true;
}

// Parses the attribute text as it appears in the source, without resolving references, so a value
// written with a reference fails as not a number.
bool DocReader::raw_u64_value(const Attribute& a, uint64_t& out, std::string_view expected) {
    auto n = parse_u64(a.raw);
    if (!n) return invalid_type(a.raw, expected);
    out = *n;
    return true;
}

// Like raw_u64_value: references are not expanded, white space is trimmed by parse_f64, and inf
// and nan are accepted.
bool DocReader::raw_f64_value(const Attribute& a, std::optional<double>& out) {
    auto n = parse_f64(a.raw);
    if (!n) return invalid_type(a.raw, kExpectedF64);
    out = *n;
    return true;
}

// Called right after a start tag has been read; discards events until the reader's depth falls one
// below its value on entry, consuming the element's content and its end tag.
bool DocReader::skip_subtree() {
    size_t depth = xr_.depth() - 1;
    Event ev;
    while (xr_.depth() > depth) {
        if (!xr_.next(ev)) return xml_fail();
    }
    return true;
}

// Whether an element carries xsi:nil with the value true or 1. Its own namespace
// declarations are pushed onto ns_; the caller pops them when the element ends.
bool DocReader::is_nil(const std::vector<Attribute>& attrs, bool& nil) {
    // Two passes: all of the element's xmlns: declarations go onto ns_ first, so a nil attribute
    // is recognised even when its prefix is declared after it on the same element.
    nil = false;
    for (const auto& a : attrs) {
        if (a.qname.starts_with("xmlns:")) {
            std::string_view uri;
            if (!resolved(a, uri)) return false;
            ns_.emplace_back(a.qname.substr(6), uri == kXsiNamespace);
        }
    }
    for (const auto& a : attrs) {
        size_t colon = a.qname.find(':');
        // Any prefixed attribute whose local name is nil is a candidate; an unprefixed `nil` never
        // counts.
        if (colon == std::string_view::npos || a.qname.substr(colon + 1) != "nil") continue;
        std::string_view prefix = a.qname.substr(0, colon);
        bool xsi = false;
        // Innermost declaration first, so a nested redeclaration of a prefix shadows an outer one.
        for (auto it = ns_.rbegin(); it != ns_.rend(); ++it) {
            if (it->first == prefix) {
                xsi = it->second;
                break;
            }
        }
        if (!xsi) continue;
        std::string_view v;
        if (!resolved(a, v)) return false;
        // The value is compared untrimmed and case-sensitively; any other value leaves nil as it
        // was.
        if (v == "true" || v == "1") nil = true;
    }
    return true;
}

// Reads one record from the element whose start tag is `tag`, through its end tag,
// by the member table `spec`; `h` receives the members.
template <typename H>
bool DocReader::read_record(const Event& tag, const RecordSpec& spec, H& h) {
    // Post-increment: this record uses depth as its buffer index, and nested records use the ones
    // above it.
    size_t depth = record_depth_++;
    size_t ns_mark = ns_.size();
    // Undoes the depth increment and drops this element's namespace declarations on every exit,
    // including error returns and exceptions, so later siblings see the parent's scope.
    struct Restore {
        DocReader& r;
        size_t depth, ns_mark;
        ~Restore() {
            r.record_depth_ = depth;
            r.ns_.resize(ns_mark);
        }
    } restore{*this, depth, ns_mark};

    std::vector<Attribute>& attrs = attr_buffer(depth);
    if (!xr_.attributes(tag, attrs)) return xml_fail();
    bool self_nil = false;
    // A record marked nil still has its attributes read; the flag only makes each of its nillable
    // children count as nil.
    if (!is_nil(attrs, self_nil)) return false;

    // Bit i is set once member i has been seen; it drives duplicate detection, the list-run checks
    // and the required check at the end.
    uint32_t given = 0;
    auto bit = [](int i) { return uint32_t{1} << i; };
    for (const auto& a : attrs) {
        int idx = find_attribute_member(spec, attribute_key(a.qname));
        // Attributes with no member, including namespace declarations and xsi:nil, are ignored.
        if (idx < 0) continue;
        // Two attributes with the same local name, such as a:style and b:style, count as
        // duplicates.
        if (given & bit(idx)) return fail(fmt::format("duplicate attribute `{}`", spec.members[idx].name.substr(1)));
        given |= bit(idx);
        if (!h.attr(idx, a)) return false;
    }

    int open_run = -1;  // the list member (or content list) whose run is open
    bool text_open = false;  // a stretch of text is being gathered
    std::string text;
    Event ev;
    while (true) {
        if (!xr_.next(ev)) return xml_fail();
        if (ev.kind == EventKind::EndTag) break;
        if (ev.kind == EventKind::Eof) return xml_fail();  // the tokenizer reports unclosed tags
        if (ev.kind == EventKind::Text || ev.kind == EventKind::CData) {
            // Character data is trimmed of XML white space and skipped when blank; CDATA is kept
            // exactly, so even an empty CDATA section counts as text.
            std::string_view piece = ev.kind == EventKind::Text ? xml::trim_xml_space(ev.body) : ev.body;
            if (ev.kind == EventKind::Text && piece.empty()) continue;
            // In a record with a content list the handler decides what stray text means; both such
            // handlers here fail.
            if (spec.content_index >= 0) return h.content_text();
            // Non-blank text ends any open list run, so text between two <param> elements splits
            // them, and the second one then fails.
            open_run = -1;
            // Records without a text member ignore text.
            if (spec.text_index < 0) continue;
            if (!text_open) {
                // Text resumed after a child element: in <opcode>a<x/>b</opcode>, b finds the bit
                // already set and fails.
                if (given & bit(spec.text_index))
                    return fail(fmt::format("the text of <{}> is split by an element; write it in one piece",
                                            xml::local_name(tag.name)));
                given |= bit(spec.text_index);
                text_open = true;
            }
            // References in character data are expanded; CDATA is taken literally.
            if (ev.kind == EventKind::Text && piece.find('&') != std::string_view::npos) {
                xml::ReadError e;
                size_t base = static_cast<size_t>(piece.data() - xr_.text().data());
                if (!xml::resolve_references(piece, base, scratch_, e)) return ref_fail(e);
                text += scratch_;
            } else {
                text += piece;
            }
            continue;
        }
        // A child element.
        text_open = false;
        // Children are matched by local name, so any namespace prefix is ignored.
        std::string_view local = xml::local_name(ev.name);
        int idx = find_child_member(spec, local);
        if (idx < 0) {
            // An unknown child of a record without content is skipped with its whole subtree, and
            // it still ends an open list run, so <param/><foo/><param/> fails as a split run.
            if (spec.content_index < 0) {
                open_run = -1;
                if (!skip_subtree()) return false;
                continue;
            }
            // Unknown children of root and group are template items and must form one unbroken
            // run, so a <session-type> between two templates fails.
            if (open_run != spec.content_index) {
                if (given & bit(spec.content_index))
                    return fail(fmt::format("the templates of <{}> must stand together, without other elements "
                                            "between them",
                                            xml::local_name(tag.name)));
                given |= bit(spec.content_index);
                open_run = spec.content_index;
            }
            if (!h.content(ev)) return false;
            continue;
        }
        const Member& m = spec.members[idx];
        if (m.kind == MK::List) {
            // The first element of a list starts its run; a later one after any other element or
            // non-blank text finds the bit set and fails.
            if (open_run != idx) {
                if (given & bit(idx))
                    return fail(fmt::format("the <{}> elements of <{}> must stand together, without other elements "
                                            "between them",
                                            m.name, xml::local_name(tag.name)));
                given |= bit(idx);
                open_run = idx;
            }
        } else {
            // A single child closes any open list run and may appear only once.
            open_run = -1;
            if (given & bit(idx))
                return fail(fmt::format("duplicate element <{}> in <{}>", m.name, xml::local_name(tag.name)));
            given |= bit(idx);
            if (m.nillable) {
                // A nil parent makes every nillable child count as nil without its attributes
                // being looked at.
                bool nil = self_nil;
                if (!nil) {
                    // The child's attributes are read here only to test xsi:nil; its namespace
                    // declarations are popped at once because the child's own read_record reads
                    // its attributes again and pushes them itself.
                    size_t mark = ns_.size();
                    std::vector<Attribute>& child_attrs = attr_buffer(depth + 1);
                    if (!xr_.attributes(ev, child_attrs)) return xml_fail();
                    bool ok = is_nil(child_attrs, nil);
                    ns_.resize(mark);
                    if (!ok) return false;
                }
                // A nil child still counts as given, so a second one is a duplicate, but nothing
                // is stored and its subtree is skipped.
                if (nil) {
                    if (!skip_subtree()) return false;
                    continue;
                }
            }
        }
        // The handler must consume the child through its end tag before this loop reads on.
        if (!h.child(idx, ev)) return false;
    }

    // Text reaches the handler only if some was seen, so an element without text keeps the
    // target's default.
    if (spec.text_index >= 0 && (given & bit(spec.text_index))) h.text(std::move(text));
    // Required members are checked after the end tag in table order, so a missing member is
    // reported at the tokenizer's position there.
    for (size_t i = 0; i < spec.count; ++i) {
        if (spec.members[i].required && !(given & bit(static_cast<int>(i)))) {
            const Member& m = spec.members[i];
            std::string_view elem = xml::local_name(tag.name);
            if (m.kind == MK::Text) return fail(fmt::format("missing text in <{}>", elem));
            if (m.kind == MK::Attribute)
                return fail(fmt::format("missing attribute `{}` in <{}>", m.name.substr(1), elem));
            return fail(fmt::format("missing field `{}`", m.name));
        }
    }
    return true;
}

// Shared by field templates and params; name is the member's table name with its '@', and names it
// does not know are accepted without effect.
bool DocReader::fet_attr(std::string_view name, const Attribute& a, FieldExtractionTemplate& t) {
    if (name == "@display") {
        std::string_view v;
        if (!resolved(a, v)) return false;
        // Exact, case-sensitive comparison without trimming: " brief" is an unknown variant.
        if (v == "brief") {
            t.display = DisplayMode::Brief;
        } else if (v == "detailed") {
            t.display = DisplayMode::Detailed;
        } else {
            return fail(fmt::format("unknown variant `{}`, expected `brief` or `detailed`", visible_value(v)));
        }
        return true;
    }
    if (name == "@match") return opt_text_value(a, t.match);
    if (name == "@replace") return opt_text_value(a, t.replace);
    if (name == "@required") return bool_value(a, t.required);
    if (name == "@skip-inner") {
        std::string_view v;
        if (!resolved(a, v)) return false;
        // Unlike session-field skips, references here are resolved first; parse_u64 then trims
        // white space.
        auto n = parse_u64(v);
        if (!n) return invalid_type(v, kExpectedUsize);
        t.skip_inner = *n;
        return true;
    }
    return true;
}

bool DocReader::read_fet(const Event& tag, FieldExtractionTemplate& out) {
    struct H : Handler {
        DocReader& r;
        FieldExtractionTemplate& o;
        H(DocReader& r, FieldExtractionTemplate& o) : r(r), o(o) {}
        // Index i is into kFetMembers, whose attribute names fet_attr matches.
        bool attr(int i, const Attribute& a) { return r.fet_attr(kFetMembers[i].name, a, o); }
        void text(std::string&& t) { o.text = std::move(t); }
    } h{*this, out};
    return read_record(tag, kFetSpec, h);
}

// The param's own attributes and text are gathered alongside any name and value children. Only
// when both children are present and not nil does it become Named, and its own text and attributes
// are dropped; otherwise it is a Field from its own text and attributes, and a lone name or value
// child is discarded.
bool DocReader::read_param(const Event& tag, TemplateParam& out) {
    struct H : Handler {
        DocReader& r;
        FieldExtractionTemplate own;
        std::optional<FieldExtractionTemplate> name, value;
        explicit H(DocReader& r) : r(r) {}
        bool attr(int i, const Attribute& a) { return r.fet_attr(kParamMembers[i].name, a, own); }
        bool child(int i, const Event& ev) {
            // Index 6 is name and 7 is value; a nil child never gets here.
            auto& slot = kParamMembers[i].name == "name" ? name : value;
            return r.read_fet(ev, slot.emplace());
        }
        void text(std::string&& t) { own.text = std::move(t); }
    } h{*this};
    if (!read_record(tag, kParamSpec, h)) return false;
    if (h.name && h.value) {
        out.value = TemplateParam::Named{std::move(*h.name), std::move(*h.value)};
    } else {
        out.value = TemplateParam::Field{std::move(h.own)};
    }
    return true;
}

bool DocReader::read_node(const Event& tag, NetworkNode& out) {
    struct H : Handler {
        DocReader& r;
        NetworkNode& o;
        H(DocReader& r, NetworkNode& o) : r(r), o(o) {}
        bool child(int i, const Event& ev) {
            // Index 0 is address; the only other child member is port.
            return i == 0 ? r.read_fet(ev, o.address) : r.read_fet(ev, o.port.emplace());
        }
    } h{*this, out};
    return read_record(tag, kNodeSpec, h);
}

bool DocReader::message_attr(std::string_view name, const Attribute& a, MessageFields& m) {
    if (name == "@style") return opt_text_value(a, m.style);
    if (name == "@filter") return opt_bool_value(a, m.filter);
    if (name == "@bookmark") return opt_bool_value(a, m.bookmark);
    if (name == "@priority") return i32_value(a, m.priority);
    if (name == "@extends") return opt_text_value(a, m.extends);
    if (name == "@session-type") return opt_text_value(a, m.session_type);
    if (name == "@session-start") return opt_bool_value(a, m.session_start);
    if (name == "@session-stop") return opt_bool_value(a, m.session_stop);
    if (name == "@session-result") return opt_text_value(a, m.session_result);
    return true;
}

bool DocReader::read_message(const Event& tag, Message& out) {
    struct H : Handler {
        DocReader& r;
        Message& o;
        H(DocReader& r, Message& o) : r(r), o(o) {}
        bool attr(int i, const Attribute& a) { return r.message_attr(kMessageMembers[i].name, a, o); }
        bool child(int i, const Event& ev) {
            std::string_view n = kMessageMembers[i].name;
            if (n == "opcode") return r.read_fet(ev, o.opcode);
            if (n == "param") return r.read_param(ev, o.param.emplace_back());
            if (n == "source") return r.read_node(ev, o.source);
            if (n == "destination") return r.read_node(ev, o.destination);
            // remark is the one child member left once the other names are ruled out.
            return r.read_fet(ev, o.remark.emplace());
        }
    } h{*this, out};
    return read_record(tag, kMessageSpec, h);
}

bool DocReader::read_protocol(const Event& tag, ProtocolMessage& out) {
    struct H : Handler {
        DocReader& r;
        ProtocolMessage& o;
        H(DocReader& r, ProtocolMessage& o) : r(r), o(o) {}
        bool attr(int i, const Attribute& a) {
            std::string_view n = kProtocolMembers[i].name;
            // single-stack is the only attribute of a protocol message beyond those message_attr
            // handles.
            if (n == "@single-stack") return r.bool_value(a, o.single_stack);
            return r.message_attr(n, a, o);
        }
        bool child(int i, const Event& ev) {
            std::string_view n = kProtocolMembers[i].name;
            if (n == "opcode") return r.read_fet(ev, o.opcode);
            if (n == "param") return r.read_param(ev, o.param.emplace_back());
            return r.read_fet(ev, o.remark.emplace());
        }
    } h{*this, out};
    return read_record(tag, kProtocolSpec, h);
}

// Picks the record reader from the element's local name; allow_group is false inside a group, so a
// nested template-group is reported as an unknown variant. A failed item is not appended.
bool DocReader::read_item(const Event& tag, bool allow_group, std::vector<TemplateItem>& out) {
    std::string_view local = xml::local_name(tag.name);
    auto kind = kind_from_name(local, allow_group);
    if (!kind) return fail(unknown_variant(local, allow_group));
    if (*kind == TemplateKind::Message) {
        Message m;
        if (!read_message(tag, m)) return false;
        // make_message places the Message in its boxed payload.
        out.push_back(TemplateItem::make_message(std::move(m)));
    } else if (*kind == TemplateKind::TemplateGroup) {
        TemplateGroup g;
        if (!read_group(tag, g)) return false;
        out.push_back(TemplateItem::make_group(std::move(g)));
    } else {
        ProtocolMessage m;
        if (!read_protocol(tag, m)) return false;
        out.push_back(TemplateItem::make_protocol(*kind, std::move(m)));
    }
    return true;
}

bool DocReader::read_group(const Event& tag, TemplateGroup& out) {
    struct H : Handler {
        DocReader& r;
        TemplateGroup& o;
        H(DocReader& r, TemplateGroup& o) : r(r), o(o) {}
        bool attr(int i, const Attribute& a) {
            std::string_view n = kGroupMembers[i].name;
            if (n == "@style") return r.opt_text_value(a, o.style);
            if (n == "@session-type") return r.opt_text_value(a, o.session_type);
            if (n == "@bookmark") return r.opt_bool_value(a, o.bookmark);
            // A group's priority is stored only when given, unlike Message's default of 0.
            if (n == "@priority") {
                int32_t p = 0;
                if (!r.i32_value(a, p)) return false;
                o.priority = p;
                return true;
            }
            if (n == "@session-start") return r.opt_bool_value(a, o.session_start);
            if (n == "@session-stop") return r.opt_bool_value(a, o.session_stop);
            // The only attribute name left is session-result.
            return r.opt_text_value(a, o.session_result);
        }
        bool content(const Event& ev) { return r.read_item(ev, false, o.templates); }
        // Any non-blank text in a group fails, listing the kinds allowed inside a group.
        bool content_text() { return r.fail(unexpected_text(false)); }
    } h{*this, out};
    return read_record(tag, kGroupSpec, h);
}

bool DocReader::read_session_filter(const Event& tag, SessionFilter& out) {
    struct H : Handler {
        DocReader& r;
        SessionFilter& o;
        H(DocReader& r, SessionFilter& o) : r(r), o(o) {}
        // The table's only member is outcome-in.
        bool attr(int, const Attribute& a) { return r.opt_text_value(a, o.outcome_in); }
    } h{*this, out};
    return read_record(tag, kSessionFilterSpec, h);
}

bool DocReader::read_session_field(const Event& tag, SessionField& out) {
    struct H : Handler {
        DocReader& r;
        SessionField& o;
        H(DocReader& r, SessionField& o) : r(r), o(o) {}
        bool attr(int i, const Attribute& a) {
            // Index 1 is skip; the only other attribute, index 2, is skip-inner, whose error names
            // a different expected type.
            if (i == 1) return r.raw_u64_value(a, o.skip, kExpectedU64);
            uint64_t v = 0;
            if (!r.raw_u64_value(a, v, kExpectedUsize)) return false;
            o.skip_inner = v;
            return true;
        }
        void text(std::string&& t) { o.text = std::move(t); }
    } h{*this, out};
    return read_record(tag, kSessionFieldSpec, h);
}

bool DocReader::read_key_group(const Event& tag, SessionKeyGroup& out) {
    struct H : Handler {
        DocReader& r;
        SessionKeyGroup& o;
        H(DocReader& r, SessionKeyGroup& o) : r(r), o(o) {}
        bool attr(int, const Attribute& a) { return r.bool_value(a, o.fallback); }
        bool child(int, const Event& ev) { return r.read_session_field(ev, o.field.emplace_back()); }
    } h{*this, out};
    return read_record(tag, kKeyGroupSpec, h);
}

bool DocReader::read_key(const Event& tag, SessionKey& out) {
    struct H : Handler {
        DocReader& r;
        SessionKey& o;
        H(DocReader& r, SessionKey& o) : r(r), o(o) {}
        bool child(int i, const Event& ev) {
            // Indices follow kKeyMembers: source, destination, protocol.
            return r.read_key_group(ev, i == 0 ? o.source : i == 1 ? o.destination : o.protocol);
        }
    } h{*this, out};
    return read_record(tag, kKeySpec, h);
}

bool DocReader::read_qualify_field(const Event& tag, QualifyField& out) {
    struct H : Handler {
        DocReader& r;
        QualifyField& o;
        H(DocReader& r, QualifyField& o) : r(r), o(o) {}
        bool attr(int i, const Attribute& a) {
            switch (i) {
                case 1: return r.opt_text_value(a, o.value);
                case 2: return r.opt_text_value(a, o.value_min);
                case 3: return r.opt_text_value(a, o.value_max);
                default: return r.opt_text_value(a, o.value_regex);
            }
        }
        void text(std::string&& t) { o.text = std::move(t); }
    } h{*this, out};
    return read_record(tag, kQualifyFieldSpec, h);
}

bool DocReader::read_not_exists(const Event& tag, NotExists& out) {
    struct H : Handler {
        NotExists& o;
        explicit H(NotExists& o) : o(o) {}
        void text(std::string&& t) { o.text = std::move(t); }
    } h{out};
    return read_record(tag, kNotExistsSpec, h);
}

bool DocReader::read_qualify(const Event& tag, Qualify& out) {
    struct H : Handler {
        DocReader& r;
        Qualify& o;
        H(DocReader& r, Qualify& o) : r(r), o(o) {}
        bool attr(int, const Attribute& a) {
            std::string_view v;
            if (!r.resolved(a, v)) return false;
            // Exact match, so a value such as "AND" fails.
            if (v == "and") {
                o.logic = QualifyLogic::And;
            } else if (v == "or") {
                o.logic = QualifyLogic::Or;
            } else {
                return r.fail(fmt::format("unknown variant `{}`, expected `and` or `or`", visible_value(v)));
            }
            return true;
        }
        bool child(int i, const Event& ev) {
            if (i == 1) return r.read_qualify_field(ev, o.field.emplace_back());
            return r.read_not_exists(ev, o.not_exists.emplace_back());
        }
    } h{*this, out};
    return read_record(tag, kQualifySpec, h);
}

bool DocReader::read_session_type(const Event& tag, SessionType& out) {
    struct H : Handler {
        DocReader& r;
        SessionType& o;
        H(DocReader& r, SessionType& o) : r(r), o(o) {}
        bool attr(int i, const Attribute& a) {
            std::string_view n = kSessionTypeMembers[i].name;
            if (n == "@name") return r.text_value(a, o.name);
            if (n == "@direction-agnostic") return r.bool_value(a, o.direction_agnostic);
            if (n == "@default") return r.bool_value(a, o.default_);
            // Durations are parsed from the raw text: white space is trimmed, references are not
            // expanded, and inf and nan are accepted.
            if (n == "@max-duration") return r.raw_f64_value(a, o.max_duration);
            if (n == "@idle-timeout") return r.raw_f64_value(a, o.idle_timeout);
            // Only auto-start is left once the other names are ruled out.
            return r.bool_value(a, o.auto_start);
        }
        bool child(int i, const Event& ev) {
            if (i == 0) return r.read_qualify(ev, o.qualify.emplace_back());
            if (i == 1) return r.read_key(ev, o.key);
            return r.read_key(ev, o.fallback_key.emplace());
        }
    } h{*this, out};
    return read_record(tag, kSessionTypeSpec, h);
}

bool DocReader::read_message_base(const Event& tag, MessageBase& out) {
    struct H : Handler {
        DocReader& r;
        MessageBase& o;
        H(DocReader& r, MessageBase& o) : r(r), o(o) {}
        bool attr(int i, const Attribute& a) {
            return i == 0 ? r.text_value(a, o.name) : r.opt_text_value(a, o.style);
        }
        bool child(int i, const Event& ev) {
            if (i == 2) return r.read_param(ev, o.param.emplace_back());
            return r.read_fet(ev, o.remark.emplace());
        }
    } h{*this, out};
    return read_record(tag, kMessageBaseSpec, h);
}

bool DocReader::read_root(const Event& tag, Fxt& out) {
    struct H : Handler {
        DocReader& r;
        Fxt& o;
        H(DocReader& r, Fxt& o) : r(r), o(o) {}
        // Index 0 is multi-match; the only other attribute is auto-v6.
        bool attr(int i, const Attribute& a) { return r.bool_value(a, i == 0 ? o.multi_match : o.auto_v6); }
        bool child(int i, const Event& ev) {
            if (i == 2) return r.read_session_filter(ev, o.session_filter.emplace());
            if (i == 3) return r.read_session_type(ev, o.session_types.emplace_back());
            return r.read_message_base(ev, o.message_bases.emplace_back());
        }
        // Top-level templates may include groups.
        bool content(const Event& ev) { return r.read_item(ev, true, o.templates); }
        bool content_text() { return r.fail(unexpected_text(true)); }
    } h{*this, out};
    return read_record(tag, kRootSpec, h);
}

// Blank text before the root is skipped; the first start tag is read as the root whatever its
// name, since nothing checks it.
bool DocReader::read_document(Fxt& out) {
    Event ev;
    while (true) {
        if (!xr_.next(ev)) return xml_fail();
        switch (ev.kind) {
            case EventKind::Eof:
                // Input with no element at all, or only blank text.
                return fail("unexpected end of input");
            case EventKind::Text:
            case EventKind::CData: {
                std::string_view piece = ev.kind == EventKind::Text ? xml::trim_xml_space(ev.body) : ev.body;
                if (ev.kind == EventKind::Text && piece.empty()) continue;
                std::string_view value = piece;
                if (ev.kind == EventKind::Text && piece.find('&') != std::string_view::npos) {
                    xml::ReadError e;
                    size_t base = static_cast<size_t>(piece.data() - xr_.text().data());
                    if (!xml::resolve_references(piece, base, scratch_, e)) return ref_fail(e);
                    value = scratch_;
                }
                // Non-blank text before the root is quoted in the error with its references
                // expanded.
                return fail(fmt::format("invalid type: {}, expected struct Fxt", describe_string_value(value)));
            }
            case EventKind::StartTag:
                // Whatever follows the root element is never looked at.
                return read_root(ev, out);
            case EventKind::EndTag:
                // An end tag before any start tag reports the tokenizer's own error.
                return xml_fail();
        }
    }
}

}  // namespace

// A located error covers the one character at its line and column; other forms point at the whole
// file.
SourceSpan FxtParseError::span() const {
    if (form != Form::Located) return SourceSpan::whole_file();
    return {line, column, line, column + 1};
}

std::string FxtParseError::to_string() const {
    // Only located errors carry a position in the text.
    if (form == Form::Located) return fmt::format("{} at line {}, column {}", message, line, column);
    return message;
}

// On any error the partly filled Fxt is discarded. A failure at offset 0, whether a first-byte
// error or one that never set an offset, is reported without a position.
FxtParseResult parse_fxt_str(std::string_view text) {
    try {
        DocReader reader(text);
        Fxt fxt;
        if (reader.read_document(fxt)) return fxt;
        FxtParseError err;
        err.message = std::move(reader.error);
        // Clamped so that an offset past the end still counts within the text.
        size_t offset = std::min(reader.error_offset, text.size());
        if (offset == 0) {
            err.form = FxtParseError::Form::Unlocated;
            return err;
        }
        err.form = FxtParseError::Form::Located;
        std::string_view before = text.substr(0, offset);
        size_t lines = 0;
        for (char c : before) lines += c == '\n';
        size_t last_lf = before.rfind('\n');
        size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
        err.line = static_cast<uint32_t>(1 + lines);
        err.column = static_cast<uint32_t>(1 + offset - line_start);
        return err;
    } catch (const std::bad_alloc&) {
        FxtParseError err;
        err.form = FxtParseError::Form::Buffer;
        err.message = "memory allocation failed";
        return err;
    }
}

}  // namespace trellisan::fxt
