// analyze_capture's generators against the real knowledge base and sample-coverage table:
// hints, sample ranking, advice paragraphs, user link types, frame-count parsing, the
// detail level and budget, and the key files found beside a capture.
#include "mcp/analyze_capture_advice.hpp"
#include "mcp/gtpu_note.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace trellisan::mcp;
namespace fs = std::filesystem;

namespace {

// Builds a scan of bare protocol names with no shownames, for tests that only care about which
// protocols appear.
std::vector<ScannedProtocol> scan_of(std::initializer_list<std::string> names) {
    std::vector<ScannedProtocol> scan;
    for (const auto& n : names) scan.push_back({n, {}});
    return scan;
}

// Builds a hint with only name, message element and frame count set; the element defaults to
// udp-message and the count to zero.
ProtocolInfo hint(std::string name, std::string element = "udp-message", uint64_t frames = 0) {
    ProtocolInfo h;
    h.name = std::move(name);
    h.message_element = std::move(element);
    h.frame_count = frames;
    return h;
}

// A nullopt selection means no filter. An empty vector instead selects nothing, as the selection
// test shows.
std::vector<ProtocolInfo> hints_of(const std::vector<ScannedProtocol>& scan) {
    return build_authoring_hints(scan, std::nullopt);
}

// Counts occurrences by restarting the search one byte past each match, so overlapping matches are
// counted too.
size_t count_of(const std::string& text, std::string_view needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(AnalyzeHints, MessageElementFollowsTheCapture) {
    // Link and transport layers (eth, ip, udp) yield no hint of their own; only DNS comes back.
    auto dns = hints_of(scan_of({"eth", "ip", "udp", "dns"}));
    ASSERT_EQ(dns.size(), 1u);
    EXPECT_EQ(dns[0].name, "DNS");
    EXPECT_EQ(dns[0].message_element, "udp-message");
    EXPECT_EQ(dns[0].session_recommendation->transport, "udp");
    EXPECT_FALSE(dns[0].session_recommendation->needs_tcp_lifecycle);
    EXPECT_TRUE(dns[0].session_recommendation->direction_agnostic);
    // An IP capture must not end its gotchas with a Non-IP or Non-Ethernet linktype warning.
    EXPECT_FALSE(dns[0].gotchas.back().starts_with("Non-"));

    // UDP-carried protocol seen only over TCP.
    auto swapped = hints_of(scan_of({"eth", "ip", "tcp", "dns"}));
    EXPECT_EQ(swapped[0].message_element, "tcp-message");
    EXPECT_EQ(swapped[0].session_recommendation->transport, "tcp");
    EXPECT_TRUE(swapped[0].session_recommendation->needs_tcp_lifecycle);

    // Without any IP layer, LLDP falls back to the generic message element and a custom transport.
    // Its last gotcha shows address replacement for non-Ethernet addressing.
    auto lldp = hints_of(scan_of({"lldp"}));
    ASSERT_EQ(lldp.size(), 1u);
    EXPECT_EQ(lldp[0].message_element, "message");
    EXPECT_EQ(lldp[0].session_recommendation->transport, "custom");
    EXPECT_NE(lldp[0].gotchas.back().find(R"(replace="Local">lldp.address</address>)"), std::string::npos);
    EXPECT_TRUE(lldp[0].gotchas.back().starts_with("Non-Ethernet linktype detected"));

    // DNS with no link layer at all gets the Non-IP warning, checked both by exact text and by its
    // byte length.
    auto bare = hints_of(scan_of({"dns"}));
    EXPECT_EQ(bare[0].message_element, "message");
    EXPECT_EQ(bare[0].gotchas.back(),
              "Non-IP linktype detected. Use <message> with explicit <source>/<destination> addressing.");
    EXPECT_EQ(bare[0].gotchas.back().size(), 88u);
    // Ethernet present but no ip or udp is still enough for DNS to keep udp-message.
    EXPECT_EQ(hints_of(scan_of({"eth", "dns"}))[0].message_element, "udp-message");
}

TEST(AnalyzeHints, SelectionExamplesAndOverrides) {
    auto scan = scan_of({"eth", "ip", "sctp", "diameter", "dns", "udp"});
    // SCTP gets a hint, unlike eth, ip and udp, so three hints come from this scan.
    EXPECT_EQ(hints_of(scan).size(), 3u);  // Diameter, DNS, SCTP
    // The selection uses lower-case scan names and limits key_fields to at most 10.
    auto only = build_authoring_hints(scan, std::vector<std::string>{"diameter"});
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].name, "Diameter");
    EXPECT_LE(only[0].key_fields.size(), 10u);
    // An empty selection vector yields no hints, unlike the nullopt used by hints_of.
    EXPECT_TRUE(build_authoring_hints(scan, std::vector<std::string>{}).empty());
    EXPECT_TRUE(hints_of({}).empty());

