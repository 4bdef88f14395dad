/*
 * Reports, per transport, opcode matches that appear on only one of the IPv4 and IPv6 message
 * kinds. lint_twin_coverage groups dual-stack templates that have a specific @match into sides
 * keyed by transport and address family. orphans() then compares each side with its counterpart,
 * letting a listed protocol pair such as dhcp/dhcpv6 stand in for an exact twin. Each transport
 * with orphans gets one record, which lists both sides' orphans through format_template_list.
 */
#include "fxt/lints.hpp"

#include "fxt/issue_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace trellisan::fxt {

namespace {

struct FamilyPair {
    std::string_view v4;
    std::string_view v6;
};

// Protocols that stand for each other across the two address families.
constexpr std::array<FamilyPair, 4> kAddressFamilyPairs = {{
    {"dhcp", "dhcpv6"},
    {"rip", "ripng"},
    {"icmp", "icmpv6"},
    {"igmp", "mld"},
}};

// Fixed check order, so records come out for tcp, then udp, then sctp.
constexpr std::array<std::string_view, 3> kTwinTransports = {"tcp", "udp", "sctp"};

// identities holds the (opcode field, match) pairs of one transport and family. first is the index
// of the template that first added to this side, and it gives the record's span.
struct Side {
    std::set<TwinIdentity> identities;
    std::optional<size_t> first;
};

// Non-transport kinds give nothing and are left out of the coverage check.
std::optional<std::pair<std::string_view, bool>> twin_transport(TemplateKind kind) {
    switch (kind) {
    case TemplateKind::UdpMessage: return std::pair{std::string_view("udp"), false};
    case TemplateKind::TcpMessage: return std::pair{std::string_view("tcp"), false};
    case TemplateKind::SctpMessage: return std::pair{std::string_view("sctp"), false};
    case TemplateKind::Udpv6Message: return std::pair{std::string_view("udp"), true};
    case TemplateKind::Tcpv6Message: return std::pair{std::string_view("tcp"), true};
    case TemplateKind::Sctpv6Message: return std::pair{std::string_view("sctp"), true};
    default: return std::nullopt;
    }
}

// The set collapses duplicates, so each prefix is kept once.
std::set<std::string> collect_protocol_prefixes(const std::set<TwinIdentity>& identities) {
    std::set<std::string> out;
    for (const auto& id : identities) out.emplace(protocol_prefix(id.first));
    return out;
}

// True when the set holds the partner of `prefix` in kAddressFamilyPairs, in either direction,
// e.g. prefix "icmp" against a set holding "icmpv6". The same prefix appearing in the set does not
// count.
bool pair_in_set(std::string_view prefix, const std::set<std::string>& set) {
    for (const FamilyPair& p : kAddressFamilyPairs) {
        if (p.v4 == prefix && set.contains(std::string(p.v6))) return true;
        if (p.v6 == prefix && set.contains(std::string(p.v4))) return true;
    }
    return false;
}

// Keeps the identities of `mine` that have neither an exact twin in `theirs` nor a family partner
// among `their_prefixes`. Results follow the set's sorted order.
std::vector<TwinIdentity> orphans(const std::set<TwinIdentity>& mine, const std::set<TwinIdentity>& theirs,
                                  const std::set<std::string>& their_prefixes) {
    std::vector<TwinIdentity> out;
    for (const auto& id : mine) {
        if (theirs.contains(id) || pair_in_set(protocol_prefix(id.first), their_prefixes)) continue;
        out.push_back(id);
    }
    return out;
}

}  // namespace

// Shows at most three identities, joined by "; ", then a count of the rest: five identities give
// three entries followed by " (+ 2 more)". An empty list gives an empty string.
std::string format_template_list(const std::vector<TwinIdentity>& identities) {
    std::string out;
    size_t shown = std::min<size_t>(identities.size(), 3);
    for (size_t i = 0; i < shown; ++i) {
        if (i) out += "; ";
        out += fmt::format("{} match=\"{}\"", visible_value(identities[i].first), visible_value(identities[i].second));
    }
    if (identities.size() > 3) out = fmt::format("{} (+ {} more)", out, identities.size() - 3);
    return out;
}

std::vector<LintRecord> lint_twin_coverage(const Fxt& fxt) {
    std::map<std::pair<std::string_view, bool>, Side> sides;
    for (size_t i = 0; i < fxt.templates.size(); ++i) {
        const TemplateItem& item = fxt.templates[i];
        auto t = twin_transport(item.kind);
        if (!t) continue;
        const ProtocolMessage& pm = *item.protocol_message();
        // Single-stack templates, absent or empty matches and the bare ".*" match are left out of
        // the comparison.
        if (pm.single_stack || !pm.opcode.match || pm.opcode.match->empty() || *pm.opcode.match == ".*") continue;
        Side& side = sides[*t];
        side.identities.insert({pm.opcode.text, *pm.opcode.match});
        if (!side.first) side.first = i;
    }
    std::vector<LintRecord> records;
    for (std::string_view transport : kTwinTransports) {
        auto v4 = sides.find({transport, false});
        auto v6 = sides.find({transport, true});
        // A transport used by only one family is skipped entirely; asymmetry is reported only when
        // both families have counted templates.
        if (v4 == sides.end() || v6 == sides.end()) continue;
        auto p4 = collect_protocol_prefixes(v4->second.identities);
        auto p6 = collect_protocol_prefixes(v6->second.identities);
        auto orphans4 = orphans(v4->second.identities, v6->second.identities, p6);
        auto orphans6 = orphans(v6->second.identities, v4->second.identities, p4);
        if (orphans4.empty() && orphans6.empty()) continue;
        std::vector<std::string> parts;
        if (!orphans4.empty())
            parts.push_back(fmt::format("{} <{}-message> template(s) have no matching <{}v6-message> twin: {}",
                                        orphans4.size(), transport, transport, format_template_list(orphans4)));
        if (!orphans6.empty())
            parts.push_back(fmt::format("{} <{}v6-message> template(s) have no matching <{}-message> twin: {}",
                                        orphans6.size(), transport, transport, format_template_list(orphans6)));
        // The record's span is the first counted v4 template of this transport.
        records.push_back({fmt::format("IPv4/IPv6 transport coverage asymmetry on {} family: {}. Partial coverage "
                                       "silently breaks on captures that use the unmapped address family — add the "
                                       "missing twins or drop the orphans if intentionally single-stack.",
                                       transport, fmt::join(parts, "; ")),
                           std::nullopt, fxt.template_span(*v4->second.first)});
    }
    return records;
}

}  // namespace trellisan::fxt
