/*
 * Turns one FlowMessage into the JsonMessage records that writers print. build_message_view fills
 * a shared base with endpoints, timestamp, frame, bookmark and flow key, then copies it once per
 * occurrence. build_json_endpoint classifies each address and picks its name from the endpoint or
 * a hosts map. format_message_timestamp renders absolute or relative times against the first and
 * previous times held in the caller's MessageViewContext. The caller owns that context and must
 * advance next_id and previous_time between messages.
 */
#include "flow/message_view.hpp"

#include "cli/console.hpp"
#include "engine/session.hpp"
#include "flow/timestamps.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace trellisan {

namespace {

// An unsigned decimal up to `max`: digits only, one optional leading "+".
std::optional<uint32_t> small_unsigned(std::string_view s, uint32_t max) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Stopping once v exceeds max keeps v far inside the uint64_t range. "+080" gives 80, and
        // "256" with max 255 gives nothing.
        if (v > max) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

bool is_ipv4(std::string_view s) {
    int parts = 0;
    while (true) {
        auto dot = s.find('.');
        if (!small_unsigned(s.substr(0, dot), 255)) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    return parts == 4;
}

std::string address_kind(std::string_view addr) {
    // The MAC test comes first because a colon-separated MAC would otherwise count as an IPv6
    // address. A dotted run of digits that is not IPv4, such as "1.5.2", counts as "usb".
    bool mac = is_mac_address(addr);
    if (addr.find(':') != std::string_view::npos && !mac) return "ip";
    if (is_ipv4(addr)) return "ip";
    if (mac) return "mac";
    if (addr.find('.') != std::string_view::npos &&
        addr.find_first_not_of("0123456789.") == std::string_view::npos)
        return "usb";
    return "custom";
}

std::string join_dotted(const std::vector<std::string>& segments) {
    std::string out;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) out.push_back('.');
        out += segments[i];
    }
    return out;
}

// later - earlier, exact; nothing when later lies before earlier.
std::optional<std::chrono::nanoseconds> difference(const engine::Timestamp& later, const engine::Timestamp& earlier) {
    if (later < earlier) return std::nullopt;
    // The nanosecond part may go negative and borrow from the seconds. For 5.2 s minus 3.9 s: 2 s
    // plus (200000000 − 900000000) ns gives 1.3 s.
    int64_t ns = (later.seconds - earlier.seconds) * 1000000000LL + (static_cast<int64_t>(later.nanos) - earlier.nanos);
    return std::chrono::nanoseconds(ns);
}

}  // namespace