    // Opcode examples keep at most three. A 60-byte example passes unchanged, while the 61-byte
    // one is cut to 57 bytes plus "..." to total 60. In straddle a 57-byte cut would split é, so
    // it backs off to 56 bytes.
    std::string sixty(60, 'a'), sixty_one(61, 'b');
    std::string straddle = std::string(56, 'c') + "é" + "tail";  // é occupies bytes 56-57
    std::vector<ScannedProtocol> sip = {{"udp", {}}, {"sip", {sixty, sixty_one, straddle, "fourth"}}};
    auto h = hints_of(sip);
    ASSERT_EQ(h[0].opcode_examples.size(), 3u);
    EXPECT_EQ(h[0].opcode_examples[0], sixty);
    EXPECT_EQ(h[0].opcode_examples[1], std::string(57, 'b') + "...");
    EXPECT_EQ(h[0].opcode_examples[2], std::string(56, 'c') + "...");

    // Scan names with underscores or hyphens map to display names (rpc_netlogon → Netlogon), but a
    // bare "netlogon" is not recognized and yields no hint.
    auto netlogon = hints_of({{"rpc_netlogon", {"Netlogon request"}}, {"mpls-echo", {}}});
    ASSERT_EQ(netlogon.size(), 2u);
    EXPECT_EQ(netlogon[0].name, "Netlogon");
    EXPECT_EQ(netlogon[0].opcode_examples, std::vector<std::string>{"Netlogon request"});
    EXPECT_EQ(netlogon[1].name, "MPLS Echo");
    EXPECT_TRUE(hints_of(scan_of({"netlogon"})).empty());
}

TEST(AnalyzeHints, SessionSlugsAndTunnels) {
    // Slugs are lower-cased, with separators such as '/', '.' and spaces becoming hyphens and '+'
    // dropped. Three hyphens in a row come out as two.
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{{"HTTP/2", "http-2"},
                                                                           {"802.1X/EAPOL", "802-1x-eapol"},
                                                                           {"IEEE 802.15.4", "ieee-802-15-4"},
                                                                           {"TACACS+", "tacacs"},
                                                                           {"a---b", "a--b"}})
        EXPECT_EQ(session_type_slug(in), out) << in;
    // Each call resumes at pos and returns the next tunnel name, advancing pos. The trailing
    // lower-case "gtp" is not matched, so the third call returns nullopt.
    std::vector<ProtocolInfo> hints = {hint("GTP"), hint("HTTP"), hint("VXLAN"), hint("gtp")};
    size_t pos = 0;
    EXPECT_EQ(is_tunnel_protocol(hints, pos), "GTP");
    EXPECT_EQ(is_tunnel_protocol(hints, pos), "VXLAN");
    EXPECT_EQ(is_tunnel_protocol(hints, pos), std::nullopt);
}

TEST(AnalyzeTables, SessionKeysLinkFilterAndSctpCandidates) {
    // HTTP over TCP needs no special session key, so nothing is recommended.
    EXPECT_TRUE(session_key_recommendations(scan_of({"http", "tcp"})).empty());
    // Both "HTTP2" and "h2" map to HTTP/2, which appears once, after QUIC.
    auto keys = session_key_recommendations(scan_of({"quic", "HTTP2", "h2"}));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].protocol, "QUIC");
    EXPECT_EQ(keys[1].protocol, "HTTP/2");
    EXPECT_EQ(keys[1].recommended_key, "http2.streamid");

    // Known link, transport and application names are all dropped (dns included); only the unknown
    // "zork" survives.
    EXPECT_EQ(filter_link_transport_protocols(scan_of({"frame", "geninfo", "eth", "ip", "udp", "dns", "zork"})),
              std::vector<std::string>{"zork"});
    // Alias spellings and dotted names under a known prefix (dns.extra, vlan.tag) are removed too.
    EXPECT_TRUE(filter_link_transport_protocols(
                    scan_of({"rpc_netlogon", "mpls-echo", "netlogon", "mpls_echo", "dns.extra", "vlan.tag"}))
                    .empty());
    // Matching is case-sensitive and needs a known prefix: "ETH", "Diameter" and "foo.bar" all
    // survive.
    EXPECT_EQ(filter_link_transport_protocols(scan_of({"foo.bar", "ETH", "Diameter"})),
              (std::vector<std::string>{"foo.bar", "ETH", "Diameter"}));

    // The candidate list is fixed and ordered; the SCTP advice test below expects the same order.
    EXPECT_EQ(sctp_payload_candidates(),
              (std::vector<std::string>{"diameter", "s1ap", "x2ap", "f1ap", "xnap", "ngap", "sgsap", "m3ua"}));
}

