#pragma once
// Template records read from an FXT document.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace re2 {
class RE2;
}

namespace trellisan::fxt {

// Where an element stands in the text; 1-based, columns in characters, end exclusive.
struct SourceSpan {
    uint32_t line = 1;
    uint32_t column = 1;
    uint32_t end_line = 1;
    uint32_t end_column = 2;

    static constexpr SourceSpan whole_file() { return {1, 1, 1, 2}; }
    bool operator==(const SourceSpan&) const = default;
};

// Value-semantic owning pointer: keeps large payloads out of line while the
// owner stays copyable.
template <typename T>
class Box {
public:
    Box() : p_(std::make_unique<T>()) {}
    Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) p_ = std::make_unique<T>(*o.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;

    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    T* get() { return p_.get(); }
    const T* get() const { return p_.get(); }

private:
    std::unique_ptr<T> p_;
};

// Compiled form of a pattern, filled on first use. Copies share the compiled program
// (RE2 matching is safe to share); the cache takes no part in comparisons.
class PatternCache {
public:
    const std::shared_ptr<const re2::RE2>& get() const { return program_; }
    void set(std::shared_ptr<const re2::RE2> program) const { program_ = std::move(program); }
    bool empty() const { return !program_; }

private:
    mutable std::shared_ptr<const re2::RE2> program_;
};

enum class DisplayMode : uint8_t { Brief, Detailed };

struct FieldExtractionTemplate {
    std::string text;
    DisplayMode display = DisplayMode::Detailed;
    std::optional<std::string> match;
    std::optional<std::string> replace;
    bool required = false;
    uint64_t skip_inner = 0;
    PatternCache match_cache;

    // The compiled `match`, compiled now when the cache is empty; null when there is
    // no match or it does not compile (the cache then stays empty).
    const re2::RE2* compiled_match() const;

    bool operator==(const FieldExtractionTemplate& o) const {
        return text == o.text && display == o.display && match == o.match &&
               replace == o.replace && required == o.required && skip_inner == o.skip_inner;
    }
};

// Copies every text; a compiled `match` is shared, not compiled again.
FieldExtractionTemplate clone_field_extraction_template(const FieldExtractionTemplate& t);

struct TemplateParam {
    struct Field {
        FieldExtractionTemplate field;
        bool operator==(const Field&) const = default;
    };
    struct Named {
        FieldExtractionTemplate name;
        FieldExtractionTemplate value;
        bool operator==(const Named&) const = default;
    };
    std::variant<Field, Named> value;

    bool is_named() const { return value.index() == 1; }
    const Field* field() const { return std::get_if<Field>(&value); }
    const Named* named() const { return std::get_if<Named>(&value); }
    bool operator==(const TemplateParam&) const = default;
};

struct NetworkNode {
    FieldExtractionTemplate address;
    std::optional<FieldExtractionTemplate> port;
};

// Members shared by `Message` and `ProtocolMessage`, with the same meanings.
struct MessageFields {
    FieldExtractionTemplate opcode;
    std::vector<TemplateParam> param;
    std::optional<FieldExtractionTemplate> remark;
    std::optional<std::string> style;
    std::optional<bool> filter;
    std::optional<bool> bookmark;
    int32_t priority = 0;
    std::optional<std::string> extends;
    std::optional<std::string> session_type;
    std::optional<bool> session_start;
    std::optional<bool> session_stop;
    std::optional<std::string> session_result;
};

struct Message : MessageFields {
    NetworkNode source;
    NetworkNode destination;
};

struct ProtocolMessage : MessageFields {
    bool single_stack = false;
};

// Item kinds in their fixed order; the order is also the one error messages list.
enum class TemplateKind : uint8_t {
    Message,
    WifiMessage,
    MacMessage,
    IpMessage,
    UdpMessage,
    TcpMessage,
    SctpMessage,
    Ipv6Message,
    Udpv6Message,
    Tcpv6Message,
    Sctpv6Message,
    TemplateGroup,
};
inline constexpr size_t kTemplateKindCount = 12;

// The element name of a kind ("udp-message").
std::string_view kind_name(TemplateKind kind);
// The kind of an element name; `allow_group` false limits it to the eleven message kinds.
std::optional<TemplateKind> kind_from_name(std::string_view name, bool allow_group = true);

// The packet fields a protocol kind takes its endpoints from; ports empty for kinds
// without a transport. Nothing for `message` and `template-group`.
struct ProtocolEndpoints {
    std::string_view source_address;
    std::string_view destination_address;
    std::string_view source_port;
    std::string_view destination_port;
};
std::optional<ProtocolEndpoints> protocol_endpoints(TemplateKind kind);

struct TemplateItem;

struct TemplateGroup {
    std::optional<std::string> style;
    std::optional<std::string> session_type;
    std::optional<bool> bookmark;
    std::optional<int32_t> priority;
    std::optional<bool> session_start;
    std::optional<bool> session_stop;
    std::optional<std::string> session_result;
    std::vector<TemplateItem> templates;
};

// One template element: its kind and one payload chosen by the kind.
struct TemplateItem {
    TemplateKind kind = TemplateKind::Message;
    std::variant<Box<Message>, ProtocolMessage, TemplateGroup> payload;

