/*
 * Builds the one-line session key and session result texts, and diagram titles taken from file
 * paths.
 */
#include "flow/session_text.hpp"

#include <gtest/gtest.h>

namespace trellisan {
namespace {

using engine::SessionOutcome;

TEST(SessionText, KeyAndResultLines) {
    engine::Session s;
    s.key = "sip::a1";
    s.session_type = "sip";
    // The key line adds the session type in parentheses, and an implicit session prints just
    // "implicit".
    EXPECT_EQ(session_key_line(s), "Session key: sip::a1 (sip)");
    EXPECT_EQ(session_key_line(engine::new_implicit_session()), "Session key: implicit");

    // A timeout uses an em dash and "active span", while other outcomes use a hyphen and
    // "duration".
    EXPECT_EQ(session_result_line("timeout", "idle 30.000s after last activity", 2.5),
              "Session Result: timeout — idle 30.000s after last activity (active span: 2.500s)");
    // Durations scale their unit: 0.15 s prints as 150.000ms, 75 s as 1m 15.000s, and zero or
    // negative values as 0.000µs.
    EXPECT_EQ(session_result_line("failure", "rejected", 0.15), "Session Result: failure - rejected (duration: 150.000ms)");
    EXPECT_EQ(session_result_line("late", "slow", std::nullopt), "Session Result: late - slow");
    EXPECT_EQ(session_result_line("success", std::nullopt, 0.0), "Session Result: success (duration: 0.000µs)");
    EXPECT_EQ(session_result_line("success", std::nullopt, 75.0), "Session Result: success (duration: 1m 15.000s)");
    EXPECT_EQ(session_result_line("success", std::nullopt, -3.0), "Session Result: success (duration: 0.000µs)");

    // A session with no result is incomplete. With a result, the duration is last_seen −
    // first_seen, here 11 − 10 = 1 s.
    EXPECT_EQ(session_result_line_for_session(s), "Session Result: incomplete");
    s.first_seen = engine::Timestamp{10, 0};
    s.last_seen = engine::Timestamp{11, 0};
    s.result = engine::SessionResult{SessionOutcome::Failure, "busy"};
    EXPECT_EQ(session_result_line_for_session(s), "Session Result: failure - busy (duration: 1.000s)");
}

TEST(SessionText, ResultLineOfAFlowFile) {
    std::vector<engine::FlowMessage> none;
    auto line = [&](std::optional<std::string> text, std::optional<std::string> fallback = {}) {
        return session_result_line_for_flow(none, text, fallback);
    };
    // The text is "outcome::reason", and an empty reason is dropped. An unknown outcome becomes
    // incomplete but keeps its reason, and empty text is incomplete.
    EXPECT_EQ(line("success::"), "Session Result: success");
    EXPECT_EQ(line("success"), "Session Result: success");
    EXPECT_EQ(line("bogus::why"), "Session Result: incomplete - why");
    EXPECT_EQ(line(""), "Session Result: incomplete");
    // Absent text falls back to the fallback argument, and with neither there is no line at all.
    EXPECT_EQ(line(std::nullopt, "timeout"), "Session Result: timeout");
    EXPECT_FALSE(line(std::nullopt));

    std::vector<engine::FlowMessage> flow(2);
    flow[0].timestamp = engine::Timestamp{100, 0};
    flow[1].timestamp = engine::Timestamp{102, 500000000};
    // For a timeout the active span runs from the first to the last timestamp: 102.5 − 100 = 2.5
    // s.
    EXPECT_EQ(session_result_line_for_flow(flow, std::nullopt, std::string("timeout")),
              "Session Result: timeout (active span: 2.500s)");
    std::swap(flow[0], flow[1]);
    // In the swapped order with a success result, the line carries no span.
    EXPECT_EQ(session_result_line_for_flow(flow, std::string("success"), std::nullopt), "Session Result: success");
}

TEST(SessionText, DiagramTitles) {
    struct Case { const char* path; const char* title; std::optional<std::string> folder; };
    // Up to the last three path parts join with " / " and the extension is dropped, and the folder
    // is the parent directory's name. With only two parts the title is just the stem. "..", "/"
    // and a part that is not valid UTF-8 take the fallbacks shown.
    for (const auto& c : {Case{"out/sip/success/00001.ndjson", "sip / success / 00001", "success"},
                          Case{"00001.ndjson", "00001", std::nullopt},
                          Case{"/tmp/x.ndjson", "/ / tmp / x", "tmp"},
                          Case{"a/x.ndjson", "x", std::nullopt},
                          Case{"out/a/b/.ndjson", "a / b / .ndjson", "b"},
                          Case{"a/b/..", "a / b / unknown", "b"},
                          Case{"a//b/./c.pdf", "a / b / c", "b"},
                          Case{"/", "Session", std::nullopt},
                          Case{"a/\xff/c.pdf", "c", std::nullopt}}) {
        auto t = diagram_title_from_path(c.path);
        EXPECT_EQ(t.title, c.title) << c.path;
        EXPECT_EQ(t.folder, c.folder) << c.path;
    }
}

}  // namespace
}  // namespace trellisan
