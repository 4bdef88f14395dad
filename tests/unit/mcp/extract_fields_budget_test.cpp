// The extract_fields filter, grouping and budget, checked against plain re-measuring.
#include "mcp/extract_fields_budget.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace trellisan::mcp;

namespace {

// The measured text built for real, the slow way.
size_t built_len(uint32_t packets, size_t total, const std::vector<ProtocolFields>& protocols) {
    // Builds the result envelope by hand: success, a null error, the packet count and field total,
    // the protocol groups, then a fixed truncated entry. CountedLengthMatchesTheWrittenText
    // compares serialized_extract_fields_result_len with this length, so both must keep the same
    // keys, order and truncated text size.
    std::string text = "{\"success\":true,\"error\":null,\"packets_scanned\":" + std::to_string(packets) +
                       ",\"total_fields\":" + std::to_string(total) + ",";
    write_protocol_fields_json(text, protocols);
    text += ",\"truncated\":\"placeholder truncation message that is reasonably long to account for real message "
            "sizing needs\"}";
    return text.size();
}

FieldInfo field(std::string name, std::vector<std::string> examples) { return {std::move(name), std::move(examples)}; }

// `protocols` x `fields` fields with `examples` examples of `len` bytes each.
std::vector<ProtocolFields> synthetic(size_t protocols, size_t fields, size_t examples, size_t len) {
    // Protocol p gets fields + p fields, so the groups differ in size: synthetic(3, 10, ...)
    // yields 10 + 11 + 12 = 33 fields, the total that ExampleCutsInOrder passes.
    std::vector<FieldInfo> all;
    for (size_t p = 0; p < protocols; ++p)
        for (size_t f = 0; f < fields + p; ++f)
            all.push_back(field("p" + std::to_string(p) + ".field_" + std::to_string(f),
                                std::vector<std::string>(examples, std::string(len, 'x'))));
    // Grouping orders groups by prefix bytes, so p0, p1, p2 come back in that order and index 2 is
    // the largest group.
    return group_fields_by_protocol(std::move(all));
}

}  // namespace

// The cases show a `_bit` followed by digits counting as low value while a bare trailing `_bit`
// does not, and tcp.flags children counting while tcp.flags itself does not.
TEST(ExtractFieldsFilter, LowValueNames) {
    struct Case {
        const char* name;
        bool low;
    };
    for (auto [name, low] : std::initializer_list<Case>{
             {"sip.flags_bit0", true},     {"x.y_bit31_z", true},       {"x.y_bit", false},
             {"diameter.avp.len", true},   {"s1ap.pad.more", true},     {"myproto.padding", true},
             {"xtcp.flags.ack", true},     {"tcp.flags.ack", true},     {"tcp.flags", false},
             {"ip.src", false},            {"ip.ttl", true},            {"frame.number", true},
             {"eth.src", true},            {"eth", false},              {"wlan.sa.oui", true},
             {"eth2.addr.ig", true},       {"x.lg", true},              {"x.oui_resolved", false},
             {"sip.Call-ID", false},       {"gtp.ie_len", true},        {"sctp.verification_tag", true},
             {"udp.length", true},         {"udp.port", false},         {"ngap.length_x", true},
         }) {
        EXPECT_EQ(is_low_value_field(name), low) << name;
    }
}

// Groups are keyed by the text before the first dot and compared byte-wise, so "SIP" sorts before
// every lower-case name and "a" before "a-x". A name without a dot forms its own group, and within
// a group sip.a comes before sip.b although it was listed after.
TEST(ExtractFieldsFilter, GroupsSortedByBytes) {
    auto groups = group_fields_by_protocol({field("sip.b", {}), field("SIP.a", {}), field("sip.a", {"1"}),
                                            field("a-x.c", {}), field("a.b", {}), field("noprefix", {})});
    std::vector<std::string> names;
    for (const auto& g : groups) names.push_back(g.protocol);
    EXPECT_EQ(names, (std::vector<std::string>{"SIP", "a", "a-x", "noprefix", "sip"}));
    EXPECT_EQ(groups.back().field_count, 2u);
    EXPECT_EQ(groups.back().fields[0].name, "sip.a");
    EXPECT_EQ(groups.back().fields[1].name, "sip.b");
}

