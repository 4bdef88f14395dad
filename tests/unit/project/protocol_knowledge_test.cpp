/*
 * Checks the built-in protocol knowledge table, PROTOCOL_KNOWLEDGE, from several angles. It must
 * equal what parse_protocol_knowledge reads from the bundled TOML asset, keep its row order,
 * histograms and per-column limits, have regexes that compile on RE2, and use field names the
 * field registry knows. It also checks the lookup helpers built on it: prefix sets, display-name
 * lookups, the cursor lookup, layer names and non-IP detection. The anonymous-namespace helpers
 * turn kRowNames, row columns and replacement templates into plain values the tests can compare.
 * One test runs tshark on a fixture capture and reads its PDML through pdml::Tokenizer, and
 * another compares against load_field_registry. Many numbers here are tied together (218 rows, the
 * histograms, fixed row indices), so adding or reordering a row means updating kRowNames and these
 * counts together.
 */
#include "project/protocol_knowledge.hpp"

#include "backend/page_assets.hpp"
#include "common/pdml_tokenizer.hpp"
#include "common/subprocess.hpp"
#include "fxt/pattern.hpp"
#include "wireshark/field_registry.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>

using namespace trellisan;

namespace {

// Every row's field prefix and display name, in table order.
constexpr std::string_view kRowNames =
    "diameter.|Diameter;s1ap.|S1AP;nas-eps.|NAS-EPS;mac-lte.|MAC-LTE;lte-rrc.|LTE-RRC;"
    "rlc-lte.|RLC-LTE;pdcp-lte.|PDCP-LTE;gtpv2.|GTPv2;gtp.|GTP;nrup.|NRUP;camel.|CAMEL;tcap.|TCAP;"
    "q931.|Q.931;h225.|H323;sip.|SIP;http.|HTTP;bmp.|BMP;bgp.|BGP;dns.|DNS;ldap.|LDAP;x2ap.|X2AP;"
    "e1ap.|E1AP;f1ap.|F1AP;xnap.|XnAP;ngap.|NGAP;radius.|RADIUS;dhcp.|DHCP;dhcpv6.|DHCPv6;ssh.|SSH;"
    "rsh.|RSH;stun.|STUN;turnchannel.|TURN Channel;tls.|TLS;quic.|QUIC;http3.|HTTP/3;cmp.|CMP;"
    "kerberos.|Kerberos;spnego.|SPNEGO;sgsap.|SGsAP;rtp.|RTP;h264.|H264;rtcp.|RTCP;mqtt.|MQTT;"
    "amqp.|AMQP;ntp.|NTP;ptp.|PTP;ecpri.|eCPRI;oran_fh_cus.|O-RAN Fronthaul;ospf.|OSPF;rip.|RIP;"
    "eigrp.|EIGRP;hsrp.|HSRP;vrrp.|VRRP;igmp.|IGMP;pim.|PIM;imap.|IMAP;rtsp.|RTSP;snmp.|SNMP;"
    "smb2.|SMB2;dcerpc.|DCE/RPC;epm.|EPM;samr.|SAMR;lsarpc.|LSARPC;drsuapi.|DRSUAPI;"
    "netlogon.|Netlogon;http2.|HTTP/2;grpc.|gRPC;pbf.|Protobuf;mysql.|MySQL;pgsql.|PostgreSQL;"
    "ftp.|FTP;smtp.|SMTP;pop.|POP3;modbus.|Modbus;dnp3.|DNP3;s7comm.|S7comm;"
    "s7comm-plus.|S7comm-plus;enip.|EtherNet/IP;cip.|CIP;omron.|Omron FINS;opcua.|OPC-UA;"
    "pn_io.|PROFINET IO;pn_dcp.|PROFINET DCP;pn_rt.|PROFINET RT;bacapp.|BACnet;hart_ip.|HART-IP;"
    "coap.|CoAP;kafka.|Kafka;redis.|Redis;memcache.|Memcached;mongo.|MongoDB;cql.|Cassandra CQL;"
    "elasticsearch.|Elasticsearch;zmtp.|ZeroMQ;websocket.|WebSocket;dtls.|DTLS;srtp.|SRTP;"
    "sctp.|SCTP;mpls.|MPLS;mpls_echo.|MPLS Echo;ldp.|LDP;rsvp.|RSVP;bfd.|BFD;lldp.|LLDP;cdp.|CDP;"
    "lacp.|LACP;pagp.|PAgP;macc.|MACC;stp.|STP;tacplus.|TACACS+;cflow.|NetFlow/IPFIX;sflow.|sFlow;"
    "syslog.|Syslog;telnet.|Telnet;vnc.|VNC;rdp.|RDP;cotp.|COTP;t125.|T.125 MCS;t124.|T.124 GCC;"
    "nfs.|NFS;smb.|SMB1/CIFS;tftp.|TFTP;isakmp.|IKE/IKEv2;esp.|ESP/IPsec;gre.|GRE;nhrp.|NHRP;"
    "l2tp.|L2TP;pppoe.|PPPoE;eap.|EAP;eapol.|802.1X/EAPOL;macsec.|MACsec;mdns.|mDNS;llmnr.|LLMNR;"
    "nbns.|NetBIOS-NS;arp.|ARP;isis.|IS-IS;icmp.|ICMP;icmpv6.|ICMPv6;pfcp.|PFCP;nas-5gs.|NAS-5GS;"
    "mac-nr.|MAC-NR;rlc-nr.|RLC-NR;pdcp-nr.|PDCP-NR;sdap.|SDAP;nr-rrc.|NR-RRC;tcp.|TCP;ipv6.|IPv6;"
    "wlan.|WiFi;isup.|ISUP;m3ua.|SIGTRAN;ranap.|UMTS;openflow_v4.|OpenFlow;ipmi.|IPMI;x11.|X11;"
    "x509af.|X509;vxlan.|VXLAN;wg.|WireGuard;fr.|Frame-Relay;ppp.|PPP;ipcp.|IPCP;ipv6cp.|IPv6CP;"
    "pap.|PAP;chap.|CHAP;gsm_map.|MAP;ansi_map.|ANSI MAP;soap.|SOAP;wpan.|IEEE 802.15.4;"
    "zbee_nwk.|Zigbee NWK;zbee_aps.|Zigbee APS;zbee_beacon.|Zigbee Beacon;onvif.|ONVIF;"
    "bthci_cmd.|Bluetooth HCI Command;bthci_evt.|Bluetooth HCI Event;bthci_acl.|Bluetooth ACL;"
    "btl2cap.|Bluetooth L2CAP;dicom.|DICOM;bittorrent.|BitTorrent;epl.|EPL;dhcpfo.|DHCP Failover;"
    "tpm.|TPM;ecat.|EtherCAT;ecat_mailbox.|EtherCAT CoE;ams.|AMS/ADS;ripng.|RIPng;capwap.|CAPWAP;"
    "vtp.|VTP;dtp.|DTP;udld.|UDLD;pppoed.|PPPoE;babel.|Babel;cfm.|CFM;oampdu.|OAM PDU;elmi.|E-LMI;"
    "pcep.|PCEP;ah.|AH;auto_rp.|Auto-RP;esis.|ES-IS;clnp.|CLNP;aarp.|AARP;rtmp.|RTMP;"
    "ddp.|AppleTalk DDP;dec_dna.|DECnet;dlsw.|DLSw;geneve.|Geneve;glbp.|GLBP;chdlc.|HDLC;"
    "ipxrip.|IPX RIP;ipxsap.|IPX SAP;ipx.|IPX;iscsi.|iSCSI;lisp.|LISP;amt.|AMT;mgcp.|MGCP;"
    "mpls_echo.|MPLS Echo;msdp.|MSDP;skinny.|SCCP/Skinny;wccp.|WCCP;wol.|WOL;";

// Field names this tshark (4.0) does not list, each with the reason. Everything else the
// table names must be in `tshark -G fields`.
const std::map<std::string_view, std::string_view> kFieldsTsharkLacks = {
    {"s7comm-plus.data.opcode", "S7comm-plus needs the external S7comm-plus plugin"},
    {"s7comm-plus.data.function", "S7comm-plus needs the external S7comm-plus plugin"},
    {"s7comm-plus.data.seqnum", "S7comm-plus needs the external S7comm-plus plugin"},
    {"s7comm-plus.data.sessionid", "S7comm-plus needs the external S7comm-plus plugin"},
    {"redis.command", "no Redis dissector in tshark 4.0 (a Lua dissector or a newer Wireshark)"},
    {"redis.key", "no Redis dissector in tshark 4.0 (a Lua dissector or a newer Wireshark)"},
    {"redis.response", "no Redis dissector in tshark 4.0 (a Lua dissector or a newer Wireshark)"},
    {"zmtp.command", "no ZeroMQ (ZMTP) dissector in tshark 4.0"},
    {"zmtp.mechanism", "no ZeroMQ (ZMTP) dissector in tshark 4.0"},
    {"zmtp.socket_type", "no ZeroMQ (ZMTP) dissector in tshark 4.0"},
    {"soap.operation", "no SOAP dissector: SOAP is read as http and xml"},
    {"soap.action", "no SOAP dissector: SOAP is read as http and xml"},
    {"onvif.operation", "no ONVIF dissector: ONVIF is SOAP, read as http and xml"},
    {"onvif.profile_token", "no ONVIF dissector: ONVIF is SOAP, read as http and xml"},
};

// Splits kRowNames into (prefix, display name) pairs in table order; for example
// "diameter.|Diameter;" gives ("diameter.", "Diameter"), with the prefix keeping its dot. Every
// item, the last one included, must end in ';', since find(';') bounds each item and
// remove_prefix(end + 1) steps past it.
std::vector<std::pair<std::string_view, std::string_view>> expected_names() {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    std::string_view rest = kRowNames;
    while (!rest.empty()) {
        auto end = rest.find(';');
        auto item = rest.substr(0, end);
        auto bar = item.find('|');
        out.emplace_back(item.substr(0, bar), item.substr(bar + 1));
        rest.remove_prefix(end + 1);
    }
    return out;
}

// Counts the table rows for which pred returns true; pred receives each row as a const
// ProtocolKnowledge&.
template <typename F>
size_t count_rows(F pred) {
    return static_cast<size_t>(std::count_if(PROTOCOL_KNOWLEDGE.begin(), PROTOCOL_KNOWLEDGE.end(), pred));
}

// Returns the first row whose display name equals the argument exactly and case-sensitively, so
// for the duplicated "MPLS Echo" and "PPPoE" names it is always the earlier row; an unknown name
// throws, which fails the calling test at once.
const ProtocolKnowledge& row_named(std::string_view display_name) {
    for (const auto& row : PROTOCOL_KNOWLEDGE)
        if (row.display_name == display_name) return row;
    throw std::runtime_error("no row " + std::string(display_name));
}

// Copies a span of texts into a vector so gtest can compare it with == and print both sides on
// failure.
std::vector<std::string> strings(std::span<const std::string_view> views) { return {views.begin(), views.end()}; }

// Same for port lists; first_difference compares ports through these vectors because std::span has
// no operator==.
std::vector<std::uint16_t> ports(std::span<const std::uint16_t> p) { return {p.begin(), p.end()}; }

// Exact whole-text membership, used to check that one gotcha among many is present without pinning
// all the others.
bool has_text(std::span<const std::string_view> texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Deep equality of two rows, column by column, naming the first column that differs.
std::string first_difference(const ProtocolKnowledge& a, const ProtocolKnowledge& b) {
    // Compares two text lists element by element; the four-iterator form of std::equal also
    // requires equal lengths.
    auto same_texts = [](std::span<const std::string_view> x, std::span<const std::string_view> y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end());
    };
    // Entity hints are equal only when each pair matches on port, entity_name and domain, in the
    // same order and with the same count.
    auto same_hints = [](auto x, auto y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](auto& h, auto& k) {
            return h.port == k.port && h.entity_name == k.entity_name && h.domain == k.domain;
        });
    };
    // Two absent regexes are equal; if both are present they must agree on both the match and the
    // replace pattern.
    auto same_regex = [](auto& x, auto& y) {
        return x.has_value() == y.has_value() &&
               (!x || (x->match_pattern == y->match_pattern && x->replace_pattern == y->replace_pattern));
    };
    // Same rule for non-IP addressing; the optional dest and fallback fields compare by
    // std::optional equality, so an absent field equals only another absent one.
    auto same_non_ip = [](auto& x, auto& y) {
        return x.has_value() == y.has_value() &&
               (!x || (x->source_field == y->source_field && x->dest_field == y->dest_field &&
                       x->fallback_source_field == y->fallback_source_field &&
                       x->fallback_dest_field == y->fallback_dest_field));
    };
    // Every column is compared up front and listed in declaration order, and the loop below
    // reports the first false entry, so when several columns differ only the earliest in this list
    // is named. A column added to ProtocolKnowledge is only compared once it has an entry here.
    const std::pair<const char*, bool> columns[] = {
        {"field_prefix", a.field_prefix == b.field_prefix},
        {"display_name", a.display_name == b.display_name},
        {"opcode_field", a.opcode_field == b.opcode_field},
        {"message_element", a.message_element == b.message_element},
        {"key_fields", same_texts(a.key_fields, b.key_fields)},
        {"gotchas", same_texts(a.gotchas, b.gotchas)},
        {"well_known_ports", ports(a.well_known_ports) == ports(b.well_known_ports)},
        {"entity_hints", same_hints(a.entity_hints, b.entity_hints)},
        {"brief_fields", same_texts(a.brief_fields, b.brief_fields)},
        {"response_opcode_field", a.response_opcode_field == b.response_opcode_field},
        {"response_key_fields", a.response_key_fields.has_value() == b.response_key_fields.has_value() &&
                                    (!a.response_key_fields || same_texts(*a.response_key_fields, *b.response_key_fields))},
        {"session_key_hint", a.session_key_hint == b.session_key_hint},
        {"session_start_trigger", a.session_start_trigger == b.session_start_trigger},
        {"session_stop_trigger", a.session_stop_trigger == b.session_stop_trigger},
        {"opcode_regex", same_regex(a.opcode_regex, b.opcode_regex)},
        {"non_ip_addressing", same_non_ip(a.non_ip_addressing, b.non_ip_addressing)},
        {"opcode_display", a.opcode_display == b.opcode_display},
        {"response_opcode_display", a.response_opcode_display == b.response_opcode_display},
        {"layer_name_override", a.layer_name_override == b.layer_name_override},
        {"priority", a.priority == b.priority},
    };
    // Returns the first mismatching column name; the empty string means the rows agree, which is
    // what the first test expects for each row.
    for (auto [column, same] : columns)
        if (!same) return column;
    return "";
}