// Each case pairs a scan with the link type find_user_dlt should report. The value can come from a
// user_dlt "DLT: N" showname, with leading zeros and trailing text allowed. A frame "(DLT=N)"
// showname wins over user_dlt, as in the fourth case. Values 163, 99999 and a non-number give
// nullopt, as do Ethernet frames and an empty scan.
TEST(AnalyzeDltUser, FindsTheLinkType) {
    struct Case {
        std::vector<ScannedProtocol> scan;
        std::optional<uint16_t> dlt;
    };
    std::vector<Case> cases = {
        {{{"user_dlt", {"DLT: 147"}}}, 147},
        {{{"user_dlt", {"DLT: 0150, payload"}}}, 150},
        {{{"user_dlt", {"DLT: 163", "DLT: 99999", "DLT: x"}}}, std::nullopt},
        {{{"user_dlt", {"DLT: 163"}}, {"frame", {"Encapsulation type: USER 3 (DLT=150)"}}}, 150},
        {{{"frame", {"Encapsulation type: USER 16 (DLT=163)"}}}, std::nullopt},
        {{{"frame", {"Encapsulation type: Ethernet (1)"}}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(find_user_dlt(cases[i].scan), cases[i].dlt) << i;
}

TEST(AnalyzeDltUser, RecipeText) {
    // A DLT with its own entry prints one bullet; for 150 that is the s1ap recipe.
    std::string one = dlt_user_recipe_text(uint16_t{150});
    EXPECT_EQ(count_of(one, "  • DLT="), 1u);
    EXPECT_NE(one.find("  • DLT=150 → s1ap: "), std::string::npos);
    // No DLT, 153 and 162 all print the full table of six bullets in ascending DLT order.
    for (std::optional<uint16_t> dlt : {std::optional<uint16_t>{}, std::optional<uint16_t>{153}, std::optional<uint16_t>{162}}) {
        std::string all = dlt_user_recipe_text(dlt);
        EXPECT_EQ(count_of(all, "  • DLT="), 6u);
        EXPECT_LT(all.find("DLT=147"), all.find("DLT=148"));
    }
    // The mac-lte recipe gives the same uat option twice: as a triple-quoted trellisan.toml string
    // and as a JSON-escaped MCP tshark_args array.
    std::string mac = dlt_user_recipe_text(uint16_t{147});
    EXPECT_NE(mac.find("    trellisan.toml: tshark-args = '''-o 'uat:user_dlts:\"User 0 (DLT=147)\",\"mac-lte\",\"0\","
                       "\"\",\"0\",\"\"' '''\n"),
              std::string::npos);
    EXPECT_NE(mac.find("    MCP tshark_args: [\"-o\", \"uat:user_dlts:\\\"User 0 (DLT=147)\\\",\\\"mac-lte\\\",\\\"0\\\","
                       "\\\"\\\",\\\"0\\\",\\\"\\\"\"]\n"),
              std::string::npos);
    EXPECT_NE(mac.find("    Suggested FXT base: samples/4g-lte/explore.fxt.xml — "), std::string::npos);
    EXPECT_TRUE(mac.ends_with("and author a custom FXT."));
    EXPECT_TRUE(mac.starts_with("PCAP uses a custom DLT_USER linktype"));

    // The 149 recipe also enables the six UDP heuristics, both in the toml line and as separate
    // array elements.
    std::string udp = dlt_user_recipe_text(uint16_t{149});
    EXPECT_NE(udp.find("\"' --enable-heuristic mac_lte_udp --enable-heuristic mac_nr_udp --enable-heuristic rlc_lte_udp "
                       "--enable-heuristic rlc_nr_udp --enable-heuristic pdcp_lte_udp --enable-heuristic pdcp_nr_udp "
                       "'''\n"),
              std::string::npos);
    EXPECT_NE(udp.find("\\\"\\\"\", \"--enable-heuristic\", \"mac_lte_udp\", "), std::string::npos);
    EXPECT_NE(udp.find("\"pdcp_nr_udp\"]\n"), std::string::npos);

    // Four steps; the first names the sample and the DLT mapping, and the last tells the reader to
    // read the given reference path.
    auto steps = dlt_user_next_steps(uint16_t{147}, "/ref.md");
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_NE(steps[0].description.find("5g-attach) (DLT 147 → mac-lte) — creates"), std::string::npos);
    EXPECT_EQ(steps[3].tool, "Read");
    EXPECT_TRUE(steps[3].description.starts_with("Read /ref.md for FXT syntax"));
    // Without a DLT, the first step omits the "(DLT … → …)" mapping.
    EXPECT_NE(dlt_user_next_steps(std::nullopt, "r")[0].description.find("5g-attach) — creates"), std::string::npos);
}

TEST(AnalyzeCounts, HierarchyAndIntervalOutput) {
    // A leading '+' is accepted and the full uint64 range parses. Empty text, a lone sign,
    // trailing garbage, a minus sign and overflow by one all give nullopt.
    EXPECT_EQ(parse_frame_count("+12"), 12u);
    EXPECT_EQ(parse_frame_count("18446744073709551615"), UINT64_MAX);
    for (const char* bad : {"", "+", "1x", "-1", "18446744073709551616"}) EXPECT_EQ(parse_frame_count(bad), std::nullopt);

    std::vector<ProtocolInfo> hints = {hint("SIP"), hint("RTP"), hint("RTCP"), hint("NoSuchRow")};
    // The sip row holds a malformed "frames:x" before "frames:12", and the valid later value is
    // used. A CRLF line end is tolerated. rtp has two rows (3 and 2), zork has no hint, and RTCP
    // and NoSuchRow have no row.
    apply_hierarchy_counts(
        "===\nProtocol Hierarchy Statistics\n  eth  frames:30 bytes:9\n    sip  frames:x frames:12 bytes:900\r\n"
        "    rtp  frames:+3 bytes:1\n      rtp  frames:2\n    zork frames:99\n",
        hints);
    EXPECT_EQ(hints[0].frame_count, 12u);
    EXPECT_EQ(hints[1].frame_count, 3u);  // the larger of two lines
    EXPECT_EQ(hints[2].frame_count, 0u);

    // Only hints still at zero frames that have a display filter get one, paired with their index
    // into hints.
    auto filters = interval_filters(hints);
    ASSERT_EQ(filters.size(), 1u);  // RTCP only: NoSuchRow has no row
    EXPECT_EQ(filters[0], (std::pair<size_t, std::string>{2, "rtcp"}));
    hints.push_back(hint("DNS"));
    filters = interval_filters(hints);
    // The interval row holds a frames/bytes pair per filter in filter order. RTCP gets 7, and
    // DNS's pair is 0, so DNS stays at 0.
    apply_interval_counts("| Interval | Frames | Bytes |\n|  0.0 <> 2.5 |     7 |   700 |     0 |  0 |\n", filters, hints);
    EXPECT_EQ(hints[2].frame_count, 7u);
    EXPECT_EQ(hints[4].frame_count, 0u);
}

TEST(AnalyzeSamples, SipRtpRtcp) {
    // Frame counts and priorities are set so the ranking is deterministic.
    std::vector<ProtocolInfo> hints = {hint("SIP", "udp-message", 40), hint("RTP", "udp-message", 400),
                                       hint("RTCP", "udp-message", 8)};
    hints[0].priority = 80;
    hints[1].priority = 10;
    hints[2].priority = 80;
    auto s = suggest_sample_templates(hints);
    ASSERT_GE(s.templates.size(), 2u);
    // The sip-rtp sample covers all three protocols (score 1.0) and ranks first, sip-video second,
    // with at most eight entries and no sessions file listed.
    EXPECT_EQ(s.templates[0].template_path, "sip-rtp/explore.fxt.xml");
    EXPECT_EQ(s.templates[0].match_score, 1.0f);
    EXPECT_TRUE(s.templates[0].full_coverage);
    EXPECT_EQ(s.templates[1].template_path, "sip-video/explore.fxt.xml");
    EXPECT_LE(s.templates.size(), 8u);
    for (const auto& t : s.templates) EXPECT_NE(t.template_path, "sip-rtp/sessions.fxt.xml");
    EXPECT_TRUE(s.paragraph.starts_with("Detected 3 protocol(s): SIP, RTP, RTCP. "));
}

TEST(AnalyzeSamples, FiveGCoreTieAndF1u) {
    std::vector<ProtocolInfo> core;
    // Two samples tie for the top with full coverage, so the paragraph offers both instead of
    // picking one.
    for (auto n : {"NGAP", "NAS-5GS", "HTTP/2", "PFCP", "GTP-U"}) core.push_back(hint(n));
    auto s = suggest_sample_templates(core);
    ASSERT_GE(s.templates.size(), 2u);
    EXPECT_EQ(s.templates[0].template_path, "5g-attach/explore.fxt.xml");
    EXPECT_EQ(s.templates[1].template_path, "5g-core-free5gc/explore.fxt.xml");
    EXPECT_EQ(s.paragraph,
              "Detected 5 protocol(s): NGAP, NAS-5GS, HTTP/2, PFCP, GTP-U. Two built-in samples cover this capture's "
              "protocols equally well — pick whichever better matches your capture's scenario; both will fire "
              "correctly:\n- `5g-attach` — tightly fits the detected protocol set\n- `5g-core-free5gc` — tightly fits "
              "the detected protocol set\nThen call `materialize_config` with this pcap_file and `template: \"<chosen "
              "sample>\"` to copy that sample's explore.fxt.xml + sessions.fxt.xml beside the pcap and write "
              "trellisan.toml, and run explore / extract_sessions with the copies in the pcap directory. (CLI: "
              "`trellisan new 5g-attach` or `5g-core-free5gc`.)");

    // For GTP plus NRUP the f1u sample covers both; protocols_covered lists NRUP before GTP, which
    // is not hint order.
    auto f1u = suggest_sample_templates({hint("GTP"), hint("NRUP")});
    ASSERT_FALSE(f1u.templates.empty());
    EXPECT_EQ(f1u.templates[0].template_path, "f1u/explore.fxt.xml");
    EXPECT_TRUE(f1u.templates[0].full_coverage);
    EXPECT_EQ(f1u.templates[0].protocols_covered, (std::vector<std::string>{"NRUP", "GTP"}));

    // No extra protocols means a tight fit; otherwise the extras are joined with " + ".
    EXPECT_EQ(sample_scope_note({}), "tightly fits the detected protocol set");
    EXPECT_EQ(sample_scope_note({"A", "B"}), "broader scope; also designed for A + B (not present in this capture)");
    // A protocol with no sample yields no templates and a paragraph that says so.
    auto none = suggest_sample_templates({hint("NoSample")});
    EXPECT_TRUE(none.templates.empty());
    EXPECT_TRUE(none.paragraph.starts_with("Detected 1 protocol(s): NoSample. No built-in sample covers them."));
}

TEST(AnalyzeAdvice, Paragraphs) {
    // Runs append_authoring_advice into an empty string, so an empty result means no paragraph was
    // added.
    auto advice = [](std::vector<ProtocolInfo> hints) {
        std::string r;
        append_authoring_advice(hints, r);
        return r;
    };
    std::string tunnels = advice({hint("GTP"), hint("GTPv2")});
    EXPECT_TRUE(tunnels.starts_with("\n\nTunnel protocol detected (GTP, GTPv2). "));

    // With IPv6 present, each IPv4-only element is named with the v6 element to add. When every
    // hint is already ipv6-message, no advice is given.
    std::string v6 = advice({hint("IPv6", "ipv6-message"), hint("DNS")});
    EXPECT_NE(v6.find("cover it: DNS (udp-message → add udpv6-message). For session"), std::string::npos);
    EXPECT_EQ(advice({hint("IPv6", "ipv6-message"), hint("ICMPv6", "ipv6-message")}), "");

    // A single TCP protocol adds no sessions paragraph; two TCP protocols add one that states the
    // count.
    EXPECT_EQ(advice({hint("HTTP", "tcp-message")}), "");
    EXPECT_NE(advice({hint("HTTP", "tcp-message"), hint("FTP", "tcp-message")})
                  .find("\n\nSESSIONS FXT: This capture has 2 TCP-based protocols."),
              std::string::npos);

    auto a = hint("A"), b = hint("B");
    a.brief_fields = {"x.code"};
    b.brief_fields = {"x.code", "y.code"};
    // x.code appears in both hints but is printed once in the combined brief-field list.
    std::string brief = advice({a, b});
    EXPECT_EQ(count_of(brief, "x.code"), 1u);
    EXPECT_NE(brief.find("When using x.code, y.code as <opcode>"), std::string::npos);
    EXPECT_TRUE(advice({hint("IGMP")}).starts_with("\n\nWARNING: IGMP opcode fields use text format"));

    // The check and its extract_fields filter follow the registry's spelling (tshark 4.0's here).
    auto spelled_40 = [] { return trellisan::NasCipherFields{"nas_5gs.mm.nas_sec_algo_enc", "nas_eps.emm.toc"}; };
    // The hints arrive as NAS-EPS then lower-case nas-5gs, yet NAS-5GS is reported first. Check
    // fields come from the spelling callback, and the verification args use the underscore
    // protocol name.
    auto nas = nas_cipher_verifications({hint("NAS-EPS"), hint("nas-5gs")}, spelled_40);
    ASSERT_EQ(nas.size(), 2u);
    EXPECT_EQ(nas[0].protocol, "NAS-5GS");
    EXPECT_EQ(nas[0].verification_args, (nlohmann::json{{"protocols", {"nas_5gs"}}}));
    EXPECT_EQ(nas[0].check_field, "nas_5gs.mm.nas_sec_algo_enc");
    EXPECT_EQ(nas[1].check_field, "nas_eps.emm.toc");
    // The spelling callback must not run when no NAS protocol is present.
    EXPECT_TRUE(nas_cipher_verifications({hint("SIP")}, []() -> trellisan::NasCipherFields {
        ADD_FAILURE() << "the registry is asked without a NAS protocol";
        return {};
    }).empty());

    // Payload advice appears only when SCTP data chunks exist and no SCTP-carried application
    // protocol was detected. With S1AP present, or with no "data" in the scan, none is given.
    auto scan = scan_of({"sctp", "data"});
    EXPECT_FALSE(sctp_payload_advice(scan, {hint("SCTP", "sctp-message"), hint("S1AP", "sctp-message")}));
    auto sctp = sctp_payload_advice(scan, {hint("SCTP", "sctp-message")});
    ASSERT_TRUE(sctp);
    EXPECT_TRUE(sctp->warning.ends_with("Candidate protocols: diameter, s1ap, x2ap, f1ap, xnap, ngap, sgsap, m3ua."));
    EXPECT_NE(sctp->step.description.find("(proto = diameter|s1ap|x2ap|f1ap|xnap|ngap|sgsap|m3ua)"), std::string::npos);
    EXPECT_FALSE(sctp_payload_advice(scan_of({"sctp"}), {}));
}

TEST(AnalyzeAdvice, FilterAndNextSteps) {
    // Fails the test if called, proving the registry is consulted only for protocols with more
    // than one spelling.
    auto unasked = []() -> std::optional<trellisan::RegistrySpelling> {
        ADD_FAILURE() << "the registry is asked for prefixes with one spelling only";
        return std::nullopt;
    };
    // Filters are the lower-case scan names; NoRow has none and is dropped.
    EXPECT_EQ(suggested_protocols_filter({hint("SIP"), hint("NoRow"), hint("RTP")}, unasked),
              (std::vector<std::string>{"sip", "rtp"}));
    // HTTP/2 maps to http2, and "pbf" is appended after dns.
    EXPECT_EQ(suggested_protocols_filter({hint("HTTP/2"), hint("DNS")}, unasked),
              (std::vector<std::string>{"http2", "dns", "pbf"}));
    // The NAS prefixes as tshark 4.0 names their fields; the knowledge base's when the
    // registry cannot be read.
    trellisan::FieldRegistry reg;
    // Here the registry lists more fields under nas_5gs and only nas_eps for EPS, and the filter
    // uses those underscore prefixes.
    reg.names = {"nas-5gs", "nas-5gs.a", "nas_5gs.b", "nas_5gs.c", "nas-eps", "nas_eps.d"};
    auto spelled_40 = [&] { return std::optional<trellisan::RegistrySpelling>(trellisan::RegistrySpelling(reg)); };
    EXPECT_EQ(suggested_protocols_filter({hint("NAS-EPS"), hint("NAS-5GS"), hint("SIP")}, spelled_40),
              (std::vector<std::string>{"nas_eps", "nas_5gs", "sip"}));
    // An unreadable registry (empty optional) falls back to the hyphenated spelling.
    EXPECT_EQ(suggested_protocols_filter({hint("NAS-5GS")}, [] { return std::optional<trellisan::RegistrySpelling>(); }),
              (std::vector<std::string>{"nas-5gs"}));

    std::vector<TemplateMatch> templates = {{"gtp/GTP-outer.fxt.xml", {}, 1.0f, true}};
    auto l2 = hint("LLDP", "message");
    l2.non_ip_addressing = NonIpAddressing{"lldp.src", {}, {}, {}};
    // The sample name comes from the template's directory, "gtp". The non-IP addressing on the
    // LLDP hint makes the third step extract_endpoints.
    auto steps = main_next_steps(templates, {l2}, "/r.md");
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].description,
              "Call with this pcap_file and template: \"gtp\" to copy the sample's explore.fxt.xml + sessions.fxt.xml "
              "beside the pcap and write trellisan.toml");
    EXPECT_EQ(steps[2].tool, "extract_endpoints");
    // With no templates, the steps start with reading the syntax reference at the given path.
    auto authoring = main_next_steps({}, {}, "/r.md");
    ASSERT_EQ(authoring.size(), 3u);
    EXPECT_EQ(authoring[0].description, "Read /r.md to understand FXT XML syntax before authoring templates");
}

// Each protocol gets a session recommendation and gotchas with distinct texts: an "i-g" prefix
// plus gotcha_len padding bytes. This lets a duplicate be planted on purpose.
AnalyzeCaptureResult result_with(size_t protocols, size_t gotchas, size_t gotcha_len) {
    AnalyzeCaptureResult r;
    r.success = true;
    for (size_t i = 0; i < protocols; ++i) {
        ProtocolInfo p = hint("P" + std::to_string(i));
        p.session_recommendation = SessionRecommendation{"p", true, false, false, "udp", false};
        for (size_t g = 0; g < gotchas; ++g)
            p.gotchas.push_back(std::to_string(i) + "-" + std::to_string(g) + std::string(gotcha_len, 'g'));
        r.detected_protocols.push_back(std::move(p));
    }
    return r;
}

TEST(AnalyzeBudget, DetailLevel) {
    // At Summary level, protocols without gotchas get no hint, while any gotchas are cleared and
    // explained by a hint.
    AnalyzeCaptureResult none = result_with(2, 0, 0);
    fit_analyze_result(none, ResponseDetail::Summary);
    EXPECT_FALSE(none.detail_hint);

    AnalyzeCaptureResult summary = result_with(2, 1, 5);
    fit_analyze_result(summary, ResponseDetail::Summary);
    EXPECT_TRUE(summary.detail_hint->starts_with("Lean summary: per-protocol FXT-authoring cheatsheets omitted."));
    EXPECT_TRUE(summary.detected_protocols[0].gotchas.empty());

    AnalyzeCaptureResult full = result_with(2, 12, 5);
    // Protocol 1's first gotcha becomes a copy of protocol 0's last, so it is removed as a repeat.
    full.detected_protocols[1].gotchas[0] = full.detected_protocols[0].gotchas[11];
    fit_analyze_result(full, ResponseDetail::Full);
    EXPECT_FALSE(full.detail_hint);
    // Protocol 0 keeps 8 of its 12 gotchas and adds one marker line for the other 4, giving 9
    // entries.
    ASSERT_EQ(full.detected_protocols[0].gotchas.size(), 9u);
    EXPECT_EQ(full.detected_protocols[0].gotchas[8],
              "(+4 more P0 authoring caveat(s) omitted to fit; reuse a suggested sample template — it encodes them — "
              "or see the MCP usage guide.)");
    // The repeat is gone from the second protocol: 11 left, 8 kept, 3 omitted.
    EXPECT_NE(full.detected_protocols[1].gotchas[8].find("(+3 more P1"), std::string::npos);
    EXPECT_FALSE(full.truncated);
}

TEST(AnalyzeBudget, StepsStopAtTheBudget) {
    // Exactly at the budget: untouched; one byte over: the first step.
    AnalyzeCaptureResult r = result_with(1, 0, 0);
    // The base size is measured, then recommendation is padded so the result is exactly
    // ANALYZE_RESULT_BUDGET bytes.
    size_t base = serialized_analyze_result_len(r);
    r.recommendation = std::string(ANALYZE_RESULT_BUDGET - base, 'r');
    ASSERT_EQ(serialized_analyze_result_len(r), ANALYZE_RESULT_BUDGET);
    fit_analyze_result(r, ResponseDetail::Full);
    EXPECT_FALSE(r.truncated);
    EXPECT_TRUE(r.detected_protocols[0].session_recommendation);
    r.recommendation += 'r';
    fit_analyze_result(r, ResponseDetail::Full);
    EXPECT_EQ(r.truncated, "removed session_recommendation");

    // Entity hints push it over; the third step (opcode examples) is needed too.
    AnalyzeCaptureResult big = result_with(1, 0, 0);
    auto& p = big.detected_protocols[0];
    p.key_fields = {"a", "b", "c"};
    // 800 entity hints and 900 examples of 40 bytes each keep the result over budget until opcode
    // examples go, so key_fields is never reduced.
    for (int i = 0; i < 800; ++i) p.entity_hints.push_back({1, "entity", "domain"});
    for (int i = 0; i < 900; ++i) p.opcode_examples.push_back(std::string(40, 'x'));
    fit_analyze_result(big, ResponseDetail::Full);
    EXPECT_EQ(big.truncated, "removed session_recommendation; removed entity_hints; removed opcode_examples");
    EXPECT_EQ(p.key_fields.size(), 3u);

    // Still too large after all seven: returned as it is.
    AnalyzeCaptureResult huge = result_with(1, 0, 0);
    // A 40000-byte recommendation is never trimmed, so all seven steps run, are recorded, and the
    // result stays too large.
    huge.recommendation = std::string(40000, 'r');
    fit_analyze_result(huge, ResponseDetail::Full);
    EXPECT_EQ(huge.truncated,
              "removed session_recommendation; removed entity_hints; removed opcode_examples; reduced key_fields to 5; "
              "removed key_fields; reduced gotchas to 3; removed gotchas");
    EXPECT_EQ(huge.recommendation.size(), 40000u);
}

class AnalyzeKeyFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's to create a unique directory; TearDown removes the whole tree.
        char tmpl[] = "/tmp/analyze-keys-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
    fs::path dir;
};

