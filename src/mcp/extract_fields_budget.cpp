/*
 * Filters low-value field names, groups fields by the text before their first dot, and fits an
 * extract_fields result under a byte budget without building its JSON. Sizes come from the codec's
 * counting sink. frame_len, protocol_len and field_len add up the literal key text of the compact
 * result around those string lengths. fit_extract_fields_budget measures every name and example
 * once with measure_all. It then tries 2, 1 and 0 examples per field, and last binary-searches how
 * many fields to keep, taking a proportional share from each protocol.
 */
#include "mcp/extract_fields_budget.hpp"

#include "mcp/record_codec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

namespace trellisan::mcp {

namespace {

// Each pattern is a substring searched anywhere in the name, so "tcp.flags." drops "tcp.flags.syn"
// and "frame." drops every frame field.
constexpr std::array<std::string_view, 41> kLowValueNamed = {
    ".flags.reserved", ".flags.spare", ".spare", ".pad", ".reserved", ".avp.len", ".avp.pad",
    ".avp.flags.", ".ie_len", ".ie.len", ".msg_length", ".length", "tcp.srcport", "tcp.dstport",
    "tcp.seq", "tcp.ack", "tcp.flags.", "tcp.window", "tcp.len", "tcp.stream", "tcp.payload",
    "sctp.src_port", "sctp.dst_port", "sctp.chunk_type", "sctp.verification_tag", "sctp.assoc_index",
    "udp.srcport", "udp.dstport", "udp.length", "ip.version", "ip.hdr_len", "ip.dsfield", "ip.len",
    "ip.id", "ip.flags", "ip.frag_offset", "ip.ttl", "ip.proto", "ip.checksum", "frame.", "eth.",
};

// "_bit0" to "_bit31" anywhere in the name: every digit after "_bit" starts one of them.
bool has_bit_pattern(std::string_view name) {
    // The search restarts one past each hit, so every "_bit" is checked. For example,
    // "a_bitx_bit3" fails at the first hit and matches at the second.
    for (size_t at = name.find("_bit"); at != std::string_view::npos; at = name.find("_bit", at + 1)) {
        size_t d = at + 4;
        if (d < name.size() && name[d] >= '0' && name[d] <= '9') return true;
    }
    return false;
}

// The decimal digit count, at least 1: 0 gives 1, 9 gives 1, 35000 gives 5.
size_t digits(size_t n) {
    size_t d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

// The count includes the surrounding quotes and any escapes as the codec writes them, which is why
// the length functions add no quote characters of their own.
size_t string_len(std::string_view s) {
    codec::TextSink sink;
    codec::put_string(sink, s);
    return sink.count;
}

constexpr std::string_view kPlaceholder =
    "placeholder truncation message that is reasonably long to account for real message sizing needs";

// {"success":true,"error":null,"packets_scanned":P,"total_fields":T,"protocols":[ … ],"truncated":"…"}
size_t frame_len(uint32_t packets, size_t total) {
    // The "[" and "]" of the protocol list are inside the literals, and the final +1 is the
    // closing "}".
    return std::string_view(R"({"success":true,"error":null,"packets_scanned":)").size() + digits(packets) +
           std::string_view(R"(,"total_fields":)").size() + digits(total) + std::string_view(R"(,"protocols":[)").size() +
           std::string_view(R"(],"truncated":)").size() + string_len(kPlaceholder) + 1;
}

// {"protocol":S,"field_count":N,"fields":[ … ]} around `fields_len` (fields and commas).
size_t protocol_len(size_t protocol_name_len, size_t count, size_t fields_len) {
    // The +2 is the closing "]}" of the fields array and the protocol object; field_len uses the
    // same +2.
    return std::string_view(R"({"protocol":)").size() + protocol_name_len + std::string_view(R"(,"field_count":)").size() +
           digits(count) + std::string_view(R"(,"fields":[)").size() + fields_len + 2;
}

// {"name":S,"examples":[ … ]} around `examples_len` (examples and commas).
size_t field_len(size_t name_len, size_t examples_len) {
    return std::string_view(R"({"name":)").size() + name_len + std::string_view(R"(,"examples":[)").size() +
           examples_len + 2;
}

// Lengths measured once: each field's name and the running sums of its examples.
struct FieldSizes {
    size_t name = 0;
    std::vector<size_t> examples_upto;  // [k]: the first k examples with their commas
    // examples_upto always has at least one entry, and entry 0 is 0. k is clamped to the last
    // entry, so SIZE_MAX means every example and 0 means none.
    size_t with_examples(size_t k) const { return examples_upto[std::min(k, examples_upto.size() - 1)]; }
};

struct ProtocolSizes {
    size_t name = 0;
    std::vector<FieldSizes> fields;
};

std::vector<ProtocolSizes> measure_all(const std::vector<ProtocolFields>& protocols) {
    std::vector<ProtocolSizes> out(protocols.size());
    for (size_t p = 0; p < protocols.size(); ++p) {
        out[p].name = string_len(protocols[p].protocol);
        out[p].fields.resize(protocols[p].fields.size());
        for (size_t f = 0; f < protocols[p].fields.size(); ++f) {
            const auto& field = protocols[p].fields[f];
            auto& sizes = out[p].fields[f];
            sizes.name = string_len(field.name);
            sizes.examples_upto.resize(field.examples.size() + 1);
            size_t sum = 0;
            for (size_t e = 0; e < field.examples.size(); ++e) {
                // A comma goes before every example but the first. Quoted lengths 3 and 4 give
                // running sums 3 and 3+4+1 = 8.
                sum += string_len(field.examples[e]) + (e ? 1 : 0);
                sizes.examples_upto[e + 1] = sum;
            }
        }
    }
    return out;
}

// The list's length with at most `k` examples per field.
size_t list_len_with_examples(const std::vector<ProtocolSizes>& sizes, size_t k) {
    size_t total = 0;
    for (size_t p = 0; p < sizes.size(); ++p) {
        size_t fields = 0;
        for (size_t f = 0; f < sizes[p].fields.size(); ++f)
            fields += field_len(sizes[p].fields[f].name, sizes[p].fields[f].with_examples(k)) + (f ? 1 : 0);
        total += protocol_len(sizes[p].name, sizes[p].fields.size(), fields) + (p ? 1 : 0);
    }
    return total;
}

// Keeps keep/total of n, rounded up, at least 1 and never more than n. For n=10, keep=3, total=7:
// ceil(10 × 0.4286) = 5. An empty protocol (n=0) stays at 0.
size_t share_of(size_t n, size_t keep, size_t total) {
    if (keep >= total) return n;
    double r = static_cast<double>(keep) / static_cast<double>(total);
    auto kept = static_cast<size_t>(std::ceil(static_cast<double>(n) * r));
    return std::min(n, std::max<size_t>(1, kept));
}

void cut_examples(std::vector<ProtocolFields>& protocols, size_t k) {
    for (auto& p : protocols)
        for (auto& f : p.fields)
            if (f.examples.size() > k) f.examples.resize(k);
}

}  // namespace

bool is_low_value_field(std::string_view name) {
    if (has_bit_pattern(name)) return true;
    for (auto pattern : kLowValueNamed)
        if (name.find(pattern) != std::string_view::npos) return true;
    return name.ends_with(".ig") || name.ends_with(".lg") || name.ends_with(".oui");
}

std::vector<ProtocolFields> group_fields_by_protocol(std::vector<FieldInfo> fields) {
    std::map<std::string, std::vector<FieldInfo>> groups;
    for (auto& f : fields) {
        // A name with no dot becomes its own group: find returns npos and substr takes the whole
        // name, so "ip" goes into group "ip".
        std::string protocol = f.name.substr(0, f.name.find('.'));
        groups[std::move(protocol)].push_back(std::move(f));
    }
    std::vector<ProtocolFields> out;
    out.reserve(groups.size());
    for (auto& [protocol, list] : groups) {
        // std::map already orders the groups by byte order; this sort does the same for the fields
        // inside each group.
        std::sort(list.begin(), list.end(), [](const FieldInfo& a, const FieldInfo& b) { return a.name < b.name; });
        ProtocolFields p;
        p.protocol = protocol;
        p.field_count = list.size();
        p.fields = std::move(list);
        out.push_back(std::move(p));
    }
    return out;
}

std::size_t serialized_extract_fields_result_len(uint32_t packets_scanned, std::size_t total_fields,
                                                 const std::vector<ProtocolFields>& protocols) {
    // SIZE_MAX counts every example of every field.
    return frame_len(packets_scanned, total_fields) +
           list_len_with_examples(measure_all(protocols), std::numeric_limits<size_t>::max());
}

std::vector<std::string> fit_extract_fields_budget(uint32_t packets_scanned, std::size_t total_fields,
                                                   std::vector<ProtocolFields>& protocols, std::size_t budget) {
    const size_t frame = frame_len(packets_scanned, total_fields);
    const auto sizes = measure_all(protocols);
    // Fits as it is: protocols are left untouched and no notes are returned.
    if (frame + list_len_with_examples(sizes, std::numeric_limits<size_t>::max()) <= budget) return {};
    // Fewer examples can only shorten the text, so the first k that fits is the largest one that
    // does.
    for (size_t k : {2, 1, 0}) {
        if (frame + list_len_with_examples(sizes, k) <= budget) {
            cut_examples(protocols, k);
            return {fmt::format("reduced examples to {} per field", k)};
        }
    }
    // Even with no examples it does not fit, so fields are cut next. The examples are dropped from
    // `protocols` now, and the sizes below are measured for fields without them.
    cut_examples(protocols, 0);

    // Field lengths without examples, as running sums per protocol, so that any share is
    // measured from the protocols alone.
    std::vector<std::vector<size_t>> upto(sizes.size());
    size_t n_total = 0;
    for (size_t p = 0; p < sizes.size(); ++p) {
        upto[p].resize(sizes[p].fields.size() + 1);
        for (size_t f = 0; f < sizes[p].fields.size(); ++f)
            upto[p][f + 1] = upto[p][f] + field_len(sizes[p].fields[f].name, 0) + (f ? 1 : 0);
        n_total += sizes[p].fields.size();
    }
    // Measures the frame plus, for each protocol, its first `kept` fields (no examples) and their
    // commas.
    auto fits_with_share = [&](size_t keep) {
        size_t total = frame;
        for (size_t p = 0; p < sizes.size(); ++p) {
            size_t n = sizes[p].fields.size();
            size_t kept = share_of(n, keep, n_total);
            total += protocol_len(sizes[p].name, kept, upto[p][kept]) + (p ? 1 : 0);
        }
        return total <= budget;
    };
    // Looks for the largest keep in [0, n_total] for which fits_with_share holds. mid rounds up so
    // that low always moves forward. If no keep fits, low stays 0.
    size_t low = 0, high = n_total, best = 0;
    while (low < high) {
        size_t mid = low + (high - low + 1) / 2;
        if (fits_with_share(mid)) {
            low = mid;
            best = mid;
        } else {
            high = mid - 1;
        }
    }
    // Keeps each protocol's leading fields in their present order. A keep of 0 still leaves one
    // field in each non-empty protocol, through share_of.
    for (auto& p : protocols) {
        size_t kept = share_of(p.fields.size(), low, n_total);
        p.fields.resize(kept);
        // field_count is set again so that it matches the shortened list.
        p.field_count = kept;
    }
    return {"removed all examples", fmt::format("kept {} of {} fields", best, n_total)};
}

}  // namespace trellisan::mcp