// Every field name a row refers to, with the column it comes from.
std::vector<std::pair<std::string_view, std::string_view>> field_names_of(const ProtocolKnowledge& row) {
    // opcode_field is always the first entry, followed by key_fields, brief_fields and the
    // optional response columns; each entry carries its column name for failure messages.
    std::vector<std::pair<std::string_view, std::string_view>> out{{"opcode_field", row.opcode_field}};
    for (auto f : row.key_fields) out.emplace_back("key_fields", f);
    for (auto f : row.brief_fields) out.emplace_back("brief_fields", f);
    if (row.response_opcode_field) out.emplace_back("response_opcode_field", *row.response_opcode_field);
    if (row.response_key_fields)
        for (auto f : *row.response_key_fields) out.emplace_back("response_key_fields", f);
    // When non-IP addressing is set, source_field is always listed; the other three fields are
    // listed only when present.
    if (const auto& a = row.non_ip_addressing) {
        out.emplace_back("non_ip_addressing", a->source_field);
        for (const auto& f : {a->dest_field, a->fallback_source_field, a->fallback_dest_field})
            if (f) out.emplace_back("non_ip_addressing", *f);
    }
    return out;
}

// The group references of a replacement template (`$1`, `${1}`, `$name`, `${name}`;
// `$$` is a literal dollar).
std::vector<std::string> group_references(std::string_view r) {
    // Worked through "$$1 ${2} $name-$": "$$" is skipped, leaving the '1' as plain text; "${2}"
    // gives "2"; "$name" stops at '-' and gives "name"; the final '$' has nothing after it. The
    // result is {"2", "name"}.
    std::vector<std::string> refs;
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t i = 0; i < r.size(); ++i) {
        // A '$' as the last character starts nothing; "$$" advances past both dollars so the
        // second one cannot start a reference.
        if (r[i] != '$' || i + 1 == r.size()) continue;
        if (r[i + 1] == '$') {
            ++i;
        } else if (r[i + 1] == '{') {
            // A "${" with no closing brace yields no reference and scanning resumes at the next
            // character; otherwise everything between the braces is taken, even an empty or
            // non-word text.
            auto close = r.find('}', i + 2);
            if (close == std::string_view::npos) continue;
            refs.emplace_back(r.substr(i + 2, close - i - 2));
            i = close;
        } else {
            // A bare reference takes the longest run of letters, digits and underscores; '$'
            // followed by anything else yields nothing. Setting i = j - 1 lets the loop's ++i
            // resume at the first character after the run.
            size_t j = i + 1;
            while (j < r.size() && word(r[j])) ++j;
            if (j > i + 1) refs.emplace_back(r.substr(i + 1, j - i - 1));
            i = j - 1;
        }
    }
    return refs;
}

}  // namespace

