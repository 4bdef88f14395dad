/*
 * Tests how resolve_formats turns the requested formats, the sessions flag, the input count and
 * the capture size into a plan of resolved formats, a trees flag and a per-capture flag. Two calls
 * then refine such a plan: resolve_capture_formats decides each capture of a multi-input run
 * again, and apply_session_rule can switch an Auto-derived Combined to Lazy in sessions mode. In
 * the tests, auto picks Combined with trees up to kHtmlSizeThreshold, and above it Pdf in explore
 * mode or Lazy in sessions mode.
 */
#include "pipeline/formats.hpp"

#include <gtest/gtest.h>

using namespace trellisan;
using F = OutputFormat;
using List = std::vector<F>;

namespace {
// An empty list is what the tests pass for auto; with it the plan reports first_auto as 0.
GenerateArgs json_args(List formats = {}) {
    GenerateArgs a;
    a.format = std::move(formats);
    a.output_mode = OutputMode::Json;
    return a;
}
// 2^20 bytes, so 40 * MiB is the size that the refusal below prints as "40 MB".
constexpr uint64_t MiB = 1048576;
}  // namespace

TEST(FormatResolution, AutoFollowsTheSizeThresholdAndTheTemplateMode) {
    struct Case {
        bool sessions;
        uint64_t total;
        List resolved;
        bool trees;
    };
    // Exactly the threshold still gets Combined with trees, and one byte more is enough to switch
    // the choice.
    for (const auto& c : std::vector<Case>{
             {false, kHtmlSizeThreshold, {F::Combined}, true},
             {false, kHtmlSizeThreshold + 1, {F::Pdf}, false},
             {true, kHtmlSizeThreshold + 1, {F::Lazy}, false},
         }) {
        auto plan = resolve_formats(json_args(), c.sessions, 1, c.total);
        ASSERT_TRUE(plan.ok());
        EXPECT_EQ(plan->resolved, c.resolved);
        EXPECT_EQ(plan->trees, c.trees);
        EXPECT_EQ(plan->first_auto, size_t{0});
    }
}

TEST(FormatResolution, HtmlOverALargeExploreCaptureIsRefusedAndSessionsLoseTrees) {
    // An explicit Html in explore mode is refused outright rather than downgraded, because it
    // needs trees that a 40 MiB capture cannot get.
    auto refused = resolve_formats(json_args({F::Html}), false, 1, 40 * MiB);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().message().starts_with("🛑 --format html/combined needs the per-message field tree, "
                                                      "but a 40 MB capture"));
    // The same size in sessions mode is accepted, and only the trees are dropped.
    auto sessions = resolve_formats(json_args({F::Combined}), true, 1, 40 * MiB);
    ASSERT_TRUE(sessions.ok());
    EXPECT_FALSE(sessions->trees);
    // Combined together with Pdf is refused even for a one-byte sessions capture, so size plays no
    // part in this refusal.
    auto bad = resolve_formats(json_args({F::Combined, F::Pdf}), true, 1, 1);
    ASSERT_FALSE(bad.ok());
}

TEST(FormatResolution, EmitTreesOnlyBelowTheThreshold) {
    auto a = json_args({F::Ndjson});
    a.emit_trees = true;
    // emit_trees asks for trees, but the 20 MiB case shows that the size limit still wins.
    EXPECT_TRUE(resolve_formats(a, false, 1, 1 * MiB)->trees);
    EXPECT_FALSE(resolve_formats(a, false, 1, 20 * MiB)->trees);
}

TEST(FormatResolution, AutoIsDecidedAgainPerIndependentCapture) {
    // Three independent inputs totalling 55 MiB resolve to Pdf for the run, but per_capture marks
    // that each capture is decided again.
    auto plan = resolve_formats(json_args(), false, 3, 55 * MiB);
    ASSERT_TRUE(plan.ok());
    EXPECT_TRUE(plan->per_capture);
    EXPECT_EQ(plan->resolved, List{F::Pdf});
    // Each capture is judged by its own size and session flag, not by the run total: 5 MiB gets
    // Combined with trees, while 20 MiB with sessions gets Lazy.
    auto small = resolve_capture_formats(*plan, false, 5 * MiB);
    EXPECT_EQ(small.formats, List{F::Combined});
    EXPECT_TRUE(small.trees);
    auto large = resolve_capture_formats(*plan, true, 20 * MiB);
    EXPECT_EQ(large.formats, List{F::Lazy});
    EXPECT_FALSE(large.trees);

    // Merged inputs form one capture, so nothing is decided per capture.
    auto merged_args = json_args();
    merged_args.merge_inputs = true;
    EXPECT_FALSE(resolve_formats(merged_args, false, 3, 55 * MiB)->per_capture);
}

TEST(FormatResolution, SessionRuleSwitchesOnlyAutosCombined) {
    // Auto in sessions mode at 10 MiB resolves to Combined in slot 0, and the explicit Ndjson
    // stays in slot 1.
    auto plan = resolve_formats(json_args({F::Auto, F::Ndjson}), true, 1, 10 * MiB);
    ASSERT_TRUE(plan.ok());
    List formats = plan->resolved;
    // A value of 1000 leaves the list untouched and returns false, while 1500 returns true and
    // rewrites only the auto slot.
    EXPECT_FALSE(apply_session_rule(*plan, true, 1000, formats, false));
    EXPECT_TRUE(apply_session_rule(*plan, true, 1500, formats, false));
    EXPECT_EQ(formats, (List{F::Lazy, F::Ndjson}));

    // A Combined that the user named is never switched, whatever the count.
    auto explicit_plan = resolve_formats(json_args({F::Combined}), true, 1, 10 * MiB);
    List kept = explicit_plan->resolved;
    EXPECT_FALSE(apply_session_rule(*explicit_plan, true, 1500, kept, false));
    EXPECT_EQ(kept, List{F::Combined});
}
