/*
 * Validates the raw document text strictly before it is loaded into the model. `read_strict_tree`
 * either refuses the text with an optional byte offset or builds a node tree. `Checker` then walks
 * the root's element children in document order, checking element names, attribute whitelists,
 * attribute values and child structure, and stops at the first problem. Session-type and
 * message-base references are collected during the walk and resolved only after it, so forward
 * references are allowed. Each problem is reported as a message plus a line and column span
 * computed from node byte offsets.
 */
#include "fxt/strict_check.hpp"

#include "common/utf8.hpp"
#include "fxt/issue_text.hpp"
#include "fxt/pattern.hpp"
#include "fxt/strict_tree.hpp"
#include "fxt/xml_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <span>
#include <unordered_set>
#include <vector>

namespace trellisan::fxt {

namespace {

using strict::Node;
using strict::Tree;
using Problem = std::optional<StrictProblem>;
using Names = std::span<const std::string_view>;

// Evaluates `expr` once and returns its problem if there is one. The do/while(0) wrapper makes the
// macro behave as a single statement after an unbraced `if`.
#define RETURN_IF_PROBLEM(expr)            \
    do {                                   \
        if (auto p_ = (expr)) return p_;   \
    } while (0)

// One table of attribute names; each element kind's whitelist is a run of it.
constexpr std::array<std::string_view, 48> kAttributeTable = {
    // message-base
    "name", "style",
    // session-type
    "name", "direction-agnostic", "default", "max-duration", "idle-timeout", "auto-start",
    // field inside qualify
    "value", "value-min", "value-max", "value-regex",
    // field inside a key group
    "skip", "skip-inner",
    // field path elements
    "display", "match", "replace", "required", "skip-inner",
    // session-filter
    "outcome-in",
    // template-group
    "style", "session-type", "bookmark", "priority", "session-start", "session-stop", "session-result",
    // qualify
    "logic",
    // key groups
    "fallback",
    // message
    "style", "filter", "bookmark", "priority", "extends", "session-type", "session-start", "session-stop",
    "session-result",
    // protocol messages
    "style", "filter", "bookmark", "priority", "extends", "single-stack", "session-type", "session-start",
    "session-stop", "session-result"};

// The offsets below must match the runs in `kAttributeTable`. For example, session-type starts at
// 2 and has 6 names, ending before the qualify-field run at 8. Inserting a name into the table
// means shifting every later offset.
constexpr Names attrs_run(size_t first, size_t count) { return Names(kAttributeTable).subspan(first, count); }
constexpr Names kMessageBaseAttrs = attrs_run(0, 2);
constexpr Names kSessionTypeAttrs = attrs_run(2, 6);
constexpr Names kQualifyFieldAttrs = attrs_run(8, 4);
constexpr Names kKeyFieldAttrs = attrs_run(12, 2);
constexpr Names kFieldPathAttrs = attrs_run(14, 5);
constexpr Names kSessionFilterAttrs = attrs_run(19, 1);
constexpr Names kGroupAttrs = attrs_run(20, 7);
constexpr Names kQualifyAttrs = attrs_run(27, 1);
constexpr Names kKeyGroupAttrs = attrs_run(28, 1);
constexpr Names kMessageAttrs = attrs_run(29, 9);
constexpr Names kProtocolMessageAttrs = attrs_run(38, 10);
constexpr Names kNoAttrs{};

// Lists every element kind the root accepts, in a fixed order that `kGroupChildren` depends on.
constexpr std::array<std::string_view, 15> kRootChildren = {
    "session-filter", "session-type",  "message-base",  "template-group", "message",
    "wifi-message",   "mac-message",   "ip-message",    "udp-message",    "tcp-message",
    "sctp-message",   "ipv6-message",  "udpv6-message", "tcpv6-message",  "sctpv6-message"};
// Index 4 onward covers only `message` and the protocol message kinds. Groups therefore cannot
// hold session types, bases, filters or other groups.
constexpr Names kGroupChildren = Names(kRootChildren).subspan(4);

// Both bounds are inclusive.
constexpr int32_t kPriorityMin = -10000;
constexpr int32_t kPriorityMax = 10000;

bool contains(Names names, std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); }

std::string_view trim(std::string_view s) { return utf8::trim(s); }

// These are the outcome categories accepted both before "::" in session-result and in each word of
// outcome-in.
bool is_outcome(std::string_view s) {
    return s == "success" || s == "failure" || s == "incomplete" || s == "late" || s == "timeout";
}

// An empty string is false, so a bare sign such as "+" or "-" is rejected by the callers.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An optional "+" and decimal digits that fit in 64 bits unsigned.
bool is_non_negative_integer(std::string_view s) {
    // The digit check rules out "-" and spaces before `from_chars` runs. `from_chars` then rejects
    // values above 2^64-1, such as "18446744073709551616". Leading zeros are accepted.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (!all_digits(s)) return false;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

// A decimal floating-point number above 0; infinity spelt out counts, NaN does not.
bool is_positive_number(std::string_view s) {
    bool negative = false;
    if (s.starts_with('+') || s.starts_with('-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Infinity is matched case-insensitively after the sign is stripped, so "+INF" passes and
    // "-inf" does not.
    std::string lower = utf8::ascii_lower(s);
    if (lower == "inf" || lower == "infinity") return !negative;
    if (lower == "nan") return false;
    // The hand scan requires at least one mantissa digit, so "5." and ".5" are accepted and "." is
    // not. An exponent marker must be followed by digits.
    size_t i = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == exp_start) return false;
    }
    // Trailing characters after the number, including spaces, reject it.
    if (i != s.size()) return false;
    double v = 0;
    // The sign is already stripped, so `v` holds the magnitude.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Out of range means overflow to infinity or underflow to zero.
    if (ec == std::errc::result_out_of_range) {
        // An exponent with no minus sign after the "e" means overflow, which counts as positive
        // infinity. For example, "1e999" passes and "1e-999" fails.
        bool huge = s.find_first_of("eE") != std::string_view::npos &&
                    s.substr(s.find_first_of("eE") + 1).find('-') == std::string_view::npos;
        return huge && !negative;
    }
    if (ec != std::errc()) return false;
    if (negative) v = -v;
    // Zero in any spelling, such as "0", "-0" or "0.0e5", is not positive.
    return v > 0;
}

// Words of a text separated by white space or commas (runs count as one separator).
std::vector<std::string_view> outcome_words(std::string_view text) {
    // Empty or all-separator text yields no words. For example, "success,, failure  late" yields
    // three words.
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        bool sep = false;
        size_t next = i;
        // `decode` advances `next` past one code point, so multi-byte white space is skipped as a
        // single separator.
        char32_t cp = utf8::decode(text, next);
        sep = cp == ',' || utf8::is_white_space(cp);
        if (sep) {
            i = next;
            continue;
        }
        while (i < text.size()) {
            size_t n = i;
            char32_t c = utf8::decode(text, n);
            if (c == ',' || utf8::is_white_space(c)) break;
            i = n;
        }
        words.push_back(text.substr(start, i - start));
    }
    return words;
}

std::string qualify_logic_message(std::string_view value) {
    return fmt::format(
        "<qualify> @logic must be \"and\" or \"or\", got \"{}\"\n"
        "Examples:\n"
        "  <qualify logic=\"or\">  <!-- match ANY condition -->\n"
        "  <qualify logic=\"and\"> <!-- match ALL conditions (default) -->",
        visible_value(value));
}

// Appended only when a <qualify> element turns up inside a protocol message.
constexpr std::string_view kQualifyHint =
    "\n\n"
    "Hint: <qualify> filters belong inside <session-type>, not inside protocol messages.\n"
    "Example:\n"
    "  <session-type name=\"myproto\">\n"
    "    <qualify logic=\"or\">\n"
    "      <field value=\"5060\">tcp.srcport</field>\n"
    "      <field value=\"5060\">tcp.dstport</field>\n"
    "    </qualify>\n"
    "    <key>...</key>\n"
    "  </session-type>";

constexpr std::string_view kEmptyQualify =
    "<qualify> must contain at least one <field> or <not-exists>\n"
    "Example:\n"
    "  <qualify logic=\"or\">\n"
    "    <field value=\"5060\">tcp.srcport</field>\n"
    "    <field value=\"5060\">tcp.dstport</field>\n"
    "  </qualify>";

constexpr std::string_view kEmptyNotExists =
    "<not-exists> field name must not be empty\n"
    "Example: <not-exists>sip.Status-Line</not-exists>  <!-- matches when field is absent -->";

constexpr std::string_view kNoConstraint =
    "<qualify> <field> must have a value constraint (value, value-min/value-max, or value-regex)\n"
    "Examples:\n"
    "  <field value=\"5060\">tcp.dstport</field>\n"
    "  <field value-min=\"1024\" value-max=\"65535\">tcp.srcport</field>\n"
    "  <field value-regex=\"^INVITE\">sip.Method</field>";

constexpr std::string_view kMinMax =
    "<qualify> <field> @value-min and @value-max must both be present or both be absent\n"
    "Example: <field value-min=\"1024\" value-max=\"65535\">tcp.srcport</field>";

constexpr std::string_view kOneConstraint =
    "<qualify> <field> must have exactly one constraint type (value, value-min/value-max, or value-regex)\n"
    "Choose one:\n"
    "  <field value=\"5060\">tcp.dstport</field>\n"
    "  <field value-min=\"1024\" value-max=\"65535\">tcp.srcport</field>\n"
    "  <field value-regex=\"^INVITE\">sip.Method</field>";

constexpr std::string_view kQualifyFieldName =
    "<qualify> <field> name must not be empty\n"
    "The field name goes between the tags: <field value=\"5060\">tcp.dstport</field>";

// Carries a template-group's session attributes down to its children so their session rules can
// use them. The group's session-start is not carried.
struct GroupContext {
    std::optional<std::string_view> session_type;
    bool stop = false;
    bool result = false;
};

// An unresolved name together with the index of the node that used it, kept so the error can point
// back at that node.
struct Reference {
    std::string name;
    uint32_t element;
};

// Holds the state of one validation pass. The name sets, the default counter and the reference
// lists accumulate during `run`, so a `Checker` serves a single run.
class Checker {
public:
    Checker(std::string_view text, const Tree& tree) : text_(text), tree_(tree) {}