// Ties the compiled-in table to the TOML asset: parsing assets::protocol_knowledge_toml must
// succeed and give the same 218 rows column by column. Both prefixes and display names must then
// follow kRowNames in order; failure messages count rows from 1.
TEST(ProtocolKnowledgeTable, ShippedTableReadsWithEveryRowInOrder) {
    // The built-in constant rows are the data file, read by the checking reader.
    auto parsed = parse_protocol_knowledge(assets::protocol_knowledge_toml);
    ASSERT_TRUE(parsed.ok()) << parsed.error().report();
    ASSERT_EQ(parsed->rows().size(), 218u);
    ASSERT_EQ(PROTOCOL_KNOWLEDGE.size(), 218u);
    for (size_t i = 0; i < 218; ++i)
        EXPECT_EQ(first_difference(PROTOCOL_KNOWLEDGE[i], parsed->rows()[i]), "") << "row " << i + 1;
    // Checking kRowNames against the rows pins the order that the fixed indices in later tests
    // rely on (0, 3, 15, 18, 64, 99, 129, 166 and 213).
    auto names = expected_names();
    ASSERT_EQ(names.size(), 218u);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(PROTOCOL_KNOWLEDGE[i].field_prefix, names[i].first) << "row " << i + 1;
        EXPECT_EQ(PROTOCOL_KNOWLEDGE[i].display_name, names[i].second) << "row " << i + 1;
    }
}

// Pins value histograms and presence counts across the whole table, so an added, removed or edited
// row shows up as a specific count change.
TEST(ProtocolKnowledgeTable, ValueSetsAndPresenceCounts) {
    std::map<std::string_view, size_t> elements;
    std::map<int, size_t> priorities;
    for (const auto& row : PROTOCOL_KNOWLEDGE) {
        ++elements[row.message_element];
        ++priorities[row.priority];
    }
    // The element counts sum to 218 (69 + 53 + 41 + 21 + 16 + 12 + 2 + 2 + 2), one per row.
    EXPECT_EQ(elements, (std::map<std::string_view, size_t>{
                            {"tcp-message", 69}, {"udp-message", 53}, {"mac-message", 41}, {"message", 21},
                            {"sctp-message", 16}, {"ip-message", 12}, {"udpv6-message", 2}, {"wifi-message", 2},
                            {"ipv6-message", 2}}));
    // The priority histogram also sums to 218; its smallest and largest keys, 5 and 105, are the
    // bounds checked per row below.
    EXPECT_EQ(priorities, (std::map<int, size_t>{{100, 63}, {40, 44}, {80, 26}, {10, 20}, {60, 18}, {20, 10},
                                                 {90, 9}, {15, 6}, {50, 4}, {65, 4}, {70, 4}, {35, 3}, {30, 2},
                                                 {5, 1}, {45, 1}, {66, 1}, {85, 1}, {105, 1}}));

    struct Count {
        const char* column;
        size_t rows;
        size_t actual;
    };
    // Each entry pairs a column with the number of rows where it is set, meaning a non-empty list
    // or an engaged optional. session_key_hint at 218 means every row has a non-empty hint, and
    // exactly one row reaches the 64-key maximum.
    const Count counts[] = {
        {"gotchas", 210, count_rows([](auto& r) { return !r.gotchas.empty(); })},
        {"well_known_ports", 102, count_rows([](auto& r) { return !r.well_known_ports.empty(); })},
        {"entity_hints", 67, count_rows([](auto& r) { return !r.entity_hints.empty(); })},
        {"brief_fields", 18, count_rows([](auto& r) { return !r.brief_fields.empty(); })},
        {"response_opcode_field", 22, count_rows([](auto& r) { return r.response_opcode_field.has_value(); })},
        {"response_key_fields", 18, count_rows([](auto& r) { return r.response_key_fields.has_value(); })},
        {"session_start_trigger", 96, count_rows([](auto& r) { return r.session_start_trigger.has_value(); })},
        {"session_stop_trigger", 86, count_rows([](auto& r) { return r.session_stop_trigger.has_value(); })},
        {"opcode_regex", 156, count_rows([](auto& r) { return r.opcode_regex.has_value(); })},
        {"non_ip_addressing", 6, count_rows([](auto& r) { return r.non_ip_addressing.has_value(); })},
        {"non_ip dest_field", 5, count_rows([](auto& r) { return r.non_ip_addressing && r.non_ip_addressing->dest_field; })},
        {"non_ip fallback_source_field", 4,
         count_rows([](auto& r) { return r.non_ip_addressing && r.non_ip_addressing->fallback_source_field; })},
        {"non_ip fallback_dest_field", 1,
         count_rows([](auto& r) { return r.non_ip_addressing && r.non_ip_addressing->fallback_dest_field; })},
        {"opcode_display", 7, count_rows([](auto& r) { return r.opcode_display.has_value(); })},
        {"response_opcode_display", 9, count_rows([](auto& r) { return r.response_opcode_display.has_value(); })},
        {"layer_name_override", 2, count_rows([](auto& r) { return r.layer_name_override.has_value(); })},
        {"session_key_hint", 218, count_rows([](auto& r) { return !r.session_key_hint.empty(); })},
        {"64 key fields", 1, count_rows([](auto& r) { return r.key_fields.size() == 64; })},
    };
    // The column name is streamed so a failure says which count moved.
    for (const auto& c : counts) EXPECT_EQ(c.actual, c.rows) << c.column;

    std::set<std::string_view> prefixes, display_names;
    for (const auto& row : PROTOCOL_KNOWLEDGE) {
        SCOPED_TRACE(std::string(row.display_name));
        // Prefixes are collected without their trailing dot, the same form kb_protocol_prefixes
        // returns.
        prefixes.insert(trim_trailing_dots(row.field_prefix));
        display_names.insert(row.display_name);
        EXPECT_GE(row.key_fields.size(), 1u);
        EXPECT_LE(row.key_fields.size(), 64u);
        EXPECT_LE(row.gotchas.size(), 21u);
        EXPECT_LE(row.well_known_ports.size(), 4u);
        EXPECT_LE(row.entity_hints.size(), 11u);
        EXPECT_LE(row.brief_fields.size(), 1u);
        EXPECT_GE(row.priority, 5);
        EXPECT_LE(row.priority, 105);
        // The display mode of a response opcode only makes sense with one.
        if (row.response_opcode_display) {
            EXPECT_TRUE(row.response_opcode_field.has_value());
        }
    }
    // There are 217 distinct prefixes among 218 rows because "mpls_echo." appears twice. There are
    // 216 distinct display names because both "MPLS Echo" and "PPPoE" appear twice, the second
    // PPPoE coming from the "pppoed." row.
    EXPECT_EQ(prefixes.size(), 217u);
    EXPECT_EQ(display_names.size(), 216u);
    // The extremes the columns allow are used.
    auto longest = [](auto member) {
        size_t n = 0;
        for (const auto& row : PROTOCOL_KNOWLEDGE) n = std::max(n, (row.*member).size());
        return n;
    };
    EXPECT_EQ(longest(&ProtocolKnowledge::gotchas), 21u);
    EXPECT_EQ(longest(&ProtocolKnowledge::well_known_ports), 4u);
    EXPECT_EQ(longest(&ProtocolKnowledge::entity_hints), 11u);
}

