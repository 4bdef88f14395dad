/*
 * Checks session key resolution and track_message, which files flow messages into sessions by type
 * and key. resolve_key_group turns a group of fields into key alternatives, and
 * resolve_session_key joins the source, destination and protocol groups. session_keys_for_message
 * prefixes the type name and uses the fallback key when the main key cannot be resolved. The
 * tracking tests build a tracker with one type T keyed by field k, then feed messages with a frame
 * and a time. They then inspect open_sessions, closed_sessions and each session's result. The
 * cases cover start and stop rules, both time limits, the default type, deduplication, same-frame
 * merging, splitting by protocol instance and qualify rules.
 */
#include "engine_support.hpp"

using namespace trellisan;
using namespace trellisan::engine;
using namespace trellisan::engine::testing;

namespace {

// Every field in the group shares the same skip_inner; fallback is stored on the group as given.
fxt::SessionKeyGroup group(std::vector<std::string> names, bool fallback = false,
                           std::optional<uint64_t> skip_inner = std::nullopt) {
    fxt::SessionKeyGroup g;
    for (auto& n : names) g.field.push_back(fxt::SessionField{n, 0, skip_inner});
    g.fallback = fallback;
    return g;
}

std::vector<std::string> alternatives(const FieldValues& v, const fxt::SessionKeyGroup& g) {
    auto alts = resolve_key_group(v, g);
    if (!alts) return {"<none>"};
    std::vector<std::string> out;
    for (const auto& a : *alts) {
        std::string s;
        for (size_t i = 0; i < a.size(); ++i) s += (i ? "|" : "") + a[i];
        out.push_back(s);
    }
    return out;
}

// A tracker in sessions mode with one type `T` keyed by `k`.
SessionTracker tracker_with(fxt::SessionType type) {
    fxt::Fxt f;
    type.name = "T";
    // A protocol key of k is filled in only when the type brings none, so tests with their own key
    // keep it.
    if (type.key.protocol.field.empty()) type.key.protocol = group({"k"});
    f.session_types.push_back(type);
    return new_session_tracker(f);
}

// One occurrence labelled L anchored at 1, with field k set to key. start, stop and result set the
// session markers.
FlowMessage msg(const std::string& key, bool start = false, bool stop = false,
                std::optional<std::string> result = std::nullopt) {
    FlowMessage m;
    m.src.addr = "a";
    m.dst.addr = "b";
    m.occurrences.push_back(MessageOccurrence{"L", {}, std::nullopt, std::nullopt});
    m.occurrence_anchors.push_back(1);
    m.session_type = "T";
    m.session_start = start;
    m.session_stop = stop;
    m.session_result = std::move(result);
    m.field_values["k"] = key;
    return m;
}

PacketInfo at(uint32_t frame, double seconds) {
    auto whole = static_cast<int64_t>(seconds);
    // Rounds the fraction to the nearest nanosecond, so 10.5 becomes ts(10, 500000000).
    return PacketInfo{frame, ts(whole, static_cast<uint32_t>((seconds - static_cast<double>(whole)) * 1e9 + 0.5))};
}

// "(none)" stands for a session closed without any result.
std::string result_of(const Session& s) { return s.result ? format_session_result(*s.result) : "(none)"; }

}  // namespace