TEST_F(AnalyzeKeyFiles, KeytabsAndKeyLogsByName) {
    write("b.keytab", "");
    write("A.KEYTAB", "");
    write("Session-KEYLOG.TXT", "");
    // Names are matched case-insensitively. A.KEYTAB sorts before b.keytab and is the one keytab
    // used. keylog.bin holds a key line but is not picked, so only two entries are found.
    write("keylog.bin", "CLIENT_RANDOM a b\n");
    std::vector<std::string> skipped;
    auto found = find_decryption_material((dir / "cap.pcap").string(), skipped);
    EXPECT_TRUE(skipped.empty());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].marker, "kerberos.");
    EXPECT_EQ(found[0].args, (std::vector<std::string>{"-o", "kerberos.decrypt:TRUE", "-o",
                                                       "kerberos.file:" + (dir / "A.KEYTAB").string()}));
    EXPECT_EQ(found[1].args, (std::vector<std::string>{"-o", "tls.keylog_file:" + (dir / "Session-KEYLOG.TXT").string()}));

    std::vector<std::string> flags = {"--tshark-arg=-o", "--tshark-arg=tls.keylog_file:/k"}, direct;
    // tls.keylog_file is already among the passed flags, so only the keytab's four args are
    // applied directly. flags grows from 2 to 6.
    auto warning = apply_decryption_material(found, "--tshark-arg=-o --tshark-arg=tls.keylog_file:/k", flags, direct);
    ASSERT_TRUE(warning);
    EXPECT_EQ(direct.size(), 4u);  // the keytab only
    EXPECT_EQ(flags.size(), 6u);
    EXPECT_TRUE(warning->starts_with("Auto-applied decryption material found alongside the capture: -o "
                                     "kerberos.decrypt:TRUE -o kerberos.file:"));
    EXPECT_TRUE(find_decryption_material("cap.pcap", skipped).empty());
}