// The SCTP-carried payload protocols share priority 80, while M3UA, shown as SIGTRAN, sits lower
// at 60; the candidate ordering in RequestedProtocolsHintsNonIpAndSctpCandidates depends on this
// split.
TEST(ProtocolKnowledgeTable, PrioritiesOfTheSctpPayloadProtocols) {
    for (auto name : {"diameter", "s1ap", "x2ap", "f1ap", "xnap", "ngap", "sgsap"}) {
        // Matches on the prefix without its dot, so each name in the list is a bare layer name
        // such as "s1ap".
        auto it = std::find_if(PROTOCOL_KNOWLEDGE.begin(), PROTOCOL_KNOWLEDGE.end(),
                               [&](auto& r) { return trim_trailing_dots(r.field_prefix) == name; });
        ASSERT_NE(it, PROTOCOL_KNOWLEDGE.end()) << name;
        EXPECT_EQ(it->priority, 80) << name;
    }
    EXPECT_EQ(row_named("SIGTRAN").priority, 60);
    EXPECT_EQ(row_named("SIGTRAN").field_prefix, "m3ua.");
}

// Pins full or sampled values of eight rows at fixed indices, each covering a different
// combination of columns. Diameter has an opcode regex, MAC-LTE a response opcode and the plain
// "message" element, HTTP response keys with brief response display, and DNS brief opcode display.
// Netlogon and the second MPLS Echo have layer name overrides, and EAPOL and IEEE 802.15.4 have
// non-IP addressing.
TEST(ProtocolKnowledgeTable, TellingRowsAsGiven) {
    const auto& diameter = PROTOCOL_KNOWLEDGE[0];
    EXPECT_EQ(diameter.opcode_field, "diameter.cmd.code");
    EXPECT_EQ(diameter.message_element, "sctp-message");
    EXPECT_EQ(diameter.priority, 80);
    EXPECT_EQ(strings(diameter.key_fields),
              (std::vector<std::string>{"diameter.Session-Id", "diameter.Result-Code", "diameter.Origin-Host",
                                        "diameter.Origin-Realm", "diameter.Destination-Host",
                                        "diameter.Destination-Realm", "diameter.Auth-Application-Id",
                                        "diameter.Acct-Application-Id", "diameter.Subscription-Id-Type",
                                        "diameter.Subscription-Id-Data", "diameter.User-Name"}));
    EXPECT_EQ(diameter.gotchas.size(), 7u);
    EXPECT_TRUE(has_text(diameter.gotchas, "Diameter can run over SCTP (sctp-message) or TCP (tcp-message) - check your capture"));
    EXPECT_EQ(ports(diameter.well_known_ports), std::vector<std::uint16_t>{3868});
    ASSERT_EQ(diameter.entity_hints.size(), 1u);
    EXPECT_EQ(diameter.entity_hints[0].port, 3868);
    EXPECT_EQ(diameter.entity_hints[0].entity_name, "Server");
    EXPECT_EQ(diameter.entity_hints[0].domain, "Diameter");
    EXPECT_EQ(strings(diameter.brief_fields), std::vector<std::string>{"diameter.Result-Code"});
    EXPECT_FALSE(diameter.response_opcode_field);
    EXPECT_FALSE(diameter.response_key_fields);
    EXPECT_EQ(diameter.session_key_hint,
              "Fold diameter.Session-Id into the SCTP 4-tuple (addr.src/addr.dst + sctp.srcport/sctp.dstport) — "
              "Diameter carries an explicit AAA session ID that survives retransmissions and reassociation.");
    EXPECT_EQ(diameter.session_start_trigger, "Authentication-Information|Update-Location|Credit-Control");
    EXPECT_EQ(diameter.session_stop_trigger, "Purge-UE|Session-Termination|Abort-Session");
    ASSERT_TRUE(diameter.opcode_regex);
    EXPECT_EQ(diameter.opcode_regex->match_pattern, R"(Command Code: .*-(.*)-(?:Request|Answer) \(\d+\))");
    EXPECT_EQ(diameter.opcode_regex->replace_pattern, "Diameter $1");
    // One combined check that none of the four remaining optional columns is set for Diameter.
    EXPECT_FALSE(diameter.non_ip_addressing || diameter.opcode_display || diameter.response_opcode_display ||
                 diameter.layer_name_override);

    const auto& mac = PROTOCOL_KNOWLEDGE[3];
    EXPECT_EQ(mac.display_name, "MAC-LTE");
    EXPECT_EQ(mac.opcode_field, "mac-lte.dlsch.lcid");
    // MAC-LTE uses the plain "message" element, which kb_is_non_ip counts as non-IP in a later
    // test.
    EXPECT_EQ(mac.message_element, "message");
    EXPECT_EQ(mac.priority, 10);
    ASSERT_EQ(mac.key_fields.size(), 29u);
    EXPECT_EQ(mac.key_fields.front(), "mac-lte.rnti");
    EXPECT_EQ(mac.key_fields[21], "mac-lte.control.bsr.buffer-size-0");
    EXPECT_EQ(mac.key_fields.back(), "mac-lte.crc-status");
    EXPECT_EQ(mac.gotchas.size(), 15u);
    EXPECT_TRUE(has_text(mac.gotchas, "mac-lte.direction distinguishes UL (UE→eNB) from DL (eNB→UE). Use match on "
                                      "'Uplink' or 'Downlink'"));
    EXPECT_TRUE(mac.well_known_ports.empty() && mac.entity_hints.empty() && mac.brief_fields.empty());
    EXPECT_EQ(mac.response_opcode_field, "mac-lte.ulsch.lcid");
    EXPECT_FALSE(mac.response_key_fields);
    EXPECT_TRUE(mac.session_key_hint.starts_with("Fold mac-lte.rnti (C-RNTI) — groups SRB/DRB activity"));
    EXPECT_TRUE(mac.session_key_hint.ends_with(
        "with multi-match=\"true\" so one frame contributes to mac-ue / rrc-connection / pdcp-bearer / rlc-bearer in parallel."));
    EXPECT_EQ(mac.session_start_trigger, "RAR");
    EXPECT_FALSE(mac.session_stop_trigger);
    ASSERT_TRUE(mac.opcode_regex);
    EXPECT_EQ(mac.opcode_regex->match_pattern, R"(.*LCID: (.+) \(0x[0-9a-f]+\))");
    EXPECT_EQ(mac.opcode_regex->replace_pattern, "$1");

    const auto& http = PROTOCOL_KNOWLEDGE[15];
    EXPECT_EQ(http.display_name, "HTTP");
    EXPECT_EQ(http.opcode_field, "http.request.method");
    EXPECT_EQ(http.message_element, "tcp-message");
    EXPECT_EQ(http.priority, 100);
    EXPECT_EQ(http.key_fields.size(), 17u);
    EXPECT_EQ(http.key_fields.back(), "http.response_in");
    EXPECT_EQ(http.gotchas.size(), 12u);
    EXPECT_TRUE(has_text(http.gotchas, "HTTP/1.1 Keep-Alive means multiple requests per TCP connection (same 4-tuple)"));
    EXPECT_TRUE(has_text(http.gotchas, "Use http.request.method for requests, http.response.code for responses — "
                                       "create per-method and per-status templates for distinct emojis/styles"));
    EXPECT_EQ(ports(http.well_known_ports), (std::vector<std::uint16_t>{80, 8080}));
    ASSERT_EQ(http.entity_hints.size(), 3u);
    EXPECT_EQ(http.entity_hints[2].port, 443);
    EXPECT_EQ(http.entity_hints[2].domain, "HTTPS");
    EXPECT_EQ(http.response_opcode_field, "http.response.code");
    ASSERT_TRUE(http.response_key_fields);
    EXPECT_EQ(strings(*http.response_key_fields),
              (std::vector<std::string>{"http.response.code", "http.response.phrase", "http.content_type",
                                        "http.content_length", "http.content_encoding", "http.server",
                                        "http.request_in"}));
    // Triggers are regex texts; this one is anchored with ^ and $, so it matches only a whole
    // method name of the four listed.
    EXPECT_EQ(http.session_start_trigger, "^(GET|POST|PUT|DELETE)$");
    EXPECT_FALSE(http.opcode_regex);
    EXPECT_EQ(http.response_opcode_display, "brief");
    EXPECT_FALSE(http.opcode_display);

    const auto& dns = PROTOCOL_KNOWLEDGE[18];
    EXPECT_EQ(dns.display_name, "DNS");
    EXPECT_EQ(dns.opcode_field, "dns.flags.opcode");
    EXPECT_EQ(dns.message_element, "udp-message");
    EXPECT_EQ(dns.priority, 40);
    EXPECT_EQ(dns.key_fields.size(), 16u);
    EXPECT_EQ(dns.key_fields.back(), "ip.ttl");
    EXPECT_EQ(dns.gotchas.size(), 13u);
    EXPECT_TRUE(has_text(dns.gotchas, "dns.id correlates queries with responses"));
    EXPECT_EQ(dns.session_key_hint,
              "Fold dns.id into `udp.stream` — DNS Transaction ID correlates query/response pairs. mDNS and LLMNR "
              "sometimes use 0x0000; for those, key on dns.qry.name instead.");
    EXPECT_EQ(strings(dns.brief_fields), std::vector<std::string>{"dns.flags.rcode"});
    EXPECT_FALSE(dns.session_start_trigger || dns.session_stop_trigger || dns.opcode_regex);
    EXPECT_EQ(dns.opcode_display, "brief");

    const auto& netlogon = PROTOCOL_KNOWLEDGE[64];
    EXPECT_EQ(netlogon.display_name, "Netlogon");
    EXPECT_EQ(strings(netlogon.key_fields), std::vector<std::string>{"netlogon.opnum"});
    EXPECT_EQ(netlogon.gotchas.size(), 8u);
    EXPECT_TRUE(has_text(netlogon.gotchas, "Netlogon runs over DCE/RPC on a dynamic TCP port discovered via EPM"));
    EXPECT_EQ(netlogon.session_key_hint,
              "Key on `tcp.stream` (the Wireshark TCP conversation index) — one TCP connection per session.");
    ASSERT_TRUE(netlogon.opcode_regex);
    EXPECT_EQ(netlogon.opcode_regex->match_pattern, R"(Operation: (.*) \(\d+\))");
    EXPECT_EQ(netlogon.opcode_regex->replace_pattern, "Netlogon $1");
    EXPECT_EQ(netlogon.layer_name_override, "rpc_netlogon");
    EXPECT_EQ(netlogon.priority, 100);

    const auto& eapol = PROTOCOL_KNOWLEDGE[129];
    EXPECT_EQ(eapol.display_name, "802.1X/EAPOL");
    EXPECT_EQ(eapol.message_element, "wifi-message");
    EXPECT_EQ(eapol.priority, 35);
    EXPECT_EQ(eapol.key_fields.size(), 7u);
    EXPECT_EQ(eapol.gotchas.size(), 10u);
    EXPECT_TRUE(has_text(eapol.gotchas, "In WiFi captures, EAPOL frames use <wifi-message> (MAC-addressed, not IP)"));
    ASSERT_TRUE(eapol.non_ip_addressing);
    EXPECT_EQ(eapol.non_ip_addressing->source_field, "wlan.ta");
    EXPECT_EQ(eapol.non_ip_addressing->dest_field, "wlan.ra");
    EXPECT_FALSE(eapol.non_ip_addressing->fallback_source_field || eapol.non_ip_addressing->fallback_dest_field);

    const auto& wpan = PROTOCOL_KNOWLEDGE[166];
    EXPECT_EQ(wpan.display_name, "IEEE 802.15.4");
    EXPECT_EQ(wpan.opcode_field, "wpan.cmd");
    EXPECT_EQ(wpan.priority, 30);
    EXPECT_EQ(wpan.gotchas.size(), 6u);
    EXPECT_TRUE(has_text(wpan.gotchas, "Addressing: Use wpan.src64/dst64 (extended) or wpan.src16/dst16 (short)"));
    EXPECT_EQ(wpan.session_start_trigger, ".*Association Request.*");
    EXPECT_EQ(wpan.session_stop_trigger, ".*Association Response.*");
    ASSERT_TRUE(wpan.non_ip_addressing);
    // The only row with a fallback destination field, matching the count of 1 in
    // ValueSetsAndPresenceCounts.
    EXPECT_EQ(wpan.non_ip_addressing->fallback_dest_field, "wpan.dst16");

    // Index 213 is the second MPLS Echo row; unlike the first at index 99, it carries the layer
    // name override "mpls-echo".
    const auto& echo = PROTOCOL_KNOWLEDGE[213];
    EXPECT_EQ(echo.display_name, "MPLS Echo");
    EXPECT_EQ(echo.field_prefix, "mpls_echo.");
    EXPECT_EQ(echo.priority, 40);
    EXPECT_EQ(strings(echo.gotchas), (std::vector<std::string>{
                                         "MPLS Echo uses UDP port 3503 for LSP Ping and Traceroute",
                                         "Opcode field is mpls_echo.msg_type (NOT mpls_echo.type)"}));
    EXPECT_EQ(ports(echo.well_known_ports), std::vector<std::uint16_t>{3503});
    EXPECT_EQ(echo.session_key_hint, "Key on `udp.stream` (the Wireshark UDP conversation index).");
    EXPECT_EQ(echo.layer_name_override, "mpls-echo");
}