    Problem run();

private:
    const Node& node(uint32_t i) const { return tree_.at(i); }
    // Pointer arithmetic that is valid only for nodes stored in `tree_.nodes`.
    uint32_t index_of(const Node& n) const { return static_cast<uint32_t>(&n - tree_.nodes.data()); }

    // Converts the node's byte offsets in `text_` into a line and column span.
    Problem at(const Node& n, std::string message) const {
        return span_from_offsets(text_, n.start, n.end, std::move(message));
    }

    // Skips text and comment children and stops at the first problem that `f` returns.
    template <typename F>
    Problem each_element(const Node& n, F&& f) const {
        for (uint32_t ci : n.children) {
            const Node& c = node(ci);
            if (!c.is_element()) continue;
            RETURN_IF_PROBLEM(f(c));
        }
        return std::nullopt;
    }

    Problem check_attributes(const Node& n, Names allowed) const;
    Problem check_xsd_bool(const Node& n, std::string_view attr, std::string_view value) const;
    Problem check_element_name(const Node& n, Names allowed, std::string_view context) const;
    Problem check_priority(const Node& n, std::string_view value) const;
    Problem check_session_result(const Node& n, std::string_view value) const;
    // An absent attribute is fine; only present values are checked.
    Problem check_bool_attr(const Node& n, std::string_view attr) const {
        const auto* a = n.attribute(attr);
        return a ? check_xsd_bool(n, attr, a->value) : std::nullopt;
    }

