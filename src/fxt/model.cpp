/*
 * Name tables and variant accessors for the template model. Kinds map to element names through one
 * array indexed by the enum value. The array order must therefore follow TemplateKind, with
 * template-group last, and kind_from_name depends on that order. TemplateItem holds its payload in
 * a variant whose alternatives 0, 1 and 2 are a boxed Message, a ProtocolMessage and a
 * TemplateGroup. Each accessor gives null when another alternative is held.
 */
#include "fxt/model.hpp"

#include "common/utf8.hpp"

#include <array>

namespace trellisan::fxt {

namespace {

constexpr std::array<std::string_view, kTemplateKindCount> kKindNames = {
    "message",       "wifi-message",  "mac-message",   "ip-message",
    "udp-message",   "tcp-message",   "sctp-message",  "ipv6-message",
    "udpv6-message", "tcpv6-message", "sctpv6-message", "template-group",
};

}  // namespace

// No bounds check: `kind` must be an enumerator below kTemplateKindCount.
std::string_view kind_name(TemplateKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

// With allow_group false the last entry, "template-group", is left out of the search, so that name
// gives nullopt.
std::optional<TemplateKind> kind_from_name(std::string_view name, bool allow_group) {
    size_t n = allow_group ? kTemplateKindCount : kTemplateKindCount - 1;
    for (size_t i = 0; i < n; ++i) {
        if (kKindNames[i] == name) return static_cast<TemplateKind>(i);
    }
    return std::nullopt;
}

// v6 kinds read ipv6 addresses but the same port fields as v4; plain messages and groups have no
// endpoints.
std::optional<ProtocolEndpoints> protocol_endpoints(TemplateKind kind) {
    switch (kind) {
        case TemplateKind::WifiMessage: return ProtocolEndpoints{"wlan.ta", "wlan.ra", {}, {}};
        case TemplateKind::MacMessage: return ProtocolEndpoints{"eth.src", "eth.dst", {}, {}};
        case TemplateKind::IpMessage: return ProtocolEndpoints{"ip.src", "ip.dst", {}, {}};
        case TemplateKind::UdpMessage: return ProtocolEndpoints{"ip.src", "ip.dst", "udp.srcport", "udp.dstport"};
        case TemplateKind::TcpMessage: return ProtocolEndpoints{"ip.src", "ip.dst", "tcp.srcport", "tcp.dstport"};
        case TemplateKind::SctpMessage:
            return ProtocolEndpoints{"ip.src", "ip.dst", "sctp.srcport", "sctp.dstport"};
        case TemplateKind::Ipv6Message: return ProtocolEndpoints{"ipv6.src", "ipv6.dst", {}, {}};
        case TemplateKind::Udpv6Message:
            return ProtocolEndpoints{"ipv6.src", "ipv6.dst", "udp.srcport", "udp.dstport"};
        case TemplateKind::Tcpv6Message:
            return ProtocolEndpoints{"ipv6.src", "ipv6.dst", "tcp.srcport", "tcp.dstport"};
        case TemplateKind::Sctpv6Message:
            return ProtocolEndpoints{"ipv6.src", "ipv6.dst", "sctp.srcport", "sctp.dstport"};
        case TemplateKind::Message:
        case TemplateKind::TemplateGroup: break;
    }
    return std::nullopt;
}

FieldExtractionTemplate clone_field_extraction_template(const FieldExtractionTemplate& t) { return t; }

TemplateItem TemplateItem::make_message(Message m) {
    return TemplateItem{TemplateKind::Message, Box<Message>(std::move(m))};
}

TemplateItem TemplateItem::make_protocol(TemplateKind kind, ProtocolMessage m) {
    return TemplateItem{kind, std::move(m)};
}

TemplateItem TemplateItem::make_group(TemplateGroup g) {
    return TemplateItem{TemplateKind::TemplateGroup, std::move(g)};
}

Message* TemplateItem::message() {
    auto* b = std::get_if<0>(&payload);
    return b ? b->get() : nullptr;
}
const Message* TemplateItem::message() const {
    auto* b = std::get_if<0>(&payload);
    return b ? b->get() : nullptr;
}
ProtocolMessage* TemplateItem::protocol_message() { return std::get_if<1>(&payload); }
const ProtocolMessage* TemplateItem::protocol_message() const { return std::get_if<1>(&payload); }
TemplateGroup* TemplateItem::group() { return std::get_if<2>(&payload); }
const TemplateGroup* TemplateItem::group() const { return std::get_if<2>(&payload); }

// Plain and protocol messages share MessageFields; a group gives null.
MessageFields* TemplateItem::fields() {
    if (auto* m = message()) return m;
    return protocol_message();
}
const MessageFields* TemplateItem::fields() const {
    if (auto* m = message()) return m;
    return protocol_message();
}

// Runs of separators are skipped whole, so leading, trailing or doubled separators make no empty
// names: "a, b,,c" gives "a", "b", "c". The views point into `text`, which must outlive the
// result.
std::vector<std::string_view> split_outcome_names(std::string_view text) {
    // Separators are commas and Unicode white space, as on the command line.
    std::vector<std::string_view> out;
    // Decodes one code point at `i` and sets `next` past it, so multi-byte white space is consumed
    // whole.
    auto separator_at = [&](size_t i, size_t& next) {
        next = i;
        char32_t cp = utf8::decode(text, next);
        return cp == ',' || utf8::is_white_space(cp);
    };
    size_t i = 0, next = 0;
    while (i < text.size()) {
        while (i < text.size() && separator_at(i, next)) i = next;
        size_t start = i;
        while (i < text.size() && !separator_at(i, next)) i = next;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace trellisan::fxt