// Any ".toml" mentioned in a gotcha or session hint must be trellisan.toml: the nine characters
// just before ".toml" must be "trellisan". An occurrence within the first nine characters fails
// because the at >= 9 guard leaves named false. The search resumes one past each hit, so every
// occurrence is checked.
TEST(ProtocolKnowledgeTable, TextsNameTheConfigurationFileTrellisanToml) {
    auto check = [](std::string_view text, std::string_view where) {
        for (size_t at = text.find(".toml"); at != std::string_view::npos; at = text.find(".toml", at + 1)) {
            bool named = at >= 9 && text.substr(at - 9, 9) == "trellisan";
            EXPECT_TRUE(named) << where << ": " << text;
        }
    };
    for (const auto& row : PROTOCOL_KNOWLEDGE) {
        for (auto g : row.gotchas) check(g, row.display_name);
        check(row.session_key_hint, row.display_name);
    }
}

// Every session trigger and opcode match pattern must compile with fxt::compile_pattern. Each
// group reference in an opcode replacement must exist: a numeric one must not exceed the capturing
// group count, so $0 always passes, and a named one must be a named capturing group.
TEST(ProtocolKnowledgeTable, PatternsCompileOnRe2AndReplacementsUseTheirGroups) {
    for (const auto& row : PROTOCOL_KNOWLEDGE) {
        SCOPED_TRACE(std::string(row.display_name));
        for (const auto& trigger : {row.session_start_trigger, row.session_stop_trigger}) {
            if (!trigger) continue;
            auto compiled = fxt::compile_pattern(*trigger);
            EXPECT_TRUE(compiled.ok()) << *trigger << ": " << (compiled.ok() ? "" : compiled.error().message());
        }
        if (!row.opcode_regex) continue;
        auto compiled = fxt::compile_pattern(row.opcode_regex->match_pattern);
        // ASSERT ends the whole test at the first match pattern that does not compile, since the
        // group checks below need the compiled RE2.
        ASSERT_TRUE(compiled.ok()) << row.opcode_regex->match_pattern;
        const re2::RE2& re = **compiled;
        for (const auto& ref : group_references(row.opcode_regex->replace_pattern)) {
            // A reference made only of digits is a group number; anything else, such as "1a" from
            // "${1a}", is looked up as a group name.
            bool numeric = !ref.empty() && std::all_of(ref.begin(), ref.end(), ::isdigit);
            if (numeric)
                EXPECT_LE(std::stoi(ref), re.NumberOfCapturingGroups()) << row.opcode_regex->replace_pattern;
            else
                EXPECT_TRUE(re.NamedCapturingGroups().contains(ref)) << row.opcode_regex->replace_pattern;
        }
    }
    // The reference reader itself: `$$` is no reference, `${2}` and `$name` are.
    EXPECT_EQ(group_references("$$1 ${2} $name-$"), (std::vector<std::string>{"2", "name"}));
}