TEST(ExtractFieldsBudget, CountedLengthMatchesTheWrittenText) {
    // The examples hold quotes, backslashes, tab, CR/LF, other control bytes, DEL, multibyte
    // UTF-8, invalid bytes and a multibyte sequence cut short, plus a quoted field name, so every
    // escaping path must count the same bytes the writer emits.
    std::vector<ProtocolFields> protocols = group_fields_by_protocol({
        field("sip.Via", {"SIP/2.0/UDP \"quoted\" \\ back", "tab\there", "nl\nand\rcr"}),
        field("sip.ctl", {std::string("\x01\x1f\x7f", 3), "\b\f"}),
        field("sip.utf", {"grüße 東京 🎉", "bad \xff\xfe bytes", std::string("cut \xe2\x82", 6)}),
        field("x.\"odd\"", {}),
    });
    EXPECT_EQ(serialized_extract_fields_result_len(7, 4, protocols), built_len(7, 4, protocols));
    EXPECT_EQ(serialized_extract_fields_result_len(0, 0, {}), built_len(0, 0, {}));
    // The largest uint32 packet count checks that the counted digits match the written number.
    EXPECT_EQ(serialized_extract_fields_result_len(4294967295u, 123456, protocols),
              built_len(4294967295u, 123456, protocols));
}

TEST(ExtractFieldsBudget, ExampleCutsInOrder) {
    auto protocols = synthetic(3, 10, 5, 20);
    // A budget equal to the full length must give no notes and leave all five examples on each
    // field.
    const size_t full = built_len(1, 33, protocols);
    auto untouched = protocols;
    EXPECT_TRUE(fit_extract_fields_budget(1, 33, untouched, full).empty());
    EXPECT_EQ(untouched[0].fields[0].examples.size(), 5u);

    // Each budget is exactly the length with k examples per field, so the fitter must stop at k,
    // not fewer, report one note, and produce a result whose length equals the budget.
    for (size_t k : {2, 1, 0}) {
        auto cut = protocols;
        for (auto& p : cut)
            for (auto& f : p.fields) f.examples.resize(std::min<size_t>(k, f.examples.size()));
        const size_t budget = built_len(1, 33, cut);
        auto trial = protocols;
        auto notes = fit_extract_fields_budget(1, 33, trial, budget);
        ASSERT_EQ(notes, std::vector<std::string>{"reduced examples to " + std::to_string(k) + " per field"});
        EXPECT_EQ(trial[2].fields[4].examples.size(), k);
        // Cutting examples leaves field_count alone: the third group still reports its 12 fields.
        EXPECT_EQ(trial[2].field_count, 12u);
        EXPECT_EQ(built_len(1, 33, trial), budget);
    }
}

// The share search agrees with cutting copies and measuring them.
TEST(ExtractFieldsBudget, FieldShareMatchesReMeasuringCopies) {
    // Four groups of 40 to 43 fields give n = 166 fields, each with three 10-byte examples.
    auto base = synthetic(4, 40, 3, 10);
    size_t n = 0;
    for (const auto& p : base) n += p.fields.size();
    // Each group keeps ceil(size * k / n) fields, at least one and at most all. For k = 83 the
    // 41-field group keeps ceil(20.5) = 21.
    auto keep_share = [&](std::vector<ProtocolFields> list, size_t k) {
        for (auto& p : list) {
            p.fields.resize(std::min(p.fields.size(), std::max<size_t>(1, static_cast<size_t>(std::ceil(
                                                          double(p.fields.size()) * (double(k) / double(n)))))));
            p.field_count = p.fields.size();
        }
        return list;
    };
    auto bare = base;
    for (auto& p : bare)
        for (auto& f : p.fields) f.examples.clear();

    // expect ends as the largest k whose example-free result fits, since every fitting k
    // overwrites it. The test requires these budgets to force both removing all examples and
    // cutting fields.
    for (size_t budget : {size_t{900}, size_t{1500}, size_t{3000}, size_t{5000}}) {
        size_t expect = 0;
        for (size_t k = 0; k <= n; ++k)
            if (built_len(2, n, keep_share(bare, k)) <= budget) expect = k;
        auto trial = base;
        auto notes = fit_extract_fields_budget(2, n, trial, budget);
        ASSERT_EQ(notes.size(), 2u) << budget;
        EXPECT_EQ(notes[0], "removed all examples");
        EXPECT_EQ(notes[1], "kept " + std::to_string(expect) + " of " + std::to_string(n) + " fields") << budget;
        auto want = keep_share(bare, expect);
        ASSERT_EQ(trial.size(), want.size());
        for (size_t p = 0; p < trial.size(); ++p) {
            EXPECT_EQ(trial[p].field_count, want[p].fields.size());
            EXPECT_EQ(trial[p].fields.size(), want[p].fields.size());
            EXPECT_TRUE(trial[p].fields.back().examples.empty());
        }
    }

    // Not even one field per protocol fits: "kept 0", and each protocol still shows one.
    auto tiny = base;
    // A 100-byte budget fits no share at all, yet the at-least-one floor still leaves one field in
    // each group.
    auto notes = fit_extract_fields_budget(2, n, tiny, 100);
    EXPECT_EQ(notes.back(), "kept 0 of " + std::to_string(n) + " fields");
    for (const auto& p : tiny) EXPECT_EQ(p.fields.size(), 1u);
}