    // Template elements.
    Problem check_field_path_attrs(const Node& n) const;
    Problem check_param_children(const Node& n) const;
    Problem check_network_node(const Node& n) const;
    Problem check_message(const Node& n, const GroupContext* group, bool default_present) const;
    Problem check_protocol_message(const Node& n, const GroupContext* group, bool default_present) const;
    Problem check_template_attr_values(const Node& n) const;
    Problem check_session_rules(const Node& n, const GroupContext* group, bool default_present) const;
    Problem check_template_group(const Node& n, bool default_present);

    // Session and base elements.
    Problem check_session_type(const Node& n) const;
    Problem check_session_key(const Node& n) const;
    Problem check_key_group(const Node& n) const;
    Problem check_qualify(const Node& n) const;
    Problem check_qualify_field(const Node& n) const;
    Problem check_message_base(const Node& n, std::string& name) const;
    Problem check_session_filter(const Node& n) const;

    // The text of the first child node when it is text; empty otherwise.
    std::string_view element_text(const Node& n) const {
        if (n.children.empty()) return {};
        const Node& first = node(n.children.front());
        return first.kind == Node::Kind::Text ? std::string_view(first.text) : std::string_view{};
    }

    std::string_view text_;
    const Tree& tree_;
    // These name sets are filled in document order and consulted after the walk to resolve
    // references and find duplicates.
    std::unordered_set<std::string> session_type_names_;
    std::unordered_set<std::string> message_base_names_;
    // Counts session types marked default-true that have been seen so far. Checks made during the
    // walk see only the earlier ones.
    size_t default_count_ = 0;
    std::vector<Reference> session_type_refs_;
    std::vector<Reference> message_base_refs_;
};

// Compares local names only and reports the first attribute that is not allowed.
Problem Checker::check_attributes(const Node& n, Names allowed) const {
    for (const auto& a : n.attributes) {
        if (!contains(allowed, a.local)) return at(n, fmt::format("unexpected attribute \"{}\" on <{}>", a.local, n.local));
    }
    return std::nullopt;
}

// Only the four exact lexical forms pass; no trimming is done, so " true" is rejected.
Problem Checker::check_xsd_bool(const Node& n, std::string_view attr, std::string_view value) const {
    if (value == "true" || value == "false" || value == "1" || value == "0") return std::nullopt;
    return at(n, fmt::format("@{} must be xsd:boolean (\"true\" | \"false\" | \"1\" | \"0\"), got \"{}\"", attr,
                             visible_value(value)));
}

Problem Checker::check_element_name(const Node& n, Names allowed, std::string_view context) const {
    if (contains(allowed, n.local)) return std::nullopt;
    return at(n, fmt::format("{}: <{}>", context, visible_excerpt(n.local)));
}

// The shape is checked first: an optional sign, then digits only, so "+-5" fails. Values outside
// int32 make `from_chars` report out-of-range and get the "must be an integer" message. In-range
// integers beyond ±10000, such as "20000", get the out-of-range message instead.
Problem Checker::check_priority(const Node& n, std::string_view value) const {
    std::string_view digits = value;
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    int32_t v = 0;
    bool ok = all_digits(digits);
    if (ok) {
        // from_chars takes a minus sign but not a plus sign.
        std::string_view s = value.starts_with('+') ? value.substr(1) : value;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        ok = ec == std::errc() && p == s.data() + s.size();
    }
    if (!ok)
        return at(n, fmt::format("@priority must be an integer in [{}, {}], got \"{}\"", kPriorityMin, kPriorityMax,
                                 visible_value(value)));
    if (v < kPriorityMin || v > kPriorityMax)
        return at(n, fmt::format("@priority={} is out of range [{}, {}]", v, kPriorityMin, kPriorityMax));
    return std::nullopt;
}

// The category is everything before the first "::", or the whole value when there is none.
// "failure::auth-timeout" passes, "failure::" has an empty reason, "failure::Bad" has a disallowed
// uppercase letter, and "failure:x" is an invalid category.
Problem Checker::check_session_result(const Node& n, std::string_view value) const {
    size_t sep = value.find("::");
    std::string_view category = value.substr(0, sep);
    if (!is_outcome(category))
        return at(n, fmt::format("invalid session-result category \"{}\" (must be one of: success, failure, "
                                 "incomplete, late, timeout)",
                                 visible_value(category)));
    if (sep == std::string_view::npos) return std::nullopt;
    std::string_view reason = value.substr(sep + 2);
    if (reason.empty())
        return at(n, fmt::format("session-result \"{}\" has an empty reason after \"::\"; use \"{}::<reason>\" or "
                                 "drop the \"::\"",
                                 visible_value(value), visible_value(category)));
    bool allowed = std::all_of(reason.begin(), reason.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!allowed)
        return at(n, fmt::format("session-result reason \"{}\" contains disallowed characters; allowed: lowercase "
                                 "ASCII letters, digits, '-', '_' (the reason becomes a subdirectory name)",
                                 visible_value(reason)));
    return std::nullopt;
}

// ---- Templates ---------------------------------------------------------------------

Problem Checker::check_field_path_attrs(const Node& n) const {
    // The whitelist is checked before the values, so an unknown attribute is reported ahead of a
    // bad @display.
    RETURN_IF_PROBLEM(check_attributes(n, kFieldPathAttrs));
    if (const auto* d = n.attribute("display"); d && d->value != "brief" && d->value != "detailed")
        return at(n, fmt::format("@display must be \"brief\" or \"detailed\" (got \"{}\")", visible_value(d->value)));
    // @match alone is allowed; only @replace without @match is rejected.
    if (n.attribute("replace") && !n.attribute("match"))
        return at(n, "@replace requires @match (a replacement pattern has nothing to operate on without a regex)");
    return std::nullopt;
}

// A <param> takes one of two forms. It is either text only, naming a field path and carrying
// field-path attributes, or exactly one <name> and one <value> child element in either order, with
// no attributes on the <param> itself.
Problem Checker::check_param_children(const Node& n) const {
    std::vector<const Node*> elements;
    for (uint32_t ci : n.children)
        if (node(ci).is_element()) elements.push_back(&node(ci));

    if (elements.empty()) {
        RETURN_IF_PROBLEM(check_field_path_attrs(n));
        std::string joined;
        for (uint32_t ci : n.children) {
            const Node& c = node(ci);
            if (c.kind == Node::Kind::Text || c.kind == Node::Kind::Comment) joined += c.text;
        }
        // A <param> whose content is only white space is rejected.
        if (trim(joined).empty())
            return at(n, "<param> is empty (no field name and no <name>/<value> children); either delete it or fill "
                         "in a Wireshark field path");
        return std::nullopt;
    }

    RETURN_IF_PROBLEM(check_attributes(n, kNoAttrs));
    // A count other than two is reported before the kinds of the children are looked at.
    if (elements.size() != 2)
        return at(n, fmt::format("<param> with child elements must have exactly <name> and <value> children (got {} "
                                 "children)",
                                 elements.size()));
    const Node& first = *elements[0];
    const Node& second = *elements[1];
    auto unexpected = [&](const Node& c) {
        return at(c, fmt::format("unexpected element <{}> in <param>; expected <name> or <value>", c.local));
    };
    // The first child's name and attributes are checked before the second child is inspected. So
    // `<value/><value/>` reports "duplicate <value>", and `<name/><foo/>` reports the unexpected
    // <foo>.
    if (first.local != "name" && first.local != "value") return unexpected(first);
    RETURN_IF_PROBLEM(check_field_path_attrs(first));
    if (second.local == first.local) return at(second, fmt::format("duplicate <{}> in <param>", second.local));
    if (second.local != "name" && second.local != "value") return unexpected(second);
    return check_field_path_attrs(second);
}

// Checks <source> and <destination> inside a <message>: <address> is required once and <port> is
// optional but allowed only once.
Problem Checker::check_network_node(const Node& n) const {
    RETURN_IF_PROBLEM(check_attributes(n, kNoAttrs));
    bool address = false, port = false;
    RETURN_IF_PROBLEM(each_element(n, [&](const Node& c) -> Problem {
        if (c.local == "address") {
            if (address) return at(c, "duplicate <address>");
            address = true;
            return check_field_path_attrs(c);
        }
        if (c.local == "port") {
            if (port) return at(c, "duplicate <port>");
            port = true;
            return check_field_path_attrs(c);
        }
        return at(c, fmt::format("unexpected <{}> in <{}>", c.local, n.local));
    }));
    if (!address) return at(n, fmt::format("<{}> missing required <address>", n.local));
    return std::nullopt;
}

// These checks run in a fixed order and the first bad value is reported. Session-type is not
// checked here; it is resolved after the walk.
Problem Checker::check_template_attr_values(const Node& n) const {
    RETURN_IF_PROBLEM(check_bool_attr(n, "filter"));
    RETURN_IF_PROBLEM(check_bool_attr(n, "bookmark"));
    if (const auto* p = n.attribute("priority")) RETURN_IF_PROBLEM(check_priority(n, p->value));
    RETURN_IF_PROBLEM(check_bool_attr(n, "session-start"));
    RETURN_IF_PROBLEM(check_bool_attr(n, "session-stop"));
    if (const auto* r = n.attribute("session-result")) RETURN_IF_PROBLEM(check_session_result(n, r->value));
    return std::nullopt;
}

// A "1" counts as true, like "true". @session-start is not inherited from the group, but
// @session-stop and @session-result are.
Problem Checker::check_session_rules(const Node& n, const GroupContext* group, bool default_present) const {
    const auto* start_attr = n.attribute("session-start");
    const auto* stop_attr = n.attribute("session-stop");
    bool start = start_attr && is_true_attr(start_attr->value);
    bool stop = stop_attr && is_true_attr(stop_attr->value);
    bool result = n.attribute("session-result") != nullptr;
    bool group_stop = group && group->stop;
    bool group_result = group && group->result;
    if (start && stop) return at(n, "session-start and session-stop cannot both be true");
    // For example, a group with session-stop="true" lets a child set session-result="failure"
    // without its own stop.
    if ((result || group_result) && !stop && !group_stop)
        return at(n, "session-result is set but session-stop=\"true\" is not (neither on this element nor on a parent "
                     "template-group); session-result is only applied when the template closes a session, so this "
                     "attribute would be silently ignored at runtime");
    // Only the element's own session attributes require a session-type. The type can come from the
    // element, from the group, or from any default type declared earlier in the document.
    if (start || stop || result) {
        const auto* own = n.attribute("session-type");
        bool named = (own && !trim(own->value).empty()) ||
                     (group && group->session_type && !trim(*group->session_type).empty()) || default_present;
        if (!named)
            return at(n, "session metadata present but @session-type is missing or empty (not on element or parent "
                         "template-group)");
    }
    return std::nullopt;
}

// <opcode>, <source> and <destination> are each required exactly once, while <param> and <remark>
// may repeat. Child structure is checked first, then attribute values, then session rules.
Problem Checker::check_message(const Node& n, const GroupContext* group, bool default_present) const {
    RETURN_IF_PROBLEM(check_attributes(n, kMessageAttrs));
    bool opcode = false, source = false, destination = false;
    RETURN_IF_PROBLEM(each_element(n, [&](const Node& c) -> Problem {
        if (c.local == "opcode") {
            if (opcode) return at(c, "duplicate <opcode>");
            opcode = true;
            return check_field_path_attrs(c);
        }
        if (c.local == "source" || c.local == "destination") {
            bool& seen = c.local == "source" ? source : destination;
            if (seen) return at(c, fmt::format("duplicate <{}>", c.local));
            seen = true;
            return check_network_node(c);
        }
        if (c.local == "param") return check_param_children(c);
        if (c.local == "remark") return check_field_path_attrs(c);
        return at(c, fmt::format("unexpected <{}> in <message>", c.local));
    }));
    if (!opcode) return at(n, "<message> is missing required <opcode>");
    if (!source) return at(n, "<message> is missing required <source>");
    if (!destination) return at(n, "<message> is missing required <destination>");
    RETURN_IF_PROBLEM(check_template_attr_values(n));
    return check_session_rules(n, group, default_present);
}

// Only <opcode> is required, and <source>, <destination> and <qualify> are not accepted.
// @single-stack is the only attribute extra to the shared set.
Problem Checker::check_protocol_message(const Node& n, const GroupContext* group, bool default_present) const {
    RETURN_IF_PROBLEM(check_attributes(n, kProtocolMessageAttrs));
    RETURN_IF_PROBLEM(check_bool_attr(n, "single-stack"));
    bool opcode = false;
    RETURN_IF_PROBLEM(each_element(n, [&](const Node& c) -> Problem {
        if (c.local == "opcode") {
            if (opcode) return at(c, "duplicate <opcode>");
            opcode = true;
            return check_field_path_attrs(c);
        }
        if (c.local == "remark") return check_field_path_attrs(c);
        if (c.local == "param") return check_param_children(c);
        std::string_view hint = c.local == "qualify" ? kQualifyHint : std::string_view{};
        return at(c, fmt::format("unexpected <{}> in protocol message{}", c.local, hint));
    }));
    if (!opcode) return at(n, "protocol message missing <opcode>");
    RETURN_IF_PROBLEM(check_template_attr_values(n));
    return check_session_rules(n, group, default_present);
}

// This check is not const: it records the group's own session-type reference and those of its
// children.
Problem Checker::check_template_group(const Node& n, bool default_present) {
    RETURN_IF_PROBLEM(check_attributes(n, kGroupAttrs));
    RETURN_IF_PROBLEM(check_bool_attr(n, "bookmark"));
    if (const auto* p = n.attribute("priority")) RETURN_IF_PROBLEM(check_priority(n, p->value));
    RETURN_IF_PROBLEM(check_bool_attr(n, "session-start"));
    RETURN_IF_PROBLEM(check_bool_attr(n, "session-stop"));
    if (const auto* r = n.attribute("session-result")) RETURN_IF_PROBLEM(check_session_result(n, r->value));

    const auto* type = n.attribute("session-type");
    if (type) session_type_refs_.push_back({type->value, index_of(n)});

    const auto* start_attr = n.attribute("session-start");
    const auto* stop_attr = n.attribute("session-stop");
    GroupContext ctx;
    bool start = start_attr && is_true_attr(start_attr->value);
    ctx.stop = stop_attr && is_true_attr(stop_attr->value);
    ctx.result = n.attribute("session-result") != nullptr;
    if (type) ctx.session_type = type->value;
    // The conflict is checked only on the group's own attributes; a child can still set the
    // opposite flag itself.
    if (start && ctx.stop) return at(n, "session-start and session-stop cannot both be true on template-group");
    // The type counts as empty after trimming, so session-type="  " with no earlier default is
    // rejected.
    if ((start || ctx.stop || ctx.result) && (!type || trim(type->value).empty()) && !default_present)
        return at(n, "session metadata present on template-group but @session-type is missing or empty");

    bool any = false;
    RETURN_IF_PROBLEM(each_element(n, [&](const Node& c) -> Problem {
        any = true;
        // The allowed names exclude <template-group>, so groups cannot nest.
        RETURN_IF_PROBLEM(check_element_name(c, kGroupChildren, "invalid child under <template-group>"));
        if (c.local == "message") {
            RETURN_IF_PROBLEM(check_message(c, &ctx, default_present));
        } else {
            RETURN_IF_PROBLEM(check_protocol_message(c, &ctx, default_present));
        }
        // A child's reference is recorded only after the child passes its checks.
        if (const auto* t = c.attribute("session-type")) session_type_refs_.push_back({t->value, index_of(c)});
        return std::nullopt;
    }));
    // Counts element children only; a group holding only text or comments is rejected.
    if (!any) return at(n, "<template-group> must contain at least one message element");
    return std::nullopt;
}

// ---- Session types, bases, session filter -------------------------------------------

Problem Checker::check_session_type(const Node& n) const {
    // @name presence is checked after the whitelist, and `run` relies on it being present once
    // this check passes.
    RETURN_IF_PROBLEM(check_attributes(n, kSessionTypeAttrs));
    const auto* name = n.attribute("name");
    if (!name) return at(n, "<session-type> missing required @name");
    if (trim(name->value).empty()) return at(n, "<session-type> @name must not be empty");
    RETURN_IF_PROBLEM(check_bool_attr(n, "direction-agnostic"));
    RETURN_IF_PROBLEM(check_bool_attr(n, "default"));
    // Both durations are in seconds and go through `is_positive_number`, so "inf" is accepted and
    // "0" is not.
    if (const auto* a = n.attribute("max-duration"); a && !is_positive_number(a->value))
        return at(n, "@max-duration must be a positive number (seconds)");
    if (const auto* a = n.attribute("idle-timeout"); a && !is_positive_number(a->value))
        return at(n, "@idle-timeout must be a positive number (seconds)");
    // <key> is required once, <fallback-key> is optional but allowed once, and <qualify> may
    // repeat.
    bool key = false, fallback = false;
    RETURN_IF_PROBLEM(each_element(n, [&](const Node& c) -> Problem {
        if (c.local == "key" || c.local == "fallback-key") {
            bool& seen = c.local == "key" ? key : fallback;
            if (seen) return at(c, fmt::format("duplicate <{}>", c.local));
            seen = true;
            return check_session_key(c);
        }
        if (c.local == "qualify") return check_qualify(c);
        return at(c, fmt::format("unexpected <{}> in <session-type>", c.local));
    }));
    if (!key) return at(n, "<session-type> missing required <key>");
    return std::nullopt;
}

// This check serves both <key> and <fallback-key>, which is why messages use `n.local`.
Problem Checker::check_session_key(const Node& n) const {
    RETURN_IF_PROBLEM(check_attributes(n, kNoAttrs));
    const Node* protocol = nullptr;
    const Node* source = nullptr;
    const Node* destination = nullptr;
    RETURN_IF_PROBLEM(each_element(n, [&](const Node& c) -> Problem {
        const Node** slot = c.local == "protocol"      ? &protocol
                            : c.local == "source"      ? &source
                            : c.local == "destination" ? &destination
                                                       : nullptr;
        if (!slot) return at(c, fmt::format("unexpected <{}> in <{}>", c.local, n.local));
        if (*slot) return at(c, fmt::format("duplicate <{}>", c.local));
        *slot = &c;
        return check_key_group(c);
    }));
    // <source> and <destination> must come together; either one alone is an error.
    if ((source == nullptr) != (destination == nullptr))
        return at(n, fmt::format("<{}>: <source> and <destination> must both be present or both be absent", n.local));
    if (source && destination) {
        auto count_fields = [&](const Node& g) {
            size_t k = 0;
            for (uint32_t ci : g.children)
                if (node(ci).is_element() && node(ci).local == "field") ++k;
            return k;
        };
        size_t s = count_fields(*source), d = count_fields(*destination);
        // For example, two source fields against one destination field is rejected.
        if (s != d)
            return at(n, fmt::format("<{}>: <source> and <destination> must have the same number of <field> elements "
                                     "(source={}, destination={})",
                                     n.local, s, d));
    }
    // By this point source and destination are either both present or both absent, so checking
    // `source` alone is enough.
    if (!protocol && !source)
        return at(n, fmt::format("<{}> must contain at least one of <protocol> or <source>/<destination>", n.local));
    return std::nullopt;
}

// Each field's @skip and @skip-inner must be non-negative integers and its name text must be
// non-empty. The group as a whole must hold 1 to 10 fields.
Problem Checker::check_key_group(const Node& n) const {
    RETURN_IF_PROBLEM(check_attributes(n, kKeyGroupAttrs));
    RETURN_IF_PROBLEM(check_bool_attr(n, "fallback"));
    size_t count = 0;
    RETURN_IF_PROBLEM(each_element(n, [&](const Node& c) -> Problem {
        if (c.local != "field") return at(c, "only <field> allowed in key group");
        ++count;
        RETURN_IF_PROBLEM(check_attributes(c, kKeyFieldAttrs));
        if (const auto* a = c.attribute("skip"); a && !is_non_negative_integer(a->value))
            return at(c, fmt::format("@skip must be non-negative integer, got \"{}\"", visible_value(a->value)));
        if (const auto* a = c.attribute("skip-inner"); a && !is_non_negative_integer(a->value))
            return at(c, fmt::format("@skip-inner must be non-negative integer, got \"{}\"", visible_value(a->value)));
        if (trim(element_text(c)).empty()) return at(c, "<field> must not be empty");
        return std::nullopt;
    }));
    // Elements other than <field> have already failed inside the loop, so `count` is the number of
    // elements.
    if (count < 1 || count > 10) return at(n, fmt::format("<{}> must have 1\u201310 <field> elements (found {})", n.local, count));
    return std::nullopt;
}

// A missing @logic is accepted; when present it must be exactly "and" or "or".
Problem Checker::check_qualify(const Node& n) const {
    RETURN_IF_PROBLEM(check_attributes(n, kQualifyAttrs));
    if (const auto* l = n.attribute("logic"); l && l->value != "and" && l->value != "or")
        return at(n, qualify_logic_message(l->value));
    size_t count = 0;
    RETURN_IF_PROBLEM(each_element(n, [&](const Node& c) -> Problem {
        // <not-exists> takes no attributes and needs a non-empty field name as its first text
        // child.
        if (c.local == "not-exists") {
            RETURN_IF_PROBLEM(check_attributes(c, kNoAttrs));
            if (trim(element_text(c)).empty()) return at(c, std::string(kEmptyNotExists));
            ++count;
            return std::nullopt;
        }
        if (c.local == "field") {
            RETURN_IF_PROBLEM(check_qualify_field(c));
            ++count;
            return std::nullopt;
        }
        return at(c, fmt::format("unexpected <{}> in <qualify>\n"
                                 "<qualify> can only contain <field> and <not-exists> elements.\n"
                                 "Example:\n"
                                 "  <qualify logic=\"or\">\n"
                                 "    <field value=\"5060\">tcp.srcport</field>\n"
                                 "    <field value=\"5060\">tcp.dstport</field>\n"
                                 "  </qualify>",
                                 c.local));
    }));
    if (count == 0) return at(n, std::string(kEmptyQualify));
    return std::nullopt;
}

// Exactly one kind of constraint must be given: @value, the pair @value-min/@value-max, or
// @value-regex. A field with only @value-max fails the first test and gets the no-constraint
// message. A field with only @value-min gets the min/max message. @value together with
// @value-regex gets the one-constraint message.
Problem Checker::check_qualify_field(const Node& n) const {
    RETURN_IF_PROBLEM(check_attributes(n, kQualifyFieldAttrs));
    bool value = n.attribute("value") != nullptr;
    bool min = n.attribute("value-min") != nullptr;
    bool max = n.attribute("value-max") != nullptr;
    const auto* regex = n.attribute("value-regex");
    if (!value && !min && !regex) return at(n, std::string(kNoConstraint));
    if (min != max) return at(n, std::string(kMinMax));
    if (int(value) + int(min && max) + int(regex != nullptr) != 1) return at(n, std::string(kOneConstraint));
    if (trim(element_text(n)).empty()) return at(n, std::string(kQualifyFieldName));
    // The regex is compiled only after the structural checks pass.
    if (regex && !compile_pattern(regex->value).ok())
        return at(n, fmt::format("<qualify> <field> @value-regex is not a valid regex: {}",
                                 visible_value(regex->value)));
    return std::nullopt;
}

// `name_out` is written only when the whole base is valid.
Problem Checker::check_message_base(const Node& n, std::string& name_out) const {
    RETURN_IF_PROBLEM(check_attributes(n, kMessageBaseAttrs));
    const auto* name = n.attribute("name");
    if (!name) return at(n, "<message-base> missing required @name");
    if (trim(name->value).empty()) return at(n, "<message-base> @name must not be empty");
    bool any = false;
    RETURN_IF_PROBLEM(each_element(n, [&](const Node& c) -> Problem {
        if (c.local == "remark") {
            any = true;
            return check_field_path_attrs(c);
        }
        if (c.local == "param") {
            any = true;
            return check_param_children(c);
        }
        return at(c, fmt::format("<message-base> may only contain <param> and <remark> elements, found <{}>", c.local));
    }));
    // A base holding only text or comments is rejected.
    if (!any)
        return at(n, fmt::format("<message-base name=\"{}\"> has no <param> or <remark> children; an empty base "
                                 "contributes nothing to templates that extend it",
                                 visible_value(name->value)));
    name_out = name->value;
    return std::nullopt;
}

// An empty or all-separator @outcome-in passes, because it yields no words. Text content is
// allowed, but child elements are not.
Problem Checker::check_session_filter(const Node& n) const {
    RETURN_IF_PROBLEM(check_attributes(n, kSessionFilterAttrs));
    if (const auto* a = n.attribute("outcome-in")) {
        for (std::string_view word : outcome_words(a->value))
            if (!is_outcome(word)) return at(n, fmt::format("invalid session outcome \"{}\"", visible_value(word)));
    }
    for (uint32_t ci : n.children)
        if (node(ci).is_element()) return at(n, "<session-filter> must not have child elements");
    return std::nullopt;
}

// ---- The document ------------------------------------------------------------------

Problem Checker::run() {
    const Node& root = tree_.root();
    // The root name must match one of the two spellings exactly; other case mixes are rejected.
    if (root.local != "FXT" && root.local != "fxt") return at(root, "root element must be <FXT> or <fxt>");
    for (const auto& a : root.attributes)
        if (a.local != "multi-match" && a.local != "auto-v6")
            return at(root, fmt::format("unexpected attribute \"{}\" on <FXT>", a.local));
    RETURN_IF_PROBLEM(check_bool_attr(root, "multi-match"));
    RETURN_IF_PROBLEM(check_bool_attr(root, "auto-v6"));

    RETURN_IF_PROBLEM(each_element(root, [&](const Node& c) -> Problem {
        RETURN_IF_PROBLEM(check_element_name(c, kRootChildren, "invalid child under <FXT>"));
        // This is a snapshot of the defaults seen so far. A message that uses session-start with
        // no session-type fails if the only default session type appears after it.
        bool default_present = default_count_ > 0;
        if (c.local == "session-filter") return check_session_filter(c);
        if (c.local == "session-type") {
            RETURN_IF_PROBLEM(check_session_type(c));
            // The attribute is known to exist because `check_session_type` rejects a missing
            // @name.
            const std::string& name = c.attribute("name")->value;
            // Duplicates are detected by exact string, without trimming.
            if (!session_type_names_.insert(name).second)
                return at(c, fmt::format("duplicate <session-type name=\"{}\">", visible_value(name)));
            if (const auto* d = c.attribute("default"); d && is_true_attr(d->value)) ++default_count_;
            return std::nullopt;
        }
        if (c.local == "message-base") {
            std::string name;
            RETURN_IF_PROBLEM(check_message_base(c, name));
            if (!message_base_names_.insert(name).second)
                return at(c, fmt::format("duplicate <message-base name=\"{}\">", visible_value(name)));
            return std::nullopt;
        }
        // Group references are recorded inside `check_template_group`.
        if (c.local == "template-group") return check_template_group(c, default_present);
        // Anything else has already passed `check_element_name`, so it is <message> or one of the
        // protocol message kinds.
        if (c.local == "message") {
            RETURN_IF_PROBLEM(check_message(c, nullptr, default_present));
        } else {
            RETURN_IF_PROBLEM(check_protocol_message(c, nullptr, default_present));
        }
        if (const auto* t = c.attribute("session-type")) session_type_refs_.push_back({t->value, index_of(c)});
        if (const auto* e = c.attribute("extends")) message_base_refs_.push_back({e->value, index_of(c)});
        return std::nullopt;
    }));

    // Too many defaults is reported only after every child has passed its own checks.
    if (default_count_ > 1)
        return at(root, fmt::format("at most one <session-type default=\"true\"> is allowed (found {})", default_count_));
    // References are resolved only after the walk, so forward references work. The first
    // unresolved one in walk order is reported at the element that used it.
    for (const auto& r : session_type_refs_)
        if (!session_type_names_.contains(r.name))
            return at(node(r.element),
                      fmt::format("session-type '{}' is not defined; add <session-type name=\"{}\">",
                                  visible_excerpt(r.name), visible_excerpt(r.name)));
    for (const auto& r : message_base_refs_)
        if (!message_base_names_.contains(r.name))
            return at(node(r.element),
                      fmt::format("message-base '{}' is not defined; add <message-base name=\"{}\">",
                                  visible_excerpt(r.name), visible_excerpt(r.name)));
    return std::nullopt;
}

}  // namespace