// Runs each row's opcode regex over a typical showname with fxt::replace_all. For Diameter, the
// greedy ".*-" backtracks to the first hyphen of "Update-Location-Request", so group 1 is
// "Location" and the label is "Diameter Location".
TEST(ProtocolKnowledgeTable, OpcodeRegexesShortenTypicalShownames) {
    struct Case {
        std::string_view protocol, showname, label;
    };
    const Case cases[] = {
        {"Diameter", "Command Code: 316 Update-Location-Request (316)", "Diameter Location"},
        {"MAC-LTE", "LCID: CCCH (0x00)", "CCCH"},
        {"Netlogon", "Operation: NetrServerReqChallenge (4)", "Netlogon NetrServerReqChallenge"},
        {"ICMPv6", "Type: Neighbor Solicitation (135)", "ICMPv6 Neighbor Solicitation"},
        {"GTPv2", "Message Type: Create Session Request (32)", "Create Session Request"},
        {"S1AP", "procedureCode: id-initialUEMessage (12)", "initialUEMessage"},
    };
    for (const auto& c : cases) {
        const auto& row = row_named(c.protocol);
        ASSERT_TRUE(row.opcode_regex) << c.protocol;
        auto re = fxt::compile_pattern(row.opcode_regex->match_pattern);
        ASSERT_TRUE(re.ok());
        EXPECT_EQ(fxt::replace_all(**re, c.showname, row.opcode_regex->replace_pattern), c.label) << c.protocol;
    }
}

// Labels and triggers against what the real tshark writes for a small capture of a dozen
// protocols (GTPv2, VRRP, DNS, Modbus, ARP, ICMP, IGMP, PIM, M3UA, CoAP, TCP, MQTT).
TEST(ProtocolKnowledgeTable, LabelsAndTriggersFitRealTsharkOutput) {
    // TRELLISAN_SOURCE_DIR locates the fixture capture regardless of the working directory the
    // test runs in.
    const std::string capture = std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures/captures/protocol_labels.pcap";
    SpawnOptions options;
    // -n turns off tshark's name resolution, so the output does not depend on the host's
    // resolvers, and -T pdml writes every field with its name, show and showname attributes.
    options.argv = {"tshark", "-n", "-r", capture, "-T", "pdml"};
    options.out = Stdio::Pipe;
    options.err = Stdio::Pipe;
    auto run = run_captured(options);
    ASSERT_TRUE(run.ok()) << run.error().report();
    // A failing tshark exit status fails the test, with tshark's stderr as the message.
    ASSERT_TRUE(run->status.success()) << run->err;

    // Field name -> (show, showname) of each occurrence.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> fields;
    pdml::Tokenizer tokens(run->out);
    // Walks every token up to End, failing on a tokenizer error; only elements named "field" are
    // kept, and a field lacking one of the attributes keeps an empty string for it.
    for (auto t = tokens.next(); t != pdml::Token::End; t = tokens.next()) {
        ASSERT_NE(t, pdml::Token::Error) << tokens.error();
        if (tokens.name() != "field") continue;
        std::string name, show, showname;
        for (const auto& a : tokens.attributes()) {
            // Attribute values arrive as raw PDML text, so XML entities are decoded before any
            // comparison with table text.
            if (a.name == "name") pdml::decode_entities(a.raw, name);
            if (a.name == "show") pdml::decode_entities(a.raw, show);
            if (a.name == "showname") pdml::decode_entities(a.raw, showname);
        }
        // Occurrences from all packets are appended in document order under their field name.
        fields[name].emplace_back(show, showname);
    }

    // The opcode as a template sees it: the bare value with display="brief", else the
    // showname shortened by the row's label regex.
    auto opcodes_of = [&](const ProtocolKnowledge& row) {
        std::vector<std::string> out;
        // fields[...] inserts an empty list for a field the capture lacks, so such a row yields no
        // opcodes rather than failing here.
        for (const auto& [show, showname] : fields[std::string(row.opcode_field)]) {
            // A row with opcode_display set contributes the bare show value; otherwise it
            // contributes the whole showname when it has no regex, or the regex-shortened
            // showname.
            if (row.opcode_display) {
                out.push_back(show);
            } else if (!row.opcode_regex) {
                out.push_back(showname);
            } else if (auto re = fxt::compile_pattern(row.opcode_regex->match_pattern); re.ok()) {
                out.push_back(fxt::replace_all(**re, showname, row.opcode_regex->replace_pattern));
            }
        }
        return out;
    };
    struct Case {
        std::string_view protocol, opcode;
        bool starts;  // the start trigger matches it
    };
    // Each case names an opcode that must appear among the row's opcodes from the capture; starts
    // marks the ones the row's start trigger must match.
    const Case cases[] = {
        {"GTPv2", "Create Session Request", true}, {"VRRP", "VRRP Advertisement", false},
        {"DNS", "0", false},                       {"Modbus", "3", false},
        {"ARP", "ARP request", true},              {"ICMP", "8", true},
        {"IGMP", "IGMP Membership Report", false}, {"PIM", "PIM Hello", false},
        {"SIGTRAN", "M3UA ASP up (ASPUP)", true},  {"CoAP", "1", false},
        {"TCP", "TCP Flags: ··········S·", true}, {"MQTT", "1", true},
    };
    for (const auto& c : cases) {
        const auto& row = row_named(c.protocol);
        auto opcodes = opcodes_of(row);
        // has_text takes string_views, so the owned strings are viewed for the check; on failure
        // the first opcode seen, or "no opcode", is printed.
        EXPECT_TRUE(has_text(std::vector<std::string_view>(opcodes.begin(), opcodes.end()), c.opcode))
            << c.protocol << ": " << (opcodes.empty() ? "no opcode" : opcodes.front());
        if (!c.starts) continue;
        ASSERT_TRUE(row.session_start_trigger) << c.protocol;
        auto start = fxt::compile_pattern(*row.session_start_trigger);
        ASSERT_TRUE(start.ok());
        // PartialMatch is unanchored, so a trigger matches anywhere in the opcode unless it
        // anchors itself; when the row has a stop trigger, the same start opcode must not match
        // it.
        EXPECT_TRUE(re2::RE2::PartialMatch(std::string(c.opcode), **start)) << c.protocol;
        if (row.session_stop_trigger) {
            auto stop = fxt::compile_pattern(*row.session_stop_trigger);
            ASSERT_TRUE(stop.ok());
            EXPECT_FALSE(re2::RE2::PartialMatch(std::string(c.opcode), **stop)) << c.protocol;
        }
    }
}