bool is_mac_address(std::string_view text) {
    char sep;
    // The separator is ':' whenever a colon appears, otherwise '-'. A mixed form such as
    // "aa:bb-cc-dd-ee-ff" fails, because the piece "bb-cc-dd-ee-ff" is not two characters.
    if (text.find(':') != std::string_view::npos) sep = ':';
    else if (text.find('-') != std::string_view::npos) sep = '-';
    else return false;
    int parts = 0;
    while (true) {
        auto at = text.find(sep);
        auto part = text.substr(0, at);
        if (part.size() != 2 || !std::isxdigit(static_cast<unsigned char>(part[0])) ||
            !std::isxdigit(static_cast<unsigned char>(part[1])))
            return false;
        ++parts;
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts == 6;
}

JsonEndpoint build_json_endpoint(const engine::FlowEndpoint& end, const HostsMap* hosts, std::string_view axis) {
    JsonEndpoint e;
    e.kind = address_kind(end.addr);
    e.addr = end.addr;
    bool has_port = end.port && !end.port->empty();
    if (has_port) {
        // A port of digits up to 65535 becomes numeric; anything else, such as "http", stays text.
        if (auto n = small_unsigned(*end.port, 65535)) e.port = JsonPort(static_cast<uint16_t>(*n));
        else e.port = JsonPort(*end.port);
    }
    // The endpoint's own non-empty name wins. Otherwise, on the port axis with a port, the
    // port-specific hosts entry is used, falling back to the address; in every other case the
    // address's display name is used.
    if (end.name && !end.name->empty()) {
        e.name = end.name;
    } else if (hosts) {
        std::string name;
        if (axis == "port" && has_port) {
            const auto* segments = hosts_lookup_port(*hosts, end.addr, *end.port);
            name = segments ? join_dotted(*segments) : end.addr;
        } else {
            name = hosts_display_name(hosts, end.addr);
        }
        // A name equal to the address is left out.
        if (name != end.addr) e.name = std::move(name);
    }
    return e;
}

std::string format_message_timestamp(const std::optional<engine::Timestamp>& time, TimestampFormat format,
                                     const std::optional<engine::Timestamp>& first,
                                     const std::optional<engine::Timestamp>& previous) {
    if (!time) return "";
    switch (format) {
        case TimestampFormat::Absolute: break;
        case TimestampFormat::RelativeFirst:
            // Falls back to the absolute time when there is no first time or the message lies
            // before it.
            if (first)
                if (auto d = difference(*time, *first)) return format_duration(*d);
            break;
        case TimestampFormat::RelativePrevious:
            // With no previous time the message counts as the first. A time earlier than the
            // previous one falls through to the absolute form.
            if (!previous) return "+0.000s";
            if (auto d = difference(*time, *previous)) return "+" + format_duration(*d);
            break;
    }
    return engine::format_rfc3339(*time);
}

std::pair<std::string, std::string> param_pair(std::string_view name, std::string_view value) {
    constexpr std::string_view kEllipsis = " [\xE2\x80\xA6]";
    constexpr std::string_view kDots = " [...]";
    if (!name.ends_with(kEllipsis) && !name.ends_with(kDots)) return {std::string(name), std::string(value)};
    // Both markers are six bytes long, so one suffix removal fits either.
    name.remove_suffix(6);
    size_t cut = std::min<size_t>(value.size(), 72);
    while (cut > 0 && cut < value.size() && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    return {std::string(name), std::string(value.substr(0, cut)) + "..."};
}

std::pair<std::string, std::string> split_param_line(std::string_view line) {
    if (auto at = line.find(": "); at != std::string_view::npos)
        return param_pair(line.substr(0, at), line.substr(at + 2));
    if (auto at = line.find(':'); at != std::string_view::npos) {
        auto name = line.substr(0, at);
        auto value = line.substr(at + 1);
        // "ttl:64" splits into "ttl" and "64". "sip:alice@x" stays whole with an empty name,
        // because its value holds "@".
        if (!name.empty() && name.find_first_of("/@") == std::string_view::npos && !value.empty() &&
            value.find_first_of("@:") == std::string_view::npos)
            return param_pair(name, value);
    }
    return {"", std::string(line)};
}

std::vector<JsonMessage> build_message_view(const engine::FlowMessage& message, const MessageViewContext& ctx) {
    JsonMessage base;
    base.src = build_json_endpoint(message.src, ctx.hosts, ctx.axis);
    base.dst = build_json_endpoint(message.dst, ctx.hosts, ctx.axis);
    base.timestamp = std::string(kNoTime);
    if (message.timestamp) {
        auto text = format_message_timestamp(message.timestamp, ctx.timestamp_format, ctx.first_time,
                                             ctx.previous_time);
        if (!text.empty()) base.timestamp = std::move(text);
    }
    // A message without a frame number is shown as frame 1.
    base.frame = message.frame.value_or(1);
    base.bookmark = message.bookmark;
    if (ctx.flow_key) base.flow = JsonFlow{ctx.flow_key};

    std::vector<JsonMessage> out;
    // A message without occurrences gives one record with an empty label and no parameters.
    if (message.occurrences.empty()) {
        base.id = ctx.next_id;
        base.remark = message.remark;
        out.push_back(std::move(base));
        return out;
    }
    out.reserve(message.occurrences.size());
    for (size_t i = 0; i < message.occurrences.size(); ++i) {
        const auto& occ = message.occurrences[i];
        JsonMessage r = base;
        r.id = ctx.next_id + static_cast<uint32_t>(i);
        r.label = occ.label;
        r.params.reserve(occ.params.size());
        for (const auto& p : occ.params) r.params.push_back(split_param_line(p));
        r.style = occ.style;
        // Only the first occurrence inherits the message's remark; later ones carry a remark only
        // if they have their own.
        if (occ.remark) r.remark = occ.remark;
        else if (i == 0) r.remark = message.remark;
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace trellisan