TEST_F(AnalyzeKeyFiles, OnlyFilesWhoseReadingEndsAreAppliedOfAnySize) {
    // tshark would wait for ever on a FIFO and read /proc/self/pagemap without end; a key
    // log of a day's browsing is many MiB and is still a key log.
    ASSERT_EQ(::mkfifo((dir / "sslkeylog.txt").c_str(), 0600), 0);
    fs::create_directory(dir / "x.keytab");
    // One byte over 5 MiB, premaster.log is still accepted.
    write("premaster.log", std::string((size_t{5} << 20) + 1, '#'));
    std::vector<std::string> skipped;
    auto found = find_decryption_material((dir / "cap.pcap").string(), skipped);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_NE(skipped[0].find("x.keytab beside the capture"), std::string::npos) << skipped[0];
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].args[1], "tls.keylog_file:" + (dir / "premaster.log").string());

    fs::remove(dir / "premaster.log");
    fs::remove(dir / "x.keytab");
    // A keytab link to /proc/self/pagemap is skipped as the kernel's own file; skipped lists it
    // before sslkeylog.txt.
    fs::create_symlink("/proc/self/pagemap", dir / "a.keytab");
    skipped.clear();
    EXPECT_TRUE(find_decryption_material((dir / "cap.pcap").string(), skipped).empty());
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_NE(skipped[0].find("a.keytab beside the capture"), std::string::npos) << skipped[0];
    EXPECT_NE(skipped[0].find("kernel's own"), std::string::npos) << skipped[0];
    EXPECT_NE(skipped[1].find("sslkeylog.txt beside the capture"), std::string::npos) << skipped[1];
    EXPECT_NE(skipped[1].find("FIFO"), std::string::npos) << skipped[1];
    // The route named for them is one that passes them on.
    for (const auto& s : skipped) EXPECT_EQ(s.find("Pass it through tshark_args"), std::string::npos) << s;
}