// Every field name a row uses must be in the loaded field registry, unless it is listed in
// kFieldsTsharkLacks. The second loop keeps that list tight: each entry must be used by some row
// and must really be absent from the registry.
TEST(ProtocolKnowledgeTable, FieldNamesExistInTshark) {
    auto registry = load_field_registry({});
    ASSERT_TRUE(registry.ok()) << registry.error().report();
    std::set<std::string_view> lacking_used;
    for (const auto& row : PROTOCOL_KNOWLEDGE) {
        for (auto [column, name] : field_names_of(row)) {
            if (registry->names.contains(std::string(name))) continue;
            if (kFieldsTsharkLacks.contains(name)) {
                lacking_used.insert(name);
                continue;
            }
            ADD_FAILURE() << row.display_name << ": " << column << " `" << name << "` is not a tshark field";
        }
    }
    // The list of missing names stays honest: each one is used and really missing.
    for (const auto& [name, reason] : kFieldsTsharkLacks) {
        EXPECT_TRUE(lacking_used.contains(name)) << name << " is listed as missing but the table does not use it";
        EXPECT_FALSE(registry->names.contains(std::string(name))) << name << " exists in this tshark";
    }
}

// kb_protocol_prefixes gives the 217 distinct prefixes without their trailing dot; layer name
// overrides such as "rpc_netlogon" and "mpls-echo" are not part of it.
TEST(ProtocolKnowledgeLookups, ProtocolPrefixes) {
    auto prefixes = kb_protocol_prefixes();
    EXPECT_EQ(prefixes.size(), 217u);
    EXPECT_TRUE(prefixes.contains("mpls_echo"));
    EXPECT_TRUE(prefixes.contains("diameter"));
    EXPECT_TRUE(prefixes.contains("netlogon"));
    EXPECT_FALSE(prefixes.contains("rpc_netlogon"));
    EXPECT_FALSE(prefixes.contains("mpls-echo"));
    EXPECT_FALSE(prefixes.contains("diameter."));
}

// kb_prefix_of_display_name matches display names exactly and case-sensitively and returns the
// dot-free prefix of the first matching row. It returns nullopt for an unknown, differently cased,
// space-padded or empty name.
TEST(ProtocolKnowledgeLookups, PrefixOfDisplayName) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> prefix;
    };
    const Case cases[] = {
        {"MPLS Echo", "mpls_echo"},  // the first of the two rows
        {"PPPoE", "pppoe"},          // not the discovery row's "pppoed"
        {"Diameter", "diameter"},
        {"802.1X/EAPOL", "eapol"},
        {"diameter", std::nullopt},  // case matters
        {"http", std::nullopt},
        {"HTTP ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kb_prefix_of_display_name(c.name), c.prefix) << c.name;
}

// kb_prefix_for_display_name is a cursor lookup. Each call skips records whose name has no row,
// returns the prefix of the first one that has, and leaves the cursor just after it. At the end it
// returns nullopt, and calling again is harmless. It accepts both records with a name member and
// plain strings.
TEST(ProtocolKnowledgeLookups, CursorYieldsOnePrefixPerKnownProtocolInListOrder) {
    struct Detected {
        std::string name;
    };
    const std::vector<Detected> detected = {{"Unknown Thing"}, {"S1AP"}, {"diameter"}, {"GTPv2"}};
    auto cursor = detected.begin();
    EXPECT_EQ(kb_prefix_for_display_name(cursor, detected.end()), "s1ap");
    EXPECT_EQ(cursor, detected.begin() + 2);  // just after the record that had a row
    // The lowercase "diameter" has no row under the case-sensitive lookup, so this call skips it
    // and returns GTPv2's prefix.
    EXPECT_EQ(kb_prefix_for_display_name(cursor, detected.end()), "gtpv2");
    EXPECT_EQ(kb_prefix_for_display_name(cursor, detected.end()), std::nullopt);
    EXPECT_EQ(kb_prefix_for_display_name(cursor, detected.end()), std::nullopt);

    const std::vector<std::string> none;
    auto empty = none.begin();
    EXPECT_EQ(kb_prefix_for_display_name(empty, none.end()), std::nullopt);

    const std::vector<std::string> names = {"MPLS Echo", "PPPoE"};
    auto it = names.begin();
    EXPECT_EQ(kb_prefix_for_display_name(it, names.end()), "mpls_echo");
    EXPECT_EQ(kb_prefix_for_display_name(it, names.end()), "pppoe");
}

// Only trailing '.' characters are removed, and all of them, so "..." becomes empty; a multi-byte
// UTF-8 character before the dot is kept whole.
TEST(ProtocolKnowledgeLookups, TrailingDotsGoByWholeCharacters) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a..", "a"}, {"...", ""}, {"", ""}, {"a.b.", "a.b"}, {"é.", "é"}, {"\xe2\x80\xa4.", "\xe2\x80\xa4"}, {"x", "x"}};
    for (auto [in, out] : cases) EXPECT_EQ(trim_trailing_dots(in), out) << in;
}

// What the capture analysis reads from the rows directly.
TEST(ProtocolKnowledgeReaders, LayerNamesAndTheLastRowWinsMap) {
    // Rebuilds the two structures the capture analysis derives from the rows: the set of known
    // layer names, where 217 prefixes plus 2 overrides give 219, and a layer-to-display-name map
    // in which a later row overwrites an earlier one under the same key.
    std::unordered_set<std::string> known = kb_protocol_prefixes();
    std::map<std::string, std::string_view> display_of_layer;
    for (const auto& row : PROTOCOL_KNOWLEDGE) {
        display_of_layer[std::string(trim_trailing_dots(row.field_prefix))] = row.display_name;
        if (row.layer_name_override) {
            known.emplace(*row.layer_name_override);
            // A row with an override is reachable under both spellings, so "netlogon" and
            // "rpc_netlogon" both map to Netlogon.
            display_of_layer[std::string(*row.layer_name_override)] = row.display_name;
            EXPECT_NE(*row.layer_name_override, trim_trailing_dots(row.field_prefix));
        }
    }
    EXPECT_EQ(known.size(), 219u);
    EXPECT_TRUE(known.contains("rpc_netlogon") && known.contains("mpls-echo"));
    EXPECT_EQ(display_of_layer["rpc_netlogon"], "Netlogon");
    EXPECT_EQ(display_of_layer["netlogon"], "Netlogon");
    EXPECT_EQ(display_of_layer["mpls-echo"], "MPLS Echo");
    EXPECT_EQ(display_of_layer["mpls_echo"], "MPLS Echo");
    EXPECT_EQ(display_of_layer["pppoed"], "PPPoE");
    EXPECT_EQ(display_of_layer["pppoe"], "PPPoE");
    // kb_layer_name returns the override when one is set, else the prefix without its dot: the
    // first MPLS Echo row (99) has none, and the second (213) has "mpls-echo".
    EXPECT_EQ(kb_layer_name(PROTOCOL_KNOWLEDGE[64]), "rpc_netlogon");
    EXPECT_EQ(kb_layer_name(PROTOCOL_KNOWLEDGE[99]), "mpls_echo");
    EXPECT_EQ(kb_layer_name(PROTOCOL_KNOWLEDGE[213]), "mpls-echo");
}