// Comma-separated values are lists. Lists of equal length pair up by position (1|x, 2|y), while
// unequal lengths give every combination (2 × 3 = 6). A missing field makes the group
// unresolvable. An empty value is one empty alternative, and a trailing comma adds another.
TEST(SessionKeys, GroupsAndCombinations) {
    FieldValues v{{"a", "1,2"}, {"b", "x,y"}, {"c", "x,y,z"}, {"e", ""}, {"f", "a,b,a"}, {"p", "a|b\\c"},
                  {"io", "outer,inner"}, {"t", "1,"}};
    EXPECT_EQ(alternatives(v, group({"a", "b"})), (std::vector<std::string>{"1|x", "2|y"}));
    EXPECT_EQ(alternatives(v, group({"a", "c"})),
              (std::vector<std::string>{"1|x", "1|y", "1|z", "2|x", "2|y", "2|z"}));
    EXPECT_EQ(alternatives(v, group({"a", "missing"})), (std::vector<std::string>{"<none>"}));
    EXPECT_EQ(alternatives(v, group({"e"})), (std::vector<std::string>{""}));
    EXPECT_EQ(alternatives(v, group({"t"})), (std::vector<std::string>{"1", ""}));
    // A fallback group skips empty fields and drops repeated values; with nothing left it does not
    // resolve.
    EXPECT_EQ(alternatives(v, group({"e", "f"}, true)), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(alternatives(v, group({"e"}, true)), (std::vector<std::string>{"<none>"}));
    // "|" and "\" inside a value are escaped with "\", so joined keys stay unambiguous.
    EXPECT_EQ(alternatives(v, group({"p"})), (std::vector<std::string>{"a\\|b\\\\c"}));
    // skip_inner counts from the innermost value: 0 picks inner and 1 outer. A count past the
    // outermost still gives outer, and no skip_inner keeps both.
    EXPECT_EQ(alternatives(v, group({"io"}, false, 0)), (std::vector<std::string>{"inner"}));
    EXPECT_EQ(alternatives(v, group({"io"}, false, 1)), (std::vector<std::string>{"outer"}));
    EXPECT_EQ(alternatives(v, group({"io"}, false, 5)), (std::vector<std::string>{"outer"}));
    EXPECT_EQ(alternatives(v, group({"io"})), (std::vector<std::string>{"outer", "inner"}));
    // The test expects b, the last of the distinct values a, b.
    EXPECT_EQ(alternatives(v, group({"f"}, true, 0)), (std::vector<std::string>{"b"}));
    EXPECT_EQ(alternatives(v, group({})), (std::vector<std::string>{""}));
}

TEST(SessionKeys, DirectionAgnosticOrderAndFallback) {
    fxt::SessionKey key;
    key.source = group({"ip.src", "udp.srcport"});
    key.destination = group({"ip.dst", "udp.dstport"});
    key.protocol = group({"sip.Call-ID"});
    FieldValues req{{"ip.src", "10.0.0.2"}, {"udp.srcport", "5060"}, {"ip.dst", "10.0.0.1"},
                    {"udp.dstport", "5062"}, {"sip.Call-ID", "abc"}};
    FieldValues reply{{"ip.src", "10.0.0.1"}, {"udp.srcport", "5062"}, {"ip.dst", "10.0.0.2"},
                      {"udp.dstport", "5060"}, {"sip.Call-ID", "abc"}};
    EXPECT_EQ(resolve_session_key(req, key, true), (std::vector<std::string>{"10.0.0.1|5062|10.0.0.2|5060|abc"}));
    EXPECT_EQ(resolve_session_key(reply, key, true), resolve_session_key(req, key, true));
    EXPECT_EQ(resolve_session_key(req, key, false), (std::vector<std::string>{"10.0.0.2|5060|10.0.0.1|5062|abc"}));

    // The main key needs a missing field, so the fallback key on k gives "T::v". A message of an
    // unknown type gets no keys at all.
    fxt::SessionType type;
    type.key.protocol = group({"missing"});
    type.fallback_key = fxt::SessionKey{};
    type.fallback_key->protocol = group({"k"});
    auto t = tracker_with(type);
    EXPECT_EQ(session_keys_for_message(t, msg("v")), (std::vector<std::string>{"T::v"}));
    FlowMessage unknown = msg("v");
    unknown.session_type = "U";
    EXPECT_TRUE(session_keys_for_message(t, unknown).empty());
}

TEST(SessionTracking, StartMiddleStop) {
    // T neither auto-starts nor sets limits, so only a start message can open a session.
    auto t = tracker_with({});
    track_message(t, at(1, 0), msg("x", false, true));          // stop without session: ignored
    track_message(t, at(2, 0), msg("x"));                       // middle without session, no auto-start
    EXPECT_TRUE(t.open_sessions.empty());
    // The repeated start joins the open session, which ends with frames 3, 4 and 5, spanning 1 s
    // to 3 s. The stop's session-result becomes the result, and the key is recorded in
    // closed_keys.
    track_message(t, at(3, 1), msg("x", true));
    track_message(t, at(4, 2), msg("x", true));                 // does not restart
    track_message(t, at(5, 3), msg("x", false, true, "failure::busy"));
    ASSERT_EQ(t.closed_sessions.size(), 1u);
    const Session& s = t.closed_sessions[0];
    EXPECT_EQ(s.key, "T::x");
    EXPECT_EQ(s.messages.size(), 3u);
    EXPECT_EQ(result_of(s), "failure::busy");
    EXPECT_EQ(s.first_seen, ts(1));
    EXPECT_EQ(s.last_seen, ts(3));
    EXPECT_TRUE(t.closed_keys.count("T::x"));
    // A stop without session-result leaves no result; the key can start again.
    track_message(t, at(6, 4), msg("x", true));
    track_message(t, at(7, 5), msg("x", false, true));
    EXPECT_EQ(result_of(t.closed_sessions[1]), "(none)");
}

// A stop 12 s after the start, past the 10 s limit, closes the session as late instead of with its
// own result.
TEST(SessionTracking, MaxDuration) {
    fxt::SessionType type;
    type.max_duration = 10;
    auto t = tracker_with(type);
    track_message(t, at(1, 0), msg("x", true));
    track_message(t, at(2, 12), msg("x", false, true, "success"));
    ASSERT_EQ(t.closed_sessions.size(), 1u);
    EXPECT_EQ(result_of(t.closed_sessions[0]), "late::exceeded max duration of 10.000s");

    // A start past the limit closes the old session as a timeout and opens a fresh one whose first
    // message is frame 4.
    track_message(t, at(3, 20), msg("y", true));
    track_message(t, at(4, 32), msg("y", true));
    ASSERT_EQ(t.closed_sessions.size(), 2u);
    EXPECT_EQ(result_of(t.closed_sessions[1]), "timeout::exceeded max duration of 10.000s");
    ASSERT_EQ(t.open_sessions.count("T::y"), 1u);
    EXPECT_EQ(t.open_sessions.at("T::y").messages[0].frame, 4u);
}

// The idle check is strict: a gap of exactly 5.0 s keeps the session, while 5.5 s (10.5 − 5.0)
// closes it. Without auto_start, the closing message does not reopen it.
TEST(SessionTracking, IdleTimeoutIsStrict) {
    fxt::SessionType type;
    type.idle_timeout = 5;
    auto t = tracker_with(type);
    track_message(t, at(1, 0), msg("x", true));
    track_message(t, at(2, 5.0), msg("x"));
    EXPECT_EQ(t.open_sessions.at("T::x").messages.size(), 2u);
    track_message(t, at(3, 10.5), msg("x"));
    ASSERT_EQ(t.closed_sessions.size(), 1u);
    EXPECT_EQ(result_of(t.closed_sessions[0]), "timeout::idle 5.000s after last activity");
    EXPECT_TRUE(t.open_sessions.empty()) << "no auto-start";

    // With auto_start, the message after the timeout opens a new auto-started session, which the
    // end-of-pass close marks mid-capture.
    type.auto_start = true;
    auto a = tracker_with(type);
    track_message(a, at(1, 0), msg("x"));
    track_message(a, at(2, 5.5), msg("x"));
    EXPECT_EQ(a.closed_sessions.size(), 1u);
    ASSERT_EQ(a.open_sessions.count("T::x"), 1u);
    EXPECT_TRUE(a.open_sessions.at("T::x").auto_started);
    close_open_sessions(a);
    EXPECT_EQ(result_of(a.closed_sessions.back()), "incomplete::mid-capture");
}

// An untyped message goes to the default type. Three identical copies over frames 1, 2 and 2 leave
// one stored message and a deduplicated count of 1.
TEST(SessionTracking, DefaultTypeAndDedup) {
    fxt::SessionType type;
    type.default_ = true;
    type.auto_start = true;
    auto t = tracker_with(type);
    FlowMessage untyped = msg("x");
    untyped.session_type.reset();
    untyped.filter = true;
    untyped.src.port = "5060";
    track_message(t, at(1, 0), untyped);
    track_message(t, at(2, 0), untyped);
    track_message(t, at(2, 0), untyped);
    EXPECT_EQ(t.deduplicated, 1u);
    EXPECT_EQ(t.open_sessions.at("T::x").messages.size(), 1u);

    // Without a default type, an untyped message is dropped even when it is a start.
    auto none = tracker_with({});
    none.default_session_type.reset();
    FlowMessage lost = msg("x", true);
    lost.session_type.reset();
    track_message(none, at(1, 0), lost);
    EXPECT_TRUE(none.open_sessions.empty());
}

// Two messages for one key in the same frame merge into one: occurrences are concatenated (L, M),
// and the anchor is not repeated. The first message's remark stays on the message, while the
// second's moves onto its own occurrence.
TEST(SessionTracking, SameFrameMergesKeepingRemarks) {
    auto t = tracker_with({});
    FlowMessage first = msg("x", true);
    first.remark = "first";
    FlowMessage second = msg("x");
    second.occurrences[0].label = "M";
    second.remark = "second";
    track_message(t, at(1, 0), first);
    track_message(t, at(1, 0), second);
    const auto& msgs = t.open_sessions.at("T::x").messages;
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(labels(msgs[0]), (std::vector<std::string>{"L", "M"}));
    EXPECT_EQ(msgs[0].remark, "first");
    EXPECT_FALSE(msgs[0].occurrences[0].remark.has_value());
    EXPECT_EQ(msgs[0].occurrences[1].remark, "second");
    EXPECT_EQ(msgs[0].occurrence_anchors.size(), 1u);
}

// k holds "a,b", and each anchor has its own k, so the message is split: T::a gets occurrence L
// and T::b gets M. The copy for b carries no anchors.
TEST(SessionTracking, SplitByProtoInstance) {
    fxt::SessionType type;
    type.auto_start = true;
    auto t = tracker_with(type);
    FlowMessage m = msg("a,b");
    m.occurrences.push_back(MessageOccurrence{"M", {}, std::nullopt, std::nullopt});
    m.occurrence_anchors = {4, 5};
    m.instance_values[4]["k"] = "a";
    m.instance_values[5]["k"] = "b";
    track_message(t, at(1, 0), m);
    ASSERT_EQ(t.open_sessions.size(), 2u);
    EXPECT_EQ(labels(t.open_sessions.at("T::a").messages[0]), (std::vector<std::string>{"L"}));
    EXPECT_EQ(labels(t.open_sessions.at("T::b").messages[0]), (std::vector<std::string>{"M"}));
    EXPECT_TRUE(t.open_sessions.at("T::b").messages[0].occurrence_anchors.empty());

    // One instance without a key of its own: the whole message goes to every key.
    auto u = tracker_with(type);
    // Anchor 6 has no instance values, so the split is abandoned and the message-level "a,b" sends
    // the whole message to both keys.
    m.instance_values.erase(5);
    m.occurrence_anchors = {4, 6};
    track_message(u, at(1, 0), m);
    ASSERT_EQ(u.open_sessions.size(), 2u);
    EXPECT_EQ(labels(u.open_sessions.at("T::b").messages[0]), (std::vector<std::string>{"L", "M"}));
}

TEST(SessionTracking, QualifyRules) {
    auto field = [](std::string name, std::optional<std::string> value = std::nullopt) {
        fxt::QualifyField f;
        f.text = std::move(name);
        f.value = std::move(value);
        return f;
    };
    fxt::SessionType type;
    type.auto_start = true;
    fxt::Qualify q;
    // Listed values are comma separated and trimmed, so "1, 2" admits 2 and rejects 3; only T::k2
    // opens.
    q.field.push_back(field("x", "1, 2"));
    type.qualify.push_back(q);
    auto t = tracker_with(type);
    FlowMessage two = msg("k2");
    two.field_values["x"] = "2";
    FlowMessage three = msg("k3");
    three.field_values["x"] = "3";
    track_message(t, at(1, 0), two);
    track_message(t, at(2, 0), three);
    EXPECT_EQ(t.open_sessions.size(), 1u);
    EXPECT_TRUE(t.open_sessions.count("T::k2"));

    fxt::SessionType or_type;
    or_type.auto_start = true;
    fxt::Qualify oq;
    // With Or logic and a single not-exists rule, a message lacking y qualifies and one carrying y
    // does not.
    oq.logic = fxt::QualifyLogic::Or;
    oq.not_exists.push_back(fxt::NotExists{"y"});
    or_type.qualify.push_back(oq);
    auto o = tracker_with(or_type);
    FlowMessage with_y = msg("ky");
    with_y.field_values["y"] = "1";
    track_message(o, at(1, 0), msg("kn"));
    track_message(o, at(2, 0), with_y);
    EXPECT_EQ(o.open_sessions.size(), 1u);
    EXPECT_TRUE(o.open_sessions.count("T::kn"));

    fxt::QualifyField range = field("n");
    range.value_min = "10";
    range.value_max = "200";
    // 9 is below the minimum, 150x is admitted, and 200 matches the inclusive maximum.
    EXPECT_FALSE(qualify_value_matches(range, "9"));
    EXPECT_TRUE(qualify_value_matches(range, "150x"));
    EXPECT_TRUE(qualify_value_matches(range, "200"));
    // One sign at most: "+-1" is no number and compares as text ("+" sorts before "1").
    range.value_min = "-5";
    range.value_max = "5";
    EXPECT_TRUE(qualify_value_matches(range, "-1"));
    EXPECT_TRUE(qualify_value_matches(range, "+1"));
    EXPECT_FALSE(qualify_value_matches(range, "+-1"));
    // Listed values are trimmed of any white space, not only ASCII blanks.
    fxt::QualifyField listed = field("v", "a,\u00A0b\u2003, c");
    EXPECT_TRUE(qualify_value_matches(listed, "b"));
    EXPECT_TRUE(qualify_value_matches(listed, "c"));
    // The probed value itself is not trimmed, so " c" fails.
    EXPECT_FALSE(qualify_value_matches(listed, " c"));
    fxt::QualifyField re = field("r");
    re.value_regex = "^ab+$";
    EXPECT_TRUE(qualify_value_matches(re, "abbb"));
    EXPECT_FALSE(qualify_value_matches(re, "xab"));
    re.value_regex = "([";
    // Clearing the cache makes the new pattern be compiled instead of reusing the one built for
    // ^ab+$. The test expects a pattern that cannot compile to admit every value.
    re.value_regex_cache = {};
    EXPECT_TRUE(qualify_value_matches(re, "anything"));
}