TEST_F(AnalyzeKeyFiles, KeyLogsByContent) {
    // notes.txt has CLIENT_RANDOM with no fields, and z.log has its key line only after 64 blank
    // lines; neither is found.
    write("notes.txt", "# comment\n\nCLIENT_RANDOM\nhello\n");
    write("z.log", std::string(64, '\n') + "CLIENT_RANDOM aa bb\n");
    std::vector<std::string> skipped;
    EXPECT_TRUE(find_decryption_material((dir / "c.pcap").string(), skipped).empty());
    // Comments, blank lines, surrounding spaces and a CRLF end still let the key line be
    // recognized.
    write("session.txt", "# keys\n\n  CLIENT_RANDOM 0011 2233  \r\n");
    auto found = find_decryption_material((dir / "c.pcap").string(), skipped);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].args[1], "tls.keylog_file:" + (dir / "session.txt").string());
}

TEST(AnalyzeScan, ChildResultAndWordSplit) {
    // The "_metadata" object fills packets_scanned and early_stopped instead of a protocol.
    // Protocols come back sorted by name. A non-array value gives empty shownames, and non-string
    // array items are dropped.
    auto scan = parse_protocol_scan(
        R"({"udp":["User Datagram Protocol"],"_metadata":{"packets_scanned":2000,"early_stopped":true},"eth":7,"ip":["a",1,"b"]})");
    ASSERT_TRUE(scan);
    ASSERT_EQ(scan->protocols.size(), 3u);
    EXPECT_EQ(scan->protocols[0].name, "eth");
    EXPECT_TRUE(scan->protocols[0].shownames.empty());
    EXPECT_EQ(scan->protocols[1].shownames, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(scan->packets_scanned, 2000u);
    EXPECT_TRUE(scan->early_stopped);
    EXPECT_NE(early_stop_warning(2000).find("stopped after 2000 packets"), std::string::npos);
    // A non-object document and malformed JSON both give nullopt.
    EXPECT_FALSE(parse_protocol_scan("[1]"));
    EXPECT_FALSE(parse_protocol_scan("{"));

    // Splitting uses ASCII whitespace and U+00A0; quotes are not honored, so 'a b' becomes two
    // words.
    EXPECT_EQ(split_white_space("  -o  'a b'\u00a0x\t"), (std::vector<std::string>{"-o", "'a", "b'", "x"}));
    EXPECT_TRUE(split_white_space(" \n ").empty());
    EXPECT_EQ(GTPU_NOTE.size(), 798u);
}

}  // namespace