// Mirrors how requested protocols, layer hints, non-IP rows and SCTP payload candidates are picked
// from the table.
TEST(ProtocolKnowledgeReaders, RequestedProtocolsHintsNonIpAndSctpCandidates) {
    // ASCII-only lowering; bytes outside A-Z, including those of UTF-8 sequences, are left
    // unchanged.
    auto ascii_lower = [](std::string_view s) {
        std::string out(s);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    auto selected = [&](std::string_view requested) {
        std::vector<std::string_view> out;
        for (const auto& row : PROTOCOL_KNOWLEDGE)
            if (ascii_lower(row.display_name) == ascii_lower(requested)) out.push_back(row.display_name);
        return out;
    };
    EXPECT_EQ(selected("diameter"), std::vector<std::string_view>{"Diameter"});
    // Both MPLS Echo rows match, so one request can select more than one row.
    EXPECT_EQ(selected("mpls echo"), (std::vector<std::string_view>{"MPLS Echo", "MPLS Echo"}));
    // Only display names are compared, so "http2", which is the prefix, selects nothing, while
    // "HTTP/2" does.
    EXPECT_TRUE(selected("http2").empty());
    EXPECT_EQ(selected("HTTP/2"), std::vector<std::string_view>{"HTTP/2"});

    // Hints come in table order, whatever the order of the layers found.
    const std::set<std::string_view> found = {"dns", "sip", "diameter", "eth", "udp", "rpc_netlogon"};
    std::vector<std::string_view> hints;
    // Iterating the table rather than the found set is what gives table order; "eth" and "udp"
    // have no row and add nothing, and "rpc_netlogon" reaches Netlogon through its override.
    for (const auto& row : PROTOCOL_KNOWLEDGE)
        if (found.contains(kb_layer_name(row))) hints.push_back(row.display_name);
    EXPECT_EQ(hints, (std::vector<std::string_view>{"Diameter", "SIP", "DNS", "Netlogon"}));

    size_t non_ip = count_rows([](auto& r) { return kb_is_non_ip(r); });
    // 21 rows use "message" and 2 use "wifi-message", so kb_is_non_ip holds for exactly these 23
    // rows.
    EXPECT_EQ(non_ip, 21u + 2u);  // the "message" rows plus EAPOL and WiFi
    EXPECT_TRUE(kb_is_non_ip(row_named("802.1X/EAPOL")));
    EXPECT_TRUE(kb_is_non_ip(row_named("MAC-LTE")));
    EXPECT_FALSE(kb_is_non_ip(row_named("HTTP")));

    const std::set<std::string_view> candidates = {"x2ap", "xnap", "f1ap", "s1ap", "ngap", "diameter", "sgsap", "m3ua"};
    std::vector<const ProtocolKnowledge*> rows;
    for (const auto& row : PROTOCOL_KNOWLEDGE)
        if (candidates.contains(kb_layer_name(row))) rows.push_back(&row);
    // stable_sort by descending priority keeps table order among equal priorities: the seven rows
    // at 80 stay in table order, and m3ua at 60 ends last.
    std::stable_sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->priority > b->priority; });
    std::vector<std::string_view> order;
    for (auto* row : rows) order.push_back(kb_layer_name(*row));
    EXPECT_EQ(order, (std::vector<std::string_view>{"diameter", "s1ap", "x2ap", "f1ap", "xnap", "ngap", "sgsap", "m3ua"}));
}

// Eight threads read the table's row storage at the same moment, and every one must see the same
// non-null pointer. Each thread writes only its own slot of seen, and join orders those writes
// before the checks.
TEST(ProtocolKnowledgeTable, FirstUseFromManyThreadsSeesOneTable) {
    std::vector<const ProtocolKnowledge*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = PROTOCOL_KNOWLEDGE.rows().data(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_NE(seen[0], nullptr);
}

TEST(ProtocolKnowledgeParse, BadDataIsRefusedWithRowAndColumn) {
    // The smallest valid row, holding only the required keys; two copies parse as two rows, and an
    // omitted list such as gotchas comes back empty.
    const std::string good = R"([[protocol]]
field_prefix = 'x.'
display_name = 'X'
opcode_field = 'x.type'
message_element = 'udp-message'
key_fields = ['x.id']
session_key_hint = 'Key on udp.stream.'
priority = 40
)";
    auto ok = parse_protocol_knowledge(good + good);
    ASSERT_TRUE(ok.ok()) << ok.error().report();
    ASSERT_EQ(ok->rows().size(), 2u);
    EXPECT_EQ(ok->rows()[1].display_name, "X");
    EXPECT_TRUE(ok->rows()[1].gotchas.empty());

    // Builds a two-row text whose second row has one substitution, so each error must be
    // attributed to row 2; the EXPECT_NE flags a case whose from text is not found in good.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return good + text.replace(at, from.size(), to);  // the fault sits in row 2
    };
    struct Case {
        std::string text;
        std::string_view expected;
    };
    // Each case pairs a malformed row 2 with a fragment of the expected message, covering ranges,
    // types, missing required keys, empty lists, enumerated values, the prefix dot rule, nested
    // tables and unknown keys. priority accepts 0 to 255, although the shipped rows use only 5 to
    // 105.
    const Case cases[] = {
        {replaced("priority = 40", "priority = 300"), "priority: expected a whole number from 0 to 255"},
        {replaced("priority = 40", "priority = '40'"), "priority: expected a whole number"},
        {replaced("priority = 40\n", ""), "priority: missing"},
        {replaced("key_fields = ['x.id']", "key_fields = 'x.id'"), "key_fields: expected a list of texts"},
        {replaced("key_fields = ['x.id']", "key_fields = []"), "key_fields: at least one field"},
        {replaced("key_fields = ['x.id']", "key_fields = ['x.id', 3]"), "key_fields: expected a list of texts"},
        {replaced("session_key_hint = 'Key on udp.stream.'\n", ""), "session_key_hint: missing"},
        {replaced("'udp-message'", "'udp-msg'"), "message_element: `udp-msg` is not an FXT message element"},
        {replaced("'x.'", "'x'"), "field_prefix: `x` must end in exactly one"},
        {replaced("'x.'", "'x..'"), "must end in exactly one"},
        {replaced("priority = 40", "priority = 40\nopcode_regex = { match_pattern = '(a)' }"),
         "opcode_regex: replace_pattern: expected a text"},
        {replaced("priority = 40", "priority = 40\nopcode_display = 'detailed'"), "opcode_display: `detailed` is not \"brief\""},
        {replaced("priority = 40", "priority = 40\nwell_known_ports = [70000]"), "well_known_ports: expected a whole number from 0 to 65535"},
        {replaced("priority = 40", "priority = 40\nresponse_key_fields = []"), "response_key_fields: leave the key out"},
        {replaced("priority = 40", "priority = 40\nentity_hints = [{ port = 1, entity_name = 'S' }]"), "domain: missing"},
        {replaced("priority = 40", "priority = 40\nnon_ip_addressing = { dest_field = 'a.b' }"), "source_field: missing"},
        {replaced("priority = 40", "priority = 40\nlayer_name = 'x'"), "unknown key `layer_name`"},
        {good + "[[protocol]]\nfield_prefix = 'y.\n", "line 10"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_protocol_knowledge(c.text);
        ASSERT_FALSE(parsed.ok()) << c.expected;
        std::string report = parsed.error().joined();
        EXPECT_NE(report.find(c.expected), std::string::npos) << report;
        // Every report starts with the same heading, whatever the cause.
        EXPECT_TRUE(report.starts_with("Failed to read the protocol knowledge table")) << report;
        if (!std::string_view(c.expected).starts_with("line")) {
            EXPECT_NE(report.find("row 2"), std::string::npos) << report;
        }
    }
}