// Only "1" and "true" are true; everything else, including invalid values, is false.
bool is_true_attr(std::string_view value) { return value == "1" || value == "true"; }

// Builds the position table over the whole text for each problem. Since a run stops at its first
// problem, this happens once.
StrictProblem span_from_offsets(std::string_view text, size_t start, size_t end, std::string message) {
    xml::TextPositions pos(text);
    SourceSpan s = pos.span(start, end);
    return {std::move(message), s.line, s.column, s.end_line, s.end_column};
}

// Returns nullopt when the text passes every check.
std::optional<StrictProblem> check_fxt_xml(std::string_view text) {
    auto read = strict::read_strict_tree(text);
    if (auto* refusal = std::get_if<strict::Refusal>(&read)) {
        StrictProblem p{refusal->message, 1, 1, 1, 2};
        if (refusal->offset) {
            xml::TextPositions pos(text);
            uint32_t line = 1, column = 1;
            pos.position(*refusal->offset, line, column);
            p.line = p.end_line = line;
            p.column = column;
            // A refusal with an offset gets a one-column span at that position.
            p.end_column = uint64_t(column) + 1;
        }
        return p;
    }
    const Tree& tree = std::get<Tree>(read);
    // A fresh `Checker` is used for each call, so no state carries over between documents.
    return Checker(text, tree).run();
}

}  // namespace trellisan::fxt