    static TemplateItem make_message(Message m);
    static TemplateItem make_protocol(TemplateKind kind, ProtocolMessage m);
    static TemplateItem make_group(TemplateGroup g);

    std::string_view name() const { return kind_name(kind); }
    bool is_group() const { return kind == TemplateKind::TemplateGroup; }

    Message* message();
    const Message* message() const;
    ProtocolMessage* protocol_message();
    const ProtocolMessage* protocol_message() const;
    TemplateGroup* group();
    const TemplateGroup* group() const;
    // The shared message members; null for a group.
    MessageFields* fields();
    const MessageFields* fields() const;
};

enum class QualifyLogic : uint8_t { And, Or };

struct QualifyField {
    std::string text;
    std::optional<std::string> value;
    std::optional<std::string> value_min;
    std::optional<std::string> value_max;
    std::optional<std::string> value_regex;
    PatternCache value_regex_cache;

    // The compiled `value_regex`, as FieldExtractionTemplate::compiled_match.
    const re2::RE2* compiled_value_regex() const;
};

struct NotExists {
    std::string text;
};

struct Qualify {
    QualifyLogic logic = QualifyLogic::And;
    std::vector<QualifyField> field;
    std::vector<NotExists> not_exists;
};

struct SessionFilter {
    std::optional<std::string> outcome_in;
};

// Outcome names of an `outcome-in` text: white space and commas separate, runs of
// either count as one separator.
std::vector<std::string_view> split_outcome_names(std::string_view text);

struct SessionField {
    std::string text;
    uint64_t skip = 0;
    std::optional<uint64_t> skip_inner;
};

struct SessionKeyGroup {
    std::vector<SessionField> field;
    bool fallback = false;
};

struct SessionKey {
    SessionKeyGroup source;
    SessionKeyGroup destination;
    SessionKeyGroup protocol;
};

struct SessionType {
    std::vector<Qualify> qualify;
    SessionKey key;
    std::optional<SessionKey> fallback_key;
    std::string name;
    bool direction_agnostic = true;
    bool default_ = false;  // attribute `default`
    std::optional<double> max_duration;
    std::optional<double> idle_timeout;
    bool auto_start = false;
};

struct MessageBase {
    std::string name;
    std::optional<std::string> style;
    std::vector<TemplateParam> param;
    std::optional<FieldExtractionTemplate> remark;
};

struct Fxt {
    bool multi_match = false;
    bool auto_v6 = false;
    std::optional<SessionFilter> session_filter;
    std::vector<SessionType> session_types;
    std::vector<MessageBase> message_bases;
    std::vector<TemplateItem> templates;
    std::vector<SourceSpan> template_spans;
    std::vector<SourceSpan> session_type_spans;
    std::map<size_t, std::vector<SourceSpan>> group_child_spans;

    // The span of template i, or the whole-file span when none is known.
    SourceSpan template_span(size_t i) const {
        return i < template_spans.size() ? template_spans[i] : SourceSpan::whole_file();
    }
    SourceSpan session_type_span(size_t i) const {
        return i < session_type_spans.size() ? session_type_spans[i] : SourceSpan::whole_file();
    }
};

}  // namespace trellisan::fxt
