/*
 * Tests write_markdown, which turns the messages of a SessionTracker into Markdown files. In
 * implicit mode it writes one whole-flow document named after the capture's base name. In sessions
 * mode it writes one numbered file per closed session, sorted into type/outcome folders, and
 * prints a summary unless JSON output is on. The cases also cover endpoint labels on the port
 * axis, the two escaping functions, and failure when a folder cannot be created.
 */
#include "flow/markdown_writer.hpp"

#include "unit/flow/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace trellisan {
namespace {

// 1700000000 seconds renders as 2023-11-14T22:13:20Z. Each occurrence becomes its own numbered
// entry that shares the message's frame and time.
engine::FlowMessage message(uint32_t frame, std::vector<engine::MessageOccurrence> occ) {
    engine::FlowMessage m;
    m.src = {"10.0.0.1", "5060", std::nullopt};
    m.dst = {"10.0.0.2", std::nullopt, std::nullopt};
    m.frame = frame;
    m.timestamp = engine::Timestamp{1700000000, 0};
    m.occurrences = std::move(occ);
    return m;
}

RenderContext sessions_into(const std::string& dir) {
    RenderContext o;
    o.output_dir = dir;
    o.sessions_mode = true;
    return o;
}

// The session is closed; without an outcome no result is set, and such a session goes to the
// "incomplete" folder.
engine::Session session(const std::string& type, std::optional<engine::SessionOutcome> outcome) {
    engine::Session s;
    s.key = type + "::k";
    s.session_type = type;
    s.open = false;
    if (outcome) s.result = engine::SessionResult{*outcome, std::nullopt};
    return s;
}

TEST(MarkdownWriter, WholeFlowDocument) {
    flow_test::TempDir d;
    engine::SessionTracker tracker;
    tracker.implicit_mode = true;
    tracker.implicit = engine::new_implicit_session();
    // Two occurrences of frame 5 produce entries 00001 and 00002. Each occurrence holds a label
    // and "Name: value" lines; "bare" has no colon, so its attribute cell is empty.
    auto m = message(5, {{"a|b*c", {"Via: x|y", "bare"}, std::nullopt, std::nullopt}, {"<x>", {}, std::nullopt, std::nullopt}});
    m.remark = "line one\nline two";
    tracker.implicit->messages.push_back(m);
    RenderContext o;
    o.output_dir = d.path;
    o.input_file = "captures/call.pcapng";
    // The folder and extension of the input name are dropped, so "captures/call.pcapng" becomes
    // call.md.
    auto files = write_markdown("captures/call.pcapng", tracker, o);
    ASSERT_TRUE(files.ok()) << files.error().report();
    ASSERT_EQ(*files, std::vector<std::string>{d.file("call.md")});
    // Index cells escape '|' and '*' but leave "<x>" raw, while headings escape '*' and turn '<'
    // into "&lt;" but keep '|'. Only the remark's first line gets the "> " prefix, and the message
    // count counts entries.
    EXPECT_EQ(flow_test::slurp(d.file("call.md")),
              "# Message Trace\n\n- **Source:** Wireshark\n- **Capture:** call.pcapng\n- **Messages:** 2\n\n"
              "## Message Index\n\n| # | Frame | Timestamp | Source | Destination | Label |\n|---|---:|---|---|---|---|\n"
              "| [00001](#m00001) | 5 | 2023-11-14T22:13:20Z | 10.0.0.1 | 10.0.0.2 | a\\|b\\*c |\n"
              "| [00002](#m00002) | 5 | 2023-11-14T22:13:20Z | 10.0.0.1 | 10.0.0.2 | <x> |\n\n---\n"
              "\n## <a id=\"m00001\"></a>[00001] Frame 5 — a|b\\*c\n\n🕐 2023-11-14T22:13:20Z &nbsp; 10.0.0.1 ➜ 10.0.0.2\n"
              "\n> line one\nline two\n\n### Parameters\n| Attribute | Value |\n|---|---|\n| Via | x\\|y |\n|  | bare |\n\n---\n"
              "\n## <a id=\"m00002\"></a>[00002] Frame 5 — &lt;x&gt;\n\n🕐 2023-11-14T22:13:20Z &nbsp; 10.0.0.1 ➜ 10.0.0.2\n\n---\n");
    files = write_markdown("trace.pcap.gz", tracker, o);
    // Both ".gz" and ".pcap" are stripped, giving trace.md.
    EXPECT_EQ(files->at(0), d.file("trace.md"));
}

TEST(MarkdownWriter, OneFilePerSessionWithASummary) {
    flow_test::TempDir d;
    engine::SessionTracker tracker;
    using O = engine::SessionOutcome;
    // Files are numbered 00001 onward across all sessions in order. "SIP reg/x" becomes the folder
    // "SIP_reg_x", but the summary shows the raw type.
    tracker.closed_sessions = {session("sip", O::Success), session("SIP reg/x", O::Success), session("sip", O::Failure),
                               session("sip", std::nullopt)};
    tracker.closed_sessions[0].messages.push_back(message(1, {{"INVITE", {}, std::nullopt, std::nullopt}}));
    // A remark made only of spaces writes no quote block.
    tracker.closed_sessions[0].messages[0].remark = "   ";
    RenderContext o;
    o.output_dir = d.path;
    o.sessions_mode = true;
    testing::internal::CaptureStdout();
    auto files = write_markdown("x.pcap", tracker, o);
    auto out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(files.ok());
    EXPECT_EQ(*files, (std::vector<std::string>{d.file("sip/success/00001.md"), d.file("SIP_reg_x/success/00002.md"),
                                                d.file("sip/failure/00003.md"), d.file("sip/incomplete/00004.md")}));
    EXPECT_EQ(out.rfind("📋 Markdown Session Summary:\n", 0), 0u);
    for (auto line : {"  sip/success: 1 file\n", "  SIP reg/x/success: 1 file\n", "  sip/failure: 1 file\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;

    auto first = flow_test::slurp(d.file("sip/success/00001.md"));
    EXPECT_NE(first.find("- **Title:** Session key: sip::k (sip)\n- **Source:** Wireshark\n- **Session Key:** sip::k\n"
                         "- **Messages:** 1\n- **Result:** Session Result: success\n"),
              std::string::npos);
    EXPECT_EQ(first.find("> "), std::string::npos) << "a blank remark writes nothing";
    EXPECT_TRUE(flow_test::slurp(d.file("sip/failure/00003.md"))
                    .ends_with("- **Messages:** 0\n- **Result:** Session Result: failure\n\n## Message Index\n\n"
                               "| # | Frame | Timestamp | Source | Destination | Label |\n|---|---:|---|---|---|---|\n\n---\n"));

    // JSON output suppresses the printed summary.
    o.json_output = true;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(write_markdown("x.pcap", tracker, o).ok());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    // A tracker with no sessions writes no files and prints no summary.
    auto empty = write_markdown("x.pcap", engine::SessionTracker{}, sessions_into(d.path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(empty->empty());
}

TEST(MarkdownWriter, EndLabelsOnThePortAxis) {
    HostsMap hosts;
    insert_unique_ordered(hosts, "10.0.0.1", {"Host"});
    // The endpoint's own name "ignored" is not used; names come only from the hosts map.
    JsonEndpoint end{"ip", "10.0.0.1", JsonPort(uint16_t{5060}), "ignored", std::nullopt};
    // On the port axis the address's host name is joined to ":5060", an exact address:port key
    // wins outright, and without a map the raw address is used, with no brackets for IPv6 and a
    // text port as given.
    EXPECT_EQ(markdown_endpoint_label(end, &hosts, "port"), "Host:5060");
    EXPECT_EQ(markdown_endpoint_label(end, &hosts, "ip"), "Host");
    EXPECT_EQ(markdown_endpoint_label(end, nullptr, "port"), "10.0.0.1:5060");
    insert_unique_ordered(hosts, "10.0.0.1:5060", {"SIP"});
    EXPECT_EQ(markdown_endpoint_label(end, &hosts, "port"), "SIP");
    EXPECT_EQ(markdown_endpoint_label({"ip", "fe80::1", JsonPort(std::string("x")), {}, {}}, nullptr, "port"), "fe80::1:x");
}

TEST(MarkdownWriter, EscapingRules) {
    // Markdown specials get a backslash and '<' and '>' become entities, but '&' and '|' pass
    // through.
    EXPECT_EQ(escape_markdown("a\\b*_`[]<>&|"), "a\\\\b\\*\\_\\`\\[\\]&lt;&gt;&|");
    // In a cell, backslash, '|' and '*' are escaped, "\n" becomes a space and "\r" is dropped,
    // while '<', '>' and '&' stay raw.
    EXPECT_EQ(escape_markdown_cell("a\\b|c\nd\re*<>&"), "a\\\\b\\|c de\\*<>&");
}

TEST(MarkdownWriter, UncreatableFolderFails) {
    flow_test::TempDir d;
    // A regular file used as the output folder makes creating sip/success beneath it fail, and the
    // error names that full path.
    d.write("blocker", "");
    engine::SessionTracker tracker;
    tracker.closed_sessions = {session("sip", engine::SessionOutcome::Success)};
    auto r = write_markdown("x.pcap", tracker, sessions_into(d.file("blocker")));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to create directory " + d.file("blocker/sip/success"));
}

}  // namespace
}  // namespace trellisan
