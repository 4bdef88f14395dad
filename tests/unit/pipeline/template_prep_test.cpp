/*
 * Tests the helpers used to prepare a template. These are a 64-bit string hash, the stamp that
 * records a passed field check, the message about fields that need two-pass, and pruning of old
 * stamp files. The stamp hash combines the template text, the arguments that change the field
 * registry and the tool path. The stamp name is built from that hash, and list_field_check_stamps
 * reads stamps back, telling the version the test treats as current from older ones.
 */
#include "pipeline/template_prep.hpp"
#include "scratch_dir.hpp"

#include <sys/stat.h>
#include <sys/time.h>

using namespace trellisan;

TEST(SipHash13, KnownValues) {
    // Reference values: CPython's bytes hash is SipHash-1-3, under the zero key with PYTHONHASHSEED=0.
    EXPECT_EQ(siphash13("abc"), 0xc03bc3a0042630f2ULL);
    EXPECT_EQ(siphash13("hello world, longer than eight"), 0x7877468050ba5777ULL);
    // Two different one-byte inputs must hash differently.
    EXPECT_NE(siphash13("a"), siphash13("b"));
}

TEST(FieldCheckStamp, OnlyRegistryChangingArgumentsChangeTheStamp) {
    GenerateArgs a;
    GenerateArgs two_pass = a;
    two_pass.tshark_arg = {"-2"};
    GenerateArgs pref = a;
    pref.tshark_args = "-o 'tls.keylog_file:k'";
    // Only arguments that change the field registry are kept. The -2 tshark_arg is dropped, so
    // two_pass gives the same list as the defaults, while the tshark_args string is split at the
    // space and its quotes are removed.
    EXPECT_EQ(registry_tshark_args(two_pass), registry_tshark_args(a));
    EXPECT_EQ(registry_tshark_args(pref), (std::vector<std::string>{"-o", "tls.keylog_file:k"}));

    auto h = [](std::string_view text, const GenerateArgs& g, const std::string& tshark) {
        return field_check_stamp_hash(text, registry_tshark_args(g), tshark);
    };
    // The tool path need not exist; its text alone feeds the hash. So does one added space in the
    // template.
    uint64_t base = h("<FXT/>", a, "/nonexistent/tshark");
    EXPECT_EQ(base, h("<FXT/>", two_pass, "/nonexistent/tshark"));
    EXPECT_NE(base, h("<FXT/ >", a, "/nonexistent/tshark"));
    EXPECT_NE(base, h("<FXT/>", pref, "/nonexistent/tshark"));
    EXPECT_NE(base, h("<FXT/>", a, "/nonexistent/tshark2"));
    // The name is the prefix the test expects, then the hash as 16 zero-padded lowercase hex
    // digits, then ".ok".
    EXPECT_EQ(field_check_stamp_name(0xabc), "9.1.4-0000000000000abc.ok");
}

TEST(FieldCheckStamp, TwoPassMessageNamesThreeFieldsAndTheRest) {
    // The message names the first three fields and counts the other two as "+2 more".
    EXPECT_EQ(two_pass_message({"a", "b", "c", "d", "e"}),
              "references two-pass-only field(s) (a, b, c, +2 more) that render empty without tshark two-pass — add "
              "`-2` to [defaults].tshark-arg in trellisan.toml (or pass --tshark-arg=-2)");
    EXPECT_NE(two_pass_message({"a"}).find("(a) that"), std::string::npos);
}

class StampPruneTest : public pipeline_test::ScratchDir {};

TEST_F(StampPruneTest, KeepsCurrentVersionFirstThenTheNewest) {
    // 600 stamps: 50 current, 550 of an older version with rising modification times.
    for (int i = 0; i < 600; ++i) {
        bool current = i < 50;
        // The first 50 stamps carry the current prefix and the other 550 an older one. The index
        // goes into the 16-digit part so every name is distinct.
        std::string name = fmt::format("{}{:016x}.ok", current ? "9.1.4-" : "9.0.0-", i);
        touch(name);
        // Access and modification times are both set to 1000000 + i seconds, so a higher i is a
        // newer stamp.
        struct timeval tv[2] = {{1000000 + i, 0}, {1000000 + i, 0}};
        ::utimes(path(name).c_str(), tv);
    }
    touch("unrelated.txt");
    // 500 stamps are kept: all 50 current ones first, then the 450 newest older ones. The older
    // stamps run from i = 50 to 599, so i = 150 to 599 are kept and i = 50 to 149 are deleted.
    prune_field_check_stamps(root);
    auto left = list_field_check_stamps(root, "9.1.4-");
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(left->size(), 500u);
    size_t current = 0;
    int64_t oldest_older = INT64_MAX;
    for (const auto& s : *left) {
        current += s.current_version;
        if (!s.current_version) oldest_older = std::min(oldest_older, s.mtime_sec);
    }
    EXPECT_EQ(current, 50u);
    EXPECT_EQ(oldest_older, 1000000 + 150);  // the 450 newest of the older ones remain
    EXPECT_TRUE(has("unrelated.txt"));
}
