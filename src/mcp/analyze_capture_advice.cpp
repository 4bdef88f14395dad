/*
 * Turns a tshark protocol scan of a capture into authoring advice for the MCP analyze_capture
 * result. It parses the scan's JSON and looks beside the capture for a keytab and a key log to
 * apply as extra tshark arguments. It matches scanned layers against PROTOCOL_KNOWLEDGE to build
 * per-protocol hints, which the frame-count, sample-ranking, advice, filter and next-step
 * functions then read or update. fit_analyze_result shrinks a finished result step by step until
 * its serialized length fits ANALYZE_RESULT_BUDGET.
 */
#include "mcp/analyze_capture_advice.hpp"

#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "mcp/materialize_config.hpp"
#include "mcp/tool_child_runs.hpp"
#include "project/protocol_knowledge.hpp"
#include "project/sample_coverage.hpp"
#include "wireshark/dlt_user.hpp"
#include "wireshark/tshark_arg_gate.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace trellisan::mcp {

namespace {

bool contains(const std::vector<std::string>& items, std::string_view name) {
    return std::find(items.begin(), items.end(), name) != items.end();
}

bool has_entry(const std::vector<ScannedProtocol>& scan, std::string_view name) {
    for (const auto& p : scan)
        if (p.name == name) return true;
    return false;
}

std::vector<std::string> to_strings(std::span<const std::string_view> views) {
    return std::vector<std::string>(views.begin(), views.end());
}

std::optional<std::string> opt_string(const std::optional<std::string_view>& v) {
    if (!v) return std::nullopt;
    return std::string(*v);
}

// Everything before the last '/', or the whole path when there is none;
// "samples/x/explore.fxt.xml" gives "samples/x".
std::string_view sample_dir(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(0, slash);
}

// Case-insensitive only because callers pass a name already lowercased; the suffix must itself be
// lowercase.
bool ends_with_ci(std::string_view lower, std::string_view suffix) { return lower.ends_with(suffix); }

}  // namespace

// ---- scan ----

std::optional<ProtocolScanContent> parse_protocol_scan(std::string_view text) {
    // Parses without exceptions: invalid JSON gives a discarded value, and a top-level value that
    // is not an object is refused too.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    ProtocolScanContent out;
    // nlohmann's object keeps its keys in byte order.
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        // `_metadata` holds scan statistics, not a protocol; every other key becomes a
        // ScannedProtocol.
        if (it.key() == "_metadata") {
            const auto& meta = it.value();
            if (meta.is_object()) {
                // Kept only when it is an unsigned integer that fits 32 bits; a negative,
                // fractional or larger value leaves the default.
                if (auto p = meta.find("packets_scanned"); p != meta.end() && p->is_number_unsigned() &&
                                                            p->get<uint64_t>() <= UINT32_MAX)
                    out.packets_scanned = static_cast<uint32_t>(p->get<uint64_t>());
                if (auto e = meta.find("early_stopped"); e != meta.end() && e->is_boolean())
                    out.early_stopped = e->get<bool>();
            }
            continue;
        }
        ScannedProtocol p;
        p.name = it.key();
        // A non-array value still records the protocol with no shownames, and non-string elements
        // are skipped, so {"tcp": 5} yields tcp with none.
        if (it.value().is_array())
            for (const auto& s : it.value())
                if (s.is_string()) p.shownames.push_back(s.get<std::string>());
        out.protocols.push_back(std::move(p));
    }
    return out;
}

std::string early_stop_warning(uint32_t packets_scanned) {
    return fmt::format(
        "Early-stop: scanning stopped after {} packets (no new protocols for 2000 consecutive packets). Protocols "
        "appearing later in the capture may be missed. Retry with full_scan=true to scan the entire file.",
        packets_scanned);
}

// Decodes one code point at a time, with utf8::decode advancing pos, and copies each non-space
// code point as its original bytes. Runs of separators, including leading and trailing ones,
// produce no empty words.
std::vector<std::string> split_white_space(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        char32_t cp = utf8::decode(text, pos);
        if (utf8::is_white_space(cp)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(text.substr(start, pos - start));
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

// ---- decryption material ----

std::string join_path_forward_slashes(std::string_view dir, std::string_view name) {
    // std::filesystem adds a separator only when one is needed. Every backslash then becomes '/',
    // including one that is part of a file name on POSIX.
    std::string joined = (std::filesystem::path(std::string(dir)) / std::string(name)).string();
    joined = utf8::to_valid(joined);
    std::replace(joined.begin(), joined.end(), '\\', '/');
    return joined;
}

namespace {

// First words of key-log lines; a line counts only when at least one more word follows the label.
constexpr std::array<std::string_view, 9> kKeyLogLabels = {
    "RSA",
    "CLIENT_RANDOM",
    "EXPORTER_SECRET",
    "EARLY_EXPORTER_SECRET",
    "CLIENT_TRAFFIC_SECRET_0",
    "SERVER_TRAFFIC_SECRET_0",
    "CLIENT_EARLY_TRAFFIC_SECRET",
    "CLIENT_HANDSHAKE_TRAFFIC_SECRET",
    "SERVER_HANDSHAKE_TRAFFIC_SECRET",
};

// One short read of a candidate: a key log shows itself in its first lines.
bool looks_like_key_log(const std::string& path) {
    // Regular files on ordinary file systems only: a FIFO with a key-log name must not hang
    // the call, and the kernel's own files are not read at all.
    if (file_io::unfit_for_reader(path)) return false;
    struct stat st {};
    auto fd = file_io::open_regular(path, st);
    if (!fd) return false;
    // One read of at most 8192 bytes: a longer file is judged by its head, and a short read simply
    // shows fewer lines.
    std::string buf(8192, '\0');
    ssize_t n = ::read(*fd, buf.data(), buf.size());
    ::close(*fd);
    // A read error counts as not a key log.
    if (n < 0) return false;
    buf.resize(static_cast<size_t>(n));
    std::string text = utf8::to_valid(buf);
    std::string_view rest = text;
    // Returns true at the first of up to 64 lines whose first word is a listed label followed by
    // another word, as in "CLIENT_RANDOM aa bb". Blank and '#' lines are skipped but still count
    // toward the 64.
    for (int line_no = 0; line_no < 64; ++line_no) {
        if (rest.empty() && line_no > 0) break;
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // CRLF endings are accepted by dropping the '\r' before trimming.
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = utf8::trim(line);
        if (line.empty() || line.starts_with('#')) {
            if (nl == std::string_view::npos) break;
            continue;
        }
        auto words = split_white_space(line);
        if (words.size() >= 2 && std::find(kKeyLogLabels.begin(), kKeyLogLabels.end(), words[0]) != kKeyLogLabels.end())
            return true;
        if (nl == std::string_view::npos) break;
    }
    return false;
}

// How a caller can still hand tshark a key file this scan left out: through tshark_args only
// when the gate for MCP arguments takes the words, else only the command line passes them.
std::string key_file_route(const std::vector<std::string>& words) {
    // An empty result from the gate means it accepts the words. They are then shown as a compact
    // JSON array, with invalid UTF-8 replaced rather than throwing.
    if (gate_tshark_args(words).empty())
        return fmt::format("Pass it through tshark_args ({}) to use it.", nlohmann::json(words).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return "Only trellisan's own command line passes it (--tshark-arg), if tshark can read it there.";
}

}  // namespace

// Looks only in the capture's own directory; a capture path without one returns nothing. Names are
// listed once, made valid and sorted, so when several files qualify the byte-wise smallest name
// wins. At most one keytab and one key log are returned, each as a marker plus its tshark words;
// an unfit file goes into `skipped` instead, with a hint on passing it by hand.
std::vector<DecryptionMaterial> find_decryption_material(const std::string& capture,
                                                         std::vector<std::string>& skipped) {
    std::vector<DecryptionMaterial> found;
    std::filesystem::path parent = std::filesystem::path(capture).parent_path();
    if (parent.empty()) return found;
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(parent, ec), end;
    // An unreadable directory yields no material and no skipped note.
    if (ec) return found;
    while (it != end) {
        names.push_back(utf8::to_valid(it->path().filename().string()));
        // A listing error stops the scan but keeps the names already read.
        it.increment(ec);
        if (ec) break;
    }
    std::sort(names.begin(), names.end());
    std::string dir = parent.string();

    auto is_log_name = [](const std::string& lower) {
        return ends_with_ci(lower, ".log") || ends_with_ci(lower, ".txt");
    };
    // tshark reads a key file whole, of any size; it must only be a file whose reading ends.
    auto usable = [&](const std::string& name, const std::vector<std::string>& words) {
        // The words are built before the check so that the skipped note can show how to pass them
        // by hand.
        auto reason = file_io::unfit_for_reader((parent / name).string());
        if (reason)
            skipped.push_back(fmt::format("Skipped {} beside the capture as decryption material: {}. {}",
                                          join_path_forward_slashes(dir, name), *reason, key_file_route(words)));
        return !reason;
    };
    for (const auto& name : names) {
        // Only the first .keytab in sorted order is considered: the loop ends after it whether or
        // not it is usable.
        if (utf8::ascii_lower(name).ends_with(".keytab")) {
            auto words = keytab_file_words(join_path_forward_slashes(dir, name));
            if (usable(name, words)) found.push_back({"kerberos.", std::move(words)});
            break;
        }
    }
    std::optional<std::string> key_log;
    // Two passes: first a .log/.txt name containing keylog, sslkey or premaster is taken without
    // reading; only if none matches is each .log/.txt head read. "run.sslkeys.txt" is taken by
    // name alone, while "notes.txt" is taken only if its lines look like a key log.
    for (const auto& name : names) {
        std::string lower = utf8::ascii_lower(name);
        if (is_log_name(lower) && (lower.find("keylog") != std::string::npos ||
                                   lower.find("sslkey") != std::string::npos ||
                                   lower.find("premaster") != std::string::npos)) {
            key_log = name;
            break;
        }
    }
    if (!key_log) {
        for (const auto& name : names) {
            if (!is_log_name(utf8::ascii_lower(name))) continue;
            // looks_like_key_log applies its own unfit_for_reader check before opening the file.
            if (looks_like_key_log((parent / name).string())) {
                key_log = name;
                break;
            }
        }
    }
    if (key_log) {
        auto words = keylog_file_words(join_path_forward_slashes(dir, *key_log));
        if (usable(*key_log, words)) found.push_back({"tls.keylog_file", std::move(words)});
    }
    return found;
}

// Skips material whose marker occurs anywhere in flags_text as a substring. Given "-o
// tls.keylog_file:/x", a found key log is skipped but a found keytab is still applied. Each
// applied word goes to child_flags as `--tshark-arg=word` and, after the loop, to direct_args; the
// note is returned only when something was applied.
std::optional<std::string> apply_decryption_material(const std::vector<DecryptionMaterial>& found,
                                                     std::string_view flags_text,
                                                     std::vector<std::string>& child_flags,
                                                     std::vector<std::string>& direct_args) {
    std::vector<std::string> applied;
    for (const auto& m : found) {
        if (flags_text.find(m.marker) != std::string_view::npos) continue;
        for (const auto& a : m.args) {
            child_flags.push_back("--tshark-arg=" + a);
            applied.push_back(a);
        }
    }
    if (applied.empty()) return std::nullopt;
    direct_args.insert(direct_args.end(), applied.begin(), applied.end());
    return fmt::format(
        "Auto-applied decryption material found alongside the capture: {}. Encrypted QUIC/TLS payloads were decoded "
        "for detection, so inner protocols (HTTP/3, HTTP/2, Kerberos message types) surface in the results. Reuse "
        "these flags on explore / extract_sessions, or persist them via materialize_config (keylog_file / "
        "keytab_file).",
        join(applied, " "));
}

// ---- per-protocol hints ----

std::string session_type_slug(std::string_view display_name) {
    // Lowercases ASCII, maps '.', '/', '+' and ' ' to '-', collapses each pair of dashes into one
    // and trims dashes at both ends. "ESP/IPsec" gives "esp-ipsec"; three dashes in a row become
    // two, so "A + B" gives "a--b".
    std::string lower = utf8::ascii_lower(display_name);
    for (char& c : lower)
        if (c == '.' || c == '/' || c == '+' || c == ' ') c = '-';
    std::string once;
    for (size_t i = 0; i < lower.size(); ++i) {
        if (lower[i] == '-' && i + 1 < lower.size() && lower[i + 1] == '-') {
            once += '-';
            ++i;
        } else {
            once += lower[i];
        }
    }
    size_t b = once.find_first_not_of('-');
    // Empty or all-dash input yields an empty slug.
    if (b == std::string::npos) return {};
    size_t e = once.find_last_not_of('-');
    return once.substr(b, e - b + 1);
}

// Names longer than 60 bytes are cut and given "...", so the result never exceeds 60 bytes.
std::string shorten_example(std::string_view showname) {
    if (showname.size() <= 60) return std::string(showname);
    // 57 bytes plus the three dots make 60.
    size_t cut = 57;
    // Back off to the start of a character that straddles the cut.
    while (cut > 0 && (static_cast<unsigned char>(showname[cut]) & 0xC0) == 0x80) --cut;
    return std::string(showname.substr(0, cut)) + "...";
}

// Exact, case-sensitive match against display names.
bool is_tunnel_name(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kTunnels = {"GTP", "GTPv2", "GRE", "L2TP", "VXLAN", "ESP/IPsec"};
    return std::find(kTunnels.begin(), kTunnels.end(), name) != kTunnels.end();
}

// Cursor search: returns the next tunnel name at or after pos and leaves pos just past it, so
// repeated calls list every tunnel in hint order, as append_authoring_advice does; at the end it
// returns nothing.
std::optional<std::string_view> is_tunnel_protocol(const std::vector<ProtocolInfo>& hints, size_t& pos) {
    while (pos < hints.size()) {
        const auto& h = hints[pos++];
        if (is_tunnel_name(h.name)) return std::string_view(h.name);
    }
    return std::nullopt;
}

namespace {

// Transport named in a session recommendation; any other element, such as a v6 one, falls back to
// "tcp".
std::string transport_of(std::string_view element) {
    if (element == "message") return "custom";
    if (element == "ip-message") return "ip";
    if (element == "tcp-message") return "tcp";
    if (element == "udp-message") return "udp";
    if (element == "mac-message") return "mac";
    if (element == "sctp-message") return "sctp";
    return "tcp";
}

}  // namespace

// Walks PROTOCOL_KNOWLEDGE in table order, so hint order follows the table, not the scan. A row is
// kept only when its layer name was scanned and, if a protocols list is given, some entry equals
// its display name ignoring ASCII case.
std::vector<ProtocolInfo> build_authoring_hints(const std::vector<ScannedProtocol>& scan,
                                                const std::optional<std::vector<std::string>>& protocols) {
    std::vector<ProtocolInfo> hints;
    std::unordered_map<std::string_view, const ScannedProtocol*> by_name;
    // try_emplace keeps the first scan entry when a name repeats.
    for (const auto& p : scan) by_name.try_emplace(p.name, &p);
    // Which link and transport layers were scanned decides below how each row's message element is
    // adapted.
    bool eth = by_name.contains("eth");
    bool ip = by_name.contains("ip") || by_name.contains("ipv6");
    bool tcp = by_name.contains("tcp");
    bool udp = by_name.contains("udp");

    for (const auto& row : PROTOCOL_KNOWLEDGE) {
        if (protocols) {
            bool selected = false;
            for (const auto& want : *protocols)
                if (utf8::iequals_ascii(want, row.display_name)) selected = true;
            if (!selected) continue;
        }
        auto found = by_name.find(kb_layer_name(row));
        if (found == by_name.end()) continue;
        const ScannedProtocol& entry = *found->second;

        ProtocolInfo info;
        info.name = std::string(row.display_name);
        info.opcode_field = std::string(row.opcode_field);
        // At most 3 shortened example shownames and at most 10 key fields are copied.
        for (size_t i = 0; i < entry.shownames.size() && i < 3; ++i)
            info.opcode_examples.push_back(shorten_example(entry.shownames[i]));
        for (size_t i = 0; i < row.key_fields.size() && i < 10; ++i) info.key_fields.emplace_back(row.key_fields[i]);
        info.gotchas = to_strings(row.gotchas);

        // A UDP element seen only with tcp scanned becomes "tcp-message", and the reverse; when
        // both or neither were scanned the row's element stands.
        std::string element(row.message_element);
        if (element == "udp-message" && tcp && !udp)
            element = "tcp-message";
        else if (element == "tcp-message" && udp && !tcp)
            element = "udp-message";
        std::string prefix(trim_trailing_dots(row.field_prefix));
        // Without eth, a MAC element becomes plain <message> plus a gotcha showing address
        // replacement with the row's prefix. Without both ip and eth, IP, UDP and TCP elements
        // become <message> too; the ip test applies only when eth is also missing.
        if (!eth && element == "mac-message") {
            element = "message";
            info.gotchas.push_back(fmt::format(
                "Non-Ethernet linktype detected (no eth layer). Use <message> with explicit <source>/<destination> "
                "addressing. For point-to-point protocols, use replace to create constant axis labels: <source><address "
                "match=\".*\" replace=\"Local\">{}.address</address></source> <destination><address match=\".*\" "
                "replace=\"Remote\">{}.address</address></destination>",
                prefix, prefix));
        } else if (!ip && !eth && (element == "ip-message" || element == "udp-message" || element == "tcp-message")) {
            element = "message";
            info.gotchas.push_back(
                "Non-IP linktype detected. Use <message> with explicit <source>/<destination> addressing.");
        }
        info.message_element = element;
        info.response_opcode_field = opt_string(row.response_opcode_field);
        if (row.response_key_fields) info.response_key_fields = to_strings(*row.response_key_fields);
        if (!row.session_key_hint.empty()) info.session_key_hint = std::string(row.session_key_hint);
        info.session_start_trigger = opt_string(row.session_start_trigger);
        info.session_stop_trigger = opt_string(row.session_stop_trigger);
        if (row.opcode_regex)
            info.opcode_regex =
                OpcodeRegex{std::string(row.opcode_regex->match_pattern), std::string(row.opcode_regex->replace_pattern)};
        info.opcode_display = opt_string(row.opcode_display);
        info.response_opcode_display = opt_string(row.response_opcode_display);
        info.brief_fields = to_strings(row.brief_fields);
        if (row.non_ip_addressing)
            info.non_ip_addressing = NonIpAddressing{std::string(row.non_ip_addressing->source_field),
                                                     opt_string(row.non_ip_addressing->dest_field),
                                                     opt_string(row.non_ip_addressing->fallback_source_field),
                                                     opt_string(row.non_ip_addressing->fallback_dest_field)};
        for (const auto& e : row.entity_hints)
            info.entity_hints.push_back(EntityHint{e.port, std::string(e.entity_name), std::string(e.domain)});
        info.well_known_ports.assign(row.well_known_ports.begin(), row.well_known_ports.end());
        info.priority = row.priority;
        // Only rows with well-known ports or a session-key hint get a recommendation; its
        // transport follows the adapted element, and a filter is recommended only for priorities
        // below 11.
        if (!row.well_known_ports.empty() || !row.session_key_hint.empty()) {
            SessionRecommendation rec;
            rec.session_type_name = session_type_slug(row.display_name);
            rec.direction_agnostic = true;
            rec.transport = transport_of(element);
            rec.needs_tcp_lifecycle = rec.transport == "tcp";
            rec.auto_start = false;
            rec.filter_recommended = row.priority < 11;
            info.session_recommendation = std::move(rec);
        }
        hints.push_back(std::move(info));
    }
    return hints;
}

// Matches scan names, ignoring ASCII case, against a fixed table. "http2" and "h2" share the
// HTTP/2 row, and a protocol already in `out` is skipped, so a scan holding both yields one HTTP/2
// entry; output follows scan order.
std::vector<SessionKeyRecommendation> session_key_recommendations(const std::vector<ScannedProtocol>& scan) {
    struct Row {
        std::string_view key, protocol, recommended, reason, without;
    };
    static constexpr std::string_view kHttp2Reason =
        "HTTP/2 multiplexes multiple streams over a single TCP connection. Each stream is an independent "
        "request/response exchange.";
    static constexpr std::string_view kHttp2Without = "All HTTP/2 streams collapse into a single session per TCP 4-tuple";
    static constexpr std::array<Row, 3> kRows = {{
        {"http2", "HTTP/2", "http2.streamid", kHttp2Reason, kHttp2Without},
        {"quic", "QUIC", "quic.stream_id",
         "QUIC multiplexes multiple streams over a single UDP connection. Each stream can carry independent data "
         "flows.",
         "All QUIC streams are grouped together, making it impossible to track individual request/response pairs"},
        {"h2", "HTTP/2", "http2.streamid", kHttp2Reason, kHttp2Without},
    }};
    std::vector<SessionKeyRecommendation> out;
    for (const auto& p : scan) {
        std::string lower = utf8::ascii_lower(p.name);
        for (const auto& row : kRows) {
            if (row.key != lower) continue;
            bool seen = std::any_of(out.begin(), out.end(), [&](const auto& r) { return r.protocol == row.protocol; });
            if (seen) continue;
            out.push_back({std::string(row.protocol), std::string(row.recommended), std::string(row.reason),
                           std::string(row.without)});
        }
    }
    return out;
}

// Keeps scanned names that are neither common link or transport layers nor knowledge-base prefixes
// or layer overrides, in scan order.
std::vector<std::string> filter_link_transport_protocols(const std::vector<ScannedProtocol>& scan) {
    // "frame" and "geninfo" are tshark's own per-packet records, in every capture.
    static const std::unordered_set<std::string_view> kLayers = {
        "frame", "geninfo", "eth", "ethertype", "vlan", "sll", "llc", "loop", "slow",
        "fpp",   "ip",      "ipv6", "osi",      "tcp",  "udp", "data", "raw", "media"};
    std::unordered_set<std::string> kb = kb_protocol_prefixes();
    for (const auto& row : PROTOCOL_KNOWLEDGE)
        if (row.layer_name_override) kb.emplace(*row.layer_name_override);
    auto known = [&](std::string_view n) { return kLayers.contains(n) || kb.contains(std::string(n)); };
    std::vector<std::string> kept;
    for (const auto& p : scan) {
        if (known(p.name)) continue;
        size_t dot = p.name.find('.');
        // The part before the first dot is tested too, so "tcp.analysis" is dropped because "tcp"
        // is known.
        if (dot != std::string::npos && known(std::string_view(p.name).substr(0, dot))) continue;
        kept.push_back(p.name);
    }
    return kept;
}

// Layer names of knowledge rows in a fixed set, highest priority first. stable_sort keeps table
// order among equal priorities, a name shared by several rows appears once, and set names with no
// row are left out.
std::vector<std::string> sctp_payload_candidates() {
    static const std::set<std::string_view> kNames = {"x2ap", "xnap", "f1ap", "s1ap",
                                                      "ngap", "diameter", "sgsap", "m3ua"};
    std::vector<const ProtocolKnowledge*> rows;
    for (const auto& row : PROTOCOL_KNOWLEDGE)
        if (kNames.contains(kb_layer_name(row))) rows.push_back(&row);
    std::stable_sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->priority > b->priority; });
    std::vector<std::string> out;
    for (auto* row : rows) {
        std::string name(kb_layer_name(*row));
        if (!contains(out, name)) out.push_back(std::move(name));
    }
    return out;
}

// ---- user link types ----

namespace {

// The digit run right after `marker`, when it fits 16 bits.
std::optional<uint32_t> digits_after(std::string_view text, std::string_view marker) {
    // Only the first occurrence of the marker is examined.
    size_t at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + marker.size());
    uint32_t value = 0;
    size_t n = 0;
    // Stops at the first non-digit. A value above 65535 is refused as soon as it passes that
    // limit, so value*10+9 never nears the uint32_t limit on a long digit run.
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
        value = value * 10 + static_cast<uint32_t>(rest[n] - '0');
        if (value > UINT16_MAX) return std::nullopt;
        ++n;
    }
    if (n == 0) return std::nullopt;
    return value;
}

const ScannedProtocol* first_entry(const std::vector<ScannedProtocol>& scan, std::string_view name) {
    for (const auto& p : scan)
        if (p.name == name) return &p;
    return nullptr;
}

}  // namespace

// Prefers the number in a user_dlt showname, accepted in 147..162. Failing that, "Encapsulation
// type: USER n" in a frame showname gives 147 + n for n in 0..15, so "USER 3" gives 150. Only the
// first user_dlt and first frame entries are read.
std::optional<uint16_t> find_user_dlt(const std::vector<ScannedProtocol>& scan) {
    if (const auto* user = first_entry(scan, "user_dlt"))
        for (const auto& s : user->shownames)
            if (auto v = digits_after(s, "DLT: "); v && *v >= 147 && *v <= 162) return static_cast<uint16_t>(*v);
    if (const auto* frame = first_entry(scan, "frame"))
        for (const auto& s : frame->shownames)
            if (auto v = digits_after(s, "Encapsulation type: USER "); v && *v <= 15)
                return static_cast<uint16_t>(147 + *v);
    return std::nullopt;
}

// Lists one hint row for a DLT in 147..152; with no DLT or one outside that range, every
// DLT_USER_HINTS row is listed.
std::string dlt_user_recipe_text(std::optional<uint16_t> dlt) {
    std::string out =
        "PCAP uses a custom DLT_USER linktype but no `user_dlts` mapping is configured, so tshark cannot decode the "
        "application protocol above the link layer. For recognised DLTs (147..152) the MCP `analyze_capture` tool "
        "auto-applies the matching mapping internally and surfaces the applied args in `auto_applied_tshark_args` on "
        "the result — if you're seeing this message via the MCP path it means the auto-apply either had no hint for "
        "this DLT or the retry still decoded nothing useful. CLI users always see this message because `trellisan "
        "analyze` does not auto-apply; pick a persistence path below.\n"
        "\n"
        "  (a) Fresh project: `trellisan new <name>` (e.g. 4g-lte, 5g-nr-radio, 5g-attach) creates a new directory "
        "with the matching `tshark-args` already in `trellisan.toml`. `cd <name>` into the new directory; subsequent "
        "`trellisan analyze` / `trellisan generate` calls pick them up automatically.\n"
        "  (b) Existing project: paste the matching `tshark-args = '''...'''` line below into the `[defaults]` "
        "section of `trellisan.toml` (every tshark-driven subcommand inherits from `[defaults]` — no need to repeat "
        "per-command). The TOML triple-quoted raw string form sidesteps shell-escaping issues with the embedded "
        "double quotes — do NOT pass the same value via repeated `--tshark-arg` flags, the quoting differs per shell "
        "and is error-prone.\n"
        "  (c) MCP callers (subsequent explore / extract_sessions): pass the JSON `tshark_args` array below on those "
        "calls so the user_dlts mapping survives the session. JSON arrays never transit a shell so escaping is "
        "uniform.\n"
        "\n"
        "If you're not sure which DLT applies, run `tshark -r <pcap> -c1 -V` and look for `Encapsulation type: USER "
        "N (DLT=NNN)` to identify the DLT number.\n"
        "\n";
    std::vector<const DltUserHint*> rows;
    if (dlt && *dlt >= 147 && *dlt <= 152)
        rows.push_back(find_dlt_user_hint(*dlt));
    else
        for (const auto& row : DLT_USER_HINTS) rows.push_back(&row);
    for (const DltUserHint* row : rows) {
        std::string suffix;
        std::vector<std::string> quoted;
        for (auto a : row->heuristic_args) {
            suffix += ' ';
            suffix += a;
            quoted.push_back(fmt::format("\"{}\"", a));
        }
        // The same user_dlts option in TOML form, heuristic args appended after spaces. With label
        // L, protocol P and no heuristic args it reads: tshark-args = '''-o
        // 'uat:user_dlts:"L","P","0","","0",""' '''.
        std::string config_line =
            fmt::format("tshark-args = '''-o 'uat:user_dlts:\"{}\",\"{}\",\"0\",\"\",\"0\",\"\"'{} '''",
                        row->encap_label, row->protocol, suffix);
        std::string pair = fmt::format(R"("-o", "uat:user_dlts:\"{}\",\"{}\",\"0\",\"\",\"0\",\"\"")",
                                       row->encap_label, row->protocol);
        // JSON-array form: the "-o" pair alone, or followed by each heuristic arg in quotes.
        std::string mcp_form = quoted.empty() ? fmt::format("[{}]", pair)
                                              : fmt::format("[{}, {}]", pair, join(quoted, ", "));
        out += fmt::format("  • DLT={} → {}: {}\n    trellisan.toml: {}\n    MCP tshark_args: {}\n", row->dlt,
                           row->protocol, row->description, config_line, mcp_form);
        // The sample line appears only for rows that name a sample.
        if (!row->sample.empty())
            out += fmt::format(
                "    Suggested FXT base: samples/{}/explore.fxt.xml — these captures have no IP/SCTP layer, so the FXT "
                "must use <message> elements with replaced axis labels rather than <sctp-message>/<udp-message>.\n",
                row->sample);
    }
    out +=
        "\nIf none of these match, the capture may use a vendor-specific DLT_USER convention. Configure a generic "
        "decode-as (e.g. \"udp\" or \"ip\") via the same channel above, then run `extract_fields` to discover what "
        "fields tshark can see and author a custom FXT.";
    return out;
}

std::vector<NextStepSuggestion> authoring_next_steps(std::string_view reference) {
    return {
        {"Read", fmt::format("Read {} to understand FXT XML syntax before authoring templates", reference)},
        {"extract_fields", "Extract the protocol fields (use the protocols filter) to see what the templates can key on"},
        {"validate_fxt",
         "Write explore.fxt.xml / sessions.fxt.xml beside the pcap from the fields and domain knowledge, then "
         "validate them; finish with materialize_config"},
    };
}

// x names the DLT and its protocol only for 147..152, the range in which dlt_user_recipe_text
// narrows to one row; x is inserted into three of the four steps.
std::vector<NextStepSuggestion> dlt_user_next_steps(std::optional<uint16_t> dlt, std::string_view reference) {
    std::string x;
    if (dlt && *dlt >= 147 && *dlt <= 152) x = fmt::format(" (DLT {} → {})", *dlt, find_dlt_user_hint(*dlt)->protocol);
    return {
        {"trellisan new",
         fmt::format("Fresh project: bootstrap with `trellisan new <name>` (e.g. 4g-lte, 5g-nr-radio, 5g-attach){} — "
                     "creates a new directory and writes the matching `tshark-args` into trellisan.toml "
                     "automatically. `cd <name>` before running further trellisan commands.",
                     x)},
        {"Edit trellisan.toml",
         fmt::format("Existing project: paste the `tshark-args = '''...'''` line from the recommendation into the "
                     "`[defaults]` section of trellisan.toml{} (every tshark-driven subcommand inherits from "
                     "`[defaults]` — no need to repeat per-command). Do NOT use repeated `--tshark-arg` flags — the "
                     "quoting differs per shell and is error-prone.",
                     x)},
        {"explore / extract_sessions",
         fmt::format("MCP callers: reuse `auto_applied_tshark_args` from this result on subsequent `explore` / "
                     "`extract_sessions` calls{} so the user_dlts mapping survives across tool invocations — or "
                     "persist to trellisan.toml via the line above.",
                     x)},
        {"Read", fmt::format("Read {} for FXT syntax — DLT_USER captures lack IP/SCTP, so the FXT must use <message> "
                             "with replaced axis labels",
                             reference)},
    };
}

// ---- frame counts ----

std::optional<uint64_t> parse_frame_count(std::string_view text) {
    // Accepts an optional leading '+' and then digits only, so "+42" gives 42, while "", "+", "-1"
    // or " 1" give nothing.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Refuses exactly the values whose value*10+d would exceed UINT64_MAX.
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// Maps both each row's field prefix (trailing dots trimmed) and its layer override to the display
// name, so either spelling counts for the same hint. A line whose first word is known uses the
// first later word "frames:N" with a valid N. Several lines for one protocol keep the largest, so
// "tcp frames:10" then "tcp frames:4" leaves 10.
void apply_hierarchy_counts(std::string_view output, std::vector<ProtocolInfo>& hints) {
    std::unordered_map<std::string, std::string_view> names;
    for (const auto& row : PROTOCOL_KNOWLEDGE) {
        // A later row overwrites an earlier one sharing the same key.
        names[std::string(trim_trailing_dots(row.field_prefix))] = row.display_name;
        if (row.layer_name_override) names[std::string(*row.layer_name_override)] = row.display_name;
    }
    std::unordered_map<std::string_view, uint64_t> counts;
    std::string_view rest = output;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto words = split_white_space(line);
        if (words.empty()) continue;
        auto it = names.find(words[0]);
        if (it == names.end()) continue;
        for (size_t i = 1; i < words.size(); ++i) {
            std::string_view w = words[i];
            if (!w.starts_with("frames:")) continue;
            // substr(7) drops "frames:"; an invalid count leaves the search to later words.
            if (auto n = parse_frame_count(w.substr(7))) {
                uint64_t& c = counts[it->second];
                c = std::max(c, *n);
                break;
            }
        }
    }
    // Hints with no counted line keep their previous frame_count.
    for (auto& h : hints)
        if (auto it = counts.find(h.name); it != counts.end()) h.frame_count = it->second;
}

// Pairs each hint still at frame count 0 with its knowledge-base prefix. The order of this list
// fixes which column each hint reads in apply_interval_counts.
std::vector<std::pair<size_t, std::string>> interval_filters(const std::vector<ProtocolInfo>& hints) {
    std::vector<std::pair<size_t, std::string>> out;
    for (size_t i = 0; i < hints.size(); ++i) {
        if (hints[i].frame_count != 0) continue;
        if (auto prefix = kb_prefix_of_display_name(hints[i].name)) out.emplace_back(i, std::string(*prefix));
    }
    return out;
}

// Reads only the first line containing "<>". It is split on '|', and pieces that are empty after
// trimming are dropped; filter i reads piece 2*i+1. For "| 0 <> 5 | 12 | 300 | 3 | 40 |", filter 0
// gets 12 and filter 1 gets 3.
void apply_interval_counts(std::string_view output, const std::vector<std::pair<size_t, std::string>>& filters,
                           std::vector<ProtocolInfo>& hints) {
    std::string_view rest = output;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.find("<>") == std::string_view::npos) continue;
        std::vector<std::string_view> pieces;
        size_t start = 0;
        // Testing `<=` lets the piece after a trailing '|' be examined and dropped as empty.
        while (start <= line.size()) {
            size_t bar = line.find('|', start);
            std::string_view piece = utf8::trim(line.substr(start, bar == std::string_view::npos ? line.npos : bar - start));
            if (!piece.empty()) pieces.push_back(piece);
            if (bar == std::string_view::npos) break;
            start = bar + 1;
        }
        // A short line stops early, and a zero or unparsable count leaves the hint unchanged.
        for (size_t i = 0; i < filters.size(); ++i) {
            size_t at = 2 * i + 1;
            if (at >= pieces.size()) break;
            auto n = parse_frame_count(pieces[at]);
            if (n && *n != 0) hints[filters[i].first].frame_count = *n;
        }
        return;
    }
}

// ---- samples ----

std::string sample_scope_note(const std::vector<std::string>& names) {
    if (names.empty()) return "tightly fits the detected protocol set";
    return fmt::format("broader scope; also designed for {} (not present in this capture)", join(names, " + "));
}

namespace {

// One sample's match. `covered` lists the detected protocols it covers, possibly with GTP added.
// `missing` counts its own protocols that were not detected. `full` means it covers every detected
// protocol, and `primary` that its first listed protocol was detected.
struct SampleCandidate {
    const SampleCoverage* row = nullptr;
    std::vector<std::string> covered;
    float score = 0;
    bool full = false;
    bool primary = false;
    size_t missing = 0;
};

// How many of the sample's protocols go beyond what it covered, never below zero, since the GTP
// addition can make `covered` the longer list.
size_t extra_of(const SampleCandidate& c) {
    size_t n = c.row->protocols_covered.size();
    return n > c.covered.size() ? n - c.covered.size() : 0;
}

std::string scope_note_of(const SampleCandidate& c) {
    std::vector<std::string> absent;
    for (const auto& n : c.row->protocols_covered)
        if (!contains(c.covered, n)) absent.push_back(n);
    return sample_scope_note(absent);
}

// Rounds a 0..1 score to a whole percent: 0.666 gives "67".
std::string percent(float score) { return fmt::format("{:.0f}", static_cast<double>(score) * 100.0); }

}  // namespace

// Scores each SAMPLE_COVERAGE row by the harmonic mean of recall, the share of the sample's
// protocols detected, and precision, the weighted share of detected protocols it covers. It then
// ranks and filters the rows and writes one of four paragraphs.
SampleSuggestion suggest_sample_templates(const std::vector<ProtocolInfo>& hints) {
    std::vector<std::string> detected;
    for (const auto& h : hints) detected.push_back(h.name);

    // Weights favour busy, high-priority protocols: w = sqrt(frames/max) × max(priority, 1), with
    // frames floored at 1. With max 400, a protocol at 100 frames and priority 3 gets sqrt(0.25)×3
    // = 1.5; when no hint has frames, every weight is 1.
    unsigned long long max_frames = 0;
    for (const auto& h : hints) max_frames = std::max(max_frames, h.frame_count);
    // Keyed by name, so a name repeated in hints counts once in the total.
    std::map<std::string, float> weight;
    for (const auto& h : hints) {
        float w = 1.0f;
        if (max_frames != 0) {
            float share = static_cast<float>(std::max<unsigned long long>(h.frame_count, 1)) / static_cast<float>(max_frames);
            w = std::sqrt(std::min(share, 1.0f)) * static_cast<float>(std::max<int>(h.priority, 1));
        }
        weight[h.name] = w;
    }
    float total = 0;
    for (const auto& [_, w] : weight) total += w;

    std::vector<SampleCandidate> candidates;
    for (const auto& row : SAMPLE_COVERAGE) {
        const auto& names = row.protocols_covered;
        if (names.empty()) continue;
        std::vector<std::string> matched;
        for (const auto& n : names)
            if (contains(detected, n)) matched.push_back(n);
        if (matched.empty()) continue;
        // j is the match count before the GTP addition, so recall and missing ignore it while
        // precision and full include it: an NRUP sample in a capture with GTP is credited for GTP.
        size_t j = matched.size();
        if (contains(matched, "NRUP") && contains(detected, "GTP") && !contains(matched, "GTP")) matched.push_back("GTP");
        float recall = static_cast<float>(j) / static_cast<float>(names.size());
        float precision;
        if (total > 0) {
            float sum = 0;
            for (const auto& m : matched)
                if (auto it = weight.find(m); it != weight.end()) sum += it->second;
            precision = sum / total;
        } else {
            precision = static_cast<float>(matched.size()) / static_cast<float>(detected.size());
        }
        SampleCandidate c;
        c.row = &row;
        // Recall 0.5 with precision 0.8 gives 2×0.5×0.8/1.3 ≈ 0.615.
        c.score = 2 * recall * precision / (recall + precision);
        c.full = matched.size() == detected.size();
        c.primary = contains(detected, names.front());
        c.missing = names.size() - j;
        c.covered = std::move(matched);
        candidates.push_back(std::move(c));
    }
    // Ties go to a primary sample, then to fewer missing protocols, then to the smaller path.
    std::sort(candidates.begin(), candidates.end(), [](const SampleCandidate& a, const SampleCandidate& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.primary != b.primary) return a.primary;
        if (a.missing != b.missing) return a.missing < b.missing;
        return a.row->template_path < b.row->template_path;
    });
    // A sessions template is dropped when an explore template of the same directory is a
    // candidate, so such a sample appears once, through its explore file.
    std::set<std::string_view> explore_dirs;
    for (const auto& c : candidates)
        if (std::string_view(c.row->template_path).ends_with("/explore.fxt.xml"))
            explore_dirs.insert(sample_dir(c.row->template_path));
    std::vector<SampleCandidate> kept;
    // Keeps at most 8: the first 5 considered are taken unconditionally and later ones only when
    // full or primary; position counts candidates after the sessions filter.
    size_t position = 0;
    for (auto& c : candidates) {
        std::string_view path = c.row->template_path;
        if (path.ends_with("/sessions.fxt.xml") && explore_dirs.contains(sample_dir(path))) continue;
        if (kept.size() >= 8) break;
        if (c.full || position < 5 || c.primary) kept.push_back(c);
        ++position;
    }

    SampleSuggestion out;
    for (const auto& c : kept)
        out.templates.push_back(TemplateMatch{c.row->template_path, c.covered, c.score, c.full});

    size_t n = hints.size();
    std::string l = join(detected, ", ");
    if (kept.empty()) {
        out.paragraph = fmt::format(
            "Detected {} protocol(s): {}. No built-in sample covers them. Author the FXT pair beside the pcap: run "
            "extract_fields (with the protocols filter) and extract_endpoints, write explore.fxt.xml / sessions.fxt.xml "
            "from the field names and domain knowledge (read the FXT syntax reference first), validate_fxt them, then "
            "materialize_config to write trellisan.toml.",
            n, l);
        return out;
    }
    // f is the best candidate. o is the first later one from another directory that covers as many
    // protocols and has fewer than two extra protocols beyond f's count.
    const SampleCandidate& f = kept.front();
    std::string_view sf = sample_dir(f.row->template_path);
    const SampleCandidate* o = nullptr;
    for (size_t i = 1; i < kept.size(); ++i) {
        const auto& c = kept[i];
        if (sample_dir(c.row->template_path) == sf || c.covered.size() != f.covered.size()) continue;
        size_t ef = extra_of(f), ec = extra_of(c);
        // When c has fewer extras than f, diff clamps to 0 and c qualifies.
        size_t diff = ec > ef ? ec - ef : 0;
        if (diff < 2) {
            o = &c;
            break;
        }
    }
    auto uncovered = [&](const SampleCandidate& c) {
        std::vector<std::string> u;
        for (const auto& d : detected)
            if (!contains(c.covered, d)) u.push_back(d);
        return u.empty() ? std::string("none") : join(u, ", ");
    };
    // Four cases: full with an alternative, full alone, an equally sized partial alternative, or
    // the best partial match alone.
    if (f.full && o) {
        std::string_view so = sample_dir(o->row->template_path);
        out.paragraph = fmt::format(
            "Detected {} protocol(s): {}. Two built-in samples cover this capture's protocols equally well — pick "
            "whichever better matches your capture's scenario; both will fire correctly:\n- `{}` — {}\n- `{}` — {}\n"
            "Then call `materialize_config` with this pcap_file and `template: \"<chosen sample>\"` to copy that "
            "sample's explore.fxt.xml + sessions.fxt.xml beside the pcap and write trellisan.toml, and run explore / "
            "extract_sessions with the copies in the pcap directory. (CLI: `trellisan new {}` or `{}`.)",
            n, l, sf, scope_note_of(f), so, scope_note_of(*o), sf, so);
    } else if (f.full) {
        out.paragraph = fmt::format(
            "Detected {} protocol(s): {}. Built-in sample `{}` provides full coverage. Set up the capture directory "
            "with ONE call: `materialize_config` with this pcap_file and `template: \"{}\"` — it copies the sample's "
            "explore.fxt.xml + sessions.fxt.xml beside the pcap (never overwriting existing files), validates them, "
            "and writes trellisan.toml + .gitignore. Then run explore / extract_sessions with the copies in the pcap "
            "directory, not the sample path. (CLI: `trellisan new {}` then `cd {}`.)",
            n, l, sf, sf, sf, sf);
    } else if (o) {
        std::string_view so = sample_dir(o->row->template_path);
        out.paragraph = fmt::format(
            "Detected {} protocol(s): {}. Two built-in samples each cover {}% of the detected protocols, but different "
            "subsets — pick based on which gap matters less for your capture:\n- `{}` covers {} (missing: {})\n- `{}` "
            "covers {} (missing: {})\nEither is a valid starting point: call `materialize_config` with this pcap_file "
            "and `template: \"<chosen sample>\"` to copy its explore.fxt.xml + sessions.fxt.xml beside the pcap, "
            "extend the copies for the missing protocols, validate_fxt, then re-run materialize_config with the same "
            "`template` and `force: true` (your copies are kept; the sample's decoding arguments are written again). "
            "(CLI: `trellisan new {}` or `{}`.)",
            n, l, percent(f.score), sf, join(f.covered, ", "), uncovered(f), so, join(o->covered, ", "),
            uncovered(*o), sf, so);
    } else {
        out.paragraph = fmt::format(
            "Detected {} protocol(s): {}. Best matching sample `{}` covers {} ({}% coverage). Protocols not covered: "
            "{}. Call `materialize_config` with this pcap_file and `template: \"{}\"` to copy its explore.fxt.xml + "
            "sessions.fxt.xml beside the pcap, extend the copies for the uncovered protocols, validate_fxt, then "
            "re-run materialize_config with the same `template` and `force: true` so trellisan.toml reflects the "
            "extended FXTs and keeps the sample's decoding arguments. (CLI: "
            "`trellisan new {}` then `cd {}` and extend its FXT.)",
            n, l, sf, join(f.covered, ", "), percent(f.score), uncovered(f), sf, sf, sf);
    }
    return out;
}

// ---- advice ----

void append_authoring_advice(const std::vector<ProtocolInfo>& hints, std::string& recommendation) {
    // Appends up to five independent notes, each after a blank line: tunnels, text opcodes for
    // IGMP or EIGRP, IPv6 duplicates, several TCP protocols, and brief-display fields. Names
    // within a note follow hint order.
    std::vector<std::string> tunnels;
    size_t pos = 0;
    while (auto t = is_tunnel_protocol(hints, pos)) tunnels.emplace_back(*t);
    if (!tunnels.empty())
        recommendation += fmt::format(
            "\n\nTunnel protocol detected ({}). Packets have outer (tunnel) and inner (tunneled) IP layers. For outer "
            "tunnel endpoints: use <message> with <address skip-inner=\"1\"> instead of transport-level elements. For "
            "inner tunneled traffic: use default behavior without skip-inner (extracts innermost layer). Regex "
            "patterns alone cannot resolve inner vs outer layer issues — this requires FXT structural changes "
            "(skip-inner attribute).",
            join(tunnels, ", "));

    std::vector<std::string> text_opcodes;
    for (const auto& h : hints)
        if (h.name == "IGMP" || h.name == "EIGRP") text_opcodes.push_back(h.name);
    if (!text_opcodes.empty())
        recommendation += fmt::format(
            "\n\nWARNING: {} opcode fields use text format with embedded names (e.g., 'Opcode: Hello (5)', 'Type: "
            "Membership Query (0x11)'). Numeric-only regex patterns will fail against these values. Use "
            "text-inclusive patterns like 'Opcode: Hello.*'. Do NOT add display='brief' — it strips the text labels "
            "needed for regex matching.",
            join(text_opcodes, ", "));

    bool ipv6 = std::any_of(hints.begin(), hints.end(), [](const auto& h) { return h.name == "IPv6"; });
    // Lists only hints whose element has a v6 counterpart; ip-message, mac-message and message
    // have none, and with no entries no note is added.
    if (ipv6) {
        std::vector<std::string> entries;
        for (const auto& h : hints) {
            if (!h.message_element) continue;
            const std::string& e = *h.message_element;
            const char* v6 = e == "udp-message"    ? "udpv6-message"
                             : e == "tcp-message"  ? "tcpv6-message"
                             : e == "sctp-message" ? "sctpv6-message"
                                                   : nullptr;
            if (v6) entries.push_back(fmt::format("{} ({} → add {})", h.name, e, v6));
        }
        if (!entries.empty())
            recommendation += fmt::format(
                "\n\nIPv6 DETECTED: the capture carries IPv6 traffic, but these templates only match IPv4 message "
                "elements — add the matching v6 duplicates to cover it: {}. For session tracking, create separate IPv6 "
                "session types keyed on ipv6.src/ipv6.dst instead of ip.src/ip.dst.",
                join(entries, ", "));
    }

    size_t tcp = static_cast<size_t>(std::count_if(hints.begin(), hints.end(), [](const auto& h) {
        return h.message_element && *h.message_element == "tcp-message";
    }));
    // Added only when two or more hints use tcp-message.
    if (tcp > 1)
        recommendation += fmt::format(
            "\n\nSESSIONS FXT: This capture has {} TCP-based protocols. When creating sessions.fxt.xml: set "
            "multi-match=\"true\" on the root <FXT> element (not on individual message templates) if a single packet "
            "must feed more than one template/session (e.g. app-layer data piggybacked on a FIN). Each TCP session "
            "type needs its own TCP FIN/RST lifecycle templates with session-stop=\"true\"; note that bare FIN/RST "
            "packets carry no app-layer field, so first-match-wins already routes them to those close templates even "
            "without multi-match. Do NOT use auto-start=\"true\" on TCP session types — it creates sessions from bare "
            "TCP SYN packets (e.g., port scans) that never carry application traffic, producing thousands of empty "
            "sessions. Instead, use session-start=\"true\" on application-layer message templates for mid-capture "
            "handling. Do NOT use session-start=\"true\" on the TCP SYN template — sessions should only start on the "
            "first application-layer message (e.g., COTP Connect Request, S7comm Setup Communication, HTTP request). "
            "Do NOT add a generic TCP catch-all template with a session-type — bare ACK/PSH packets will auto-start "
            "orphan sessions, creating thousands of single-message incomplete sessions.",
            tcp);

    std::vector<std::string> brief;
    // Brief fields are collected across all hints without duplicates, in first-seen order.
    for (const auto& h : hints)
        for (const auto& b : h.brief_fields)
            if (!contains(brief, b)) brief.push_back(b);
    if (!brief.empty())
        recommendation += fmt::format(
            "\n\nBRIEF FIELDS: When using {} as <opcode> in FXT, you MUST add display=\"brief\" to get numeric values "
            "for regex matching. Without display=\"brief\", these fields output descriptive text (e.g., \"Status Code: "
            "200\") that won't match numeric regex patterns like \"^200$\".",
            join(brief, ", "));
}

// Returns one check per NAS flavour among the hints, names compared ignoring ASCII case, and calls
// `spelling` only when one is present. Each check carries a warning, an extract_fields call
// filtered to the field's own prefix, the field, two lists of cipher names and the flag.
std::vector<CipherVerification> nas_cipher_verifications(const std::vector<ProtocolInfo>& hints,
                                                         const std::function<NasCipherFields()>& spelling) {
    auto has = [&](std::string_view name) {
        return std::any_of(hints.begin(), hints.end(), [&](const auto& h) { return utf8::iequals_ascii(h.name, name); });
    };
    bool nas_5gs = has("nas-5gs"), nas_eps = has("nas-eps");
    if (!nas_5gs && !nas_eps) return {};
    const NasCipherFields fields = spelling();
    // extract_fields filters by the fields' own prefix, so the check names that spelling too.
    auto protocol_of = [](const std::string& field) {
        // A field "p.q.r" gives {"protocols": ["p"]}; a field without a dot is used whole.
        return nlohmann::json{{"protocols", nlohmann::json::array({field.substr(0, field.find('.'))})}};
    };
    std::vector<CipherVerification> out;
    if (nas_5gs)
        out.push_back(CipherVerification{
            "NAS-5GS",
            "Bundled 5G samples (5g-attach, 5g-core-establishment, 5g-core-free5gc, 5g-nr-radio, 5g-srsran-ngap) ship "
            "`-o nas-5gs.null_decipher:TRUE` in their catalog.toml tshark_args. The dissector applies this preference "
            "UNCONDITIONALLY and will mis-parse real-cipher (5G-EA1/EA2/EA3) ciphertext as fabricated 5GMM/5GSM IEs. "
            "Verify the cipher in the target pcap BEFORE running explore/extract_sessions with a sample-derived "
            "trellisan.toml.",
            "extract_fields",
            protocol_of(fields.nas_5gs_enc),
            fields.nas_5gs_enc,
            {"5G-EA0"},
            {"128-5G-EA1", "128-5G-EA2", "128-5G-EA3"},
            "-o nas-5gs.null_decipher:TRUE"});
    if (nas_eps)
        out.push_back(CipherVerification{
            "NAS-EPS",
            "The bundled samples/4g-5g-nsa-connection sample ships `-o nas-eps.null_decipher:TRUE` in its catalog.toml "
            "tshark_args. The dissector applies this preference UNCONDITIONALLY and will mis-parse real-cipher "
            "(EEA1/EEA2/EEA3) ciphertext as fabricated EMM/ESM IEs. Note that samples/4g-lte uses 128-EEA2 — do NOT "
            "reuse a 4g-5g-nsa-derived trellisan.toml on 4g-lte-style captures without removing the flag first.",
            "extract_fields",
            protocol_of(fields.nas_eps_toc),
            fields.nas_eps_toc,
            {"EEA0"},
            {"128-EEA1", "128-EEA2", "128-EEA3"},
            "-o nas-eps.null_decipher:TRUE"});
    return out;
}

std::optional<SctpAdvice> sctp_payload_advice(const std::vector<ScannedProtocol>& scan,
                                              const std::vector<ProtocolInfo>& hints) {
    // Advises only when the scan has sctp and an undissected payload layer and no hint other than
    // SCTP already uses sctp-message.
    if (!has_entry(scan, "sctp") || !(has_entry(scan, "data") || has_entry(scan, "fake-field-wrapper")))
        return std::nullopt;
    for (const auto& h : hints)
        if (h.name != "SCTP" && h.message_element && *h.message_element == "sctp-message") return std::nullopt;
    auto candidates = sctp_payload_candidates();
    SctpAdvice advice;
    advice.warning = fmt::format(
        "SCTP carries an undissected payload (no recognized SCTP payload-protocol identifier). If this is an "
        "ASN.1-over-SCTP interface, re-run with `-d sctp.ppi==0,<proto>` (or `-d sctp.port==<port>,<proto>`). "
        "Candidate protocols: {}.",
        join(candidates, ", "));
    // The step joins candidates with '|' as one placeholder, while the warning joins them with
    // commas.
    advice.step = {"analyze_capture",
                   fmt::format("Retry with tshark_args \"-d sctp.ppi==0,<proto>\" (proto = {}) to dissect the SCTP "
                               "payload, then re-run explore/extract_sessions with the same arg.",
                               join(candidates, "|"))};
    return advice;
}

// Calls kb_prefix_for_display_name with one cursor over the hints, collecting each prefix until it
// yields none.
std::vector<std::string> suggested_protocols_filter(const std::vector<ProtocolInfo>& hints,
                                                    const std::function<std::optional<RegistrySpelling>()>& spelling) {
    std::vector<std::string> out;
    auto cursor = hints.begin();
    while (auto prefix = kb_prefix_for_display_name(cursor, hints.end())) out.push_back(std::move(*prefix));
    // extract_fields filters by field-name prefix, and a few protocols name their fields
    // otherwise in some tshark versions ("nas_5gs." in 4.0 for the knowledge base's "nas-5gs").
    bool varies = std::any_of(out.begin(), out.end(), [](const std::string& p) {
        return p.find_first_of("-_") != std::string::npos;
    });
    // `spelling` is called only when some prefix holds '-' or '_'; it then rewrites every prefix,
    // not only those.
    if (varies)
        if (auto spelled = spelling())
            for (auto& p : out) p = spelled->protocol(p);
    // Runs after the rewrite, so the test sees rewritten names; "pbf" is added once.
    for (const auto& p : out) {
        if (p == "protobuf" || p == "http2" || p == "grpc") {
            if (!contains(out, "pbf")) out.push_back("pbf");
            break;
        }
    }
    return out;
}

// With a suggested sample, the steps name the top template's directory for materialize_config,
// then explore; without one, the authoring steps. Any hint with non-IP addressing adds a MAC
// endpoint step last.
std::vector<NextStepSuggestion> main_next_steps(const std::vector<TemplateMatch>& templates,
                                                const std::vector<ProtocolInfo>& hints, std::string_view reference) {
    std::vector<NextStepSuggestion> steps;
    if (!templates.empty()) {
        std::string_view s = sample_dir(templates.front().template_path);
        steps.push_back({"materialize_config",
                         fmt::format("Call with this pcap_file and template: \"{}\" to copy the sample's explore.fxt.xml "
                                     "+ sessions.fxt.xml beside the pcap and write trellisan.toml",
                                     s)});
        steps.push_back({"explore",
                         "Generate the sequence diagram with <pcap-dir>/explore.fxt.xml (the copy materialize_config "
                         "wrote, not the samples/ path)"});
    } else {
        steps = authoring_next_steps(reference);
    }
    if (std::any_of(hints.begin(), hints.end(), [](const auto& h) { return h.non_ip_addressing.has_value(); }))
        steps.push_back({"extract_endpoints",
                         "Call with axis=\"mac\" to enumerate link-layer endpoints for hosts.txt (this capture uses MAC "
                         "addressing, not IP)."});
    return steps;
}

// ---- detail level and budget ----

std::size_t serialized_analyze_result_len(const AnalyzeCaptureResult& result) { return measure_text(result); }

// Summary clears every gotcha, adding the hint only if some protocol had one; full keeps each
// gotcha at its first protocol and caps each protocol at 8 plus a count note. Only when the
// serialized length exceeds ANALYZE_RESULT_BUDGET are the shrink steps applied, and `truncated`
// lists those taken.
void fit_analyze_result(AnalyzeCaptureResult& result, ResponseDetail detail) {
    auto& protocols = result.detected_protocols;
    if (detail == ResponseDetail::Summary) {
        bool any = std::any_of(protocols.begin(), protocols.end(), [](const auto& p) { return !p.gotchas.empty(); });
        if (any)
            result.detail_hint =
                "Lean summary: per-protocol FXT-authoring cheatsheets omitted. Re-run with detail:\"full\" to include "
                "them when authoring FXTs from scratch (no full-coverage template in suggested_templates).";
        for (auto& p : protocols) p.gotchas.clear();
    } else {
        // `seen` spans all protocols, so a repeated gotcha stays only with the first; 11 unique
        // gotchas keep 8 and a note saying +3.
        std::unordered_set<std::string> seen;
        for (auto& p : protocols) {
            std::vector<std::string> kept;
            for (auto& g : p.gotchas)
                if (seen.insert(g).second) kept.push_back(std::move(g));
            if (kept.size() > 8) {
                size_t removed = kept.size() - 8;
                kept.resize(8);
                kept.push_back(fmt::format("(+{} more {} authoring caveat(s) omitted to fit; reuse a suggested sample "
                                           "template — it encodes them — or see the MCP usage guide.)",
                                           removed, p.name));
            }
            p.gotchas = std::move(kept);
        }
    }

    if (serialized_analyze_result_len(result) <= ANALYZE_RESULT_BUDGET) return;
    using Step = void (*)(ProtocolInfo&);
    struct BudgetStep {
        Step apply;
        const char* note;
    };
    // Steps are cumulative and run over every protocol in order, so key fields are first cut to 5
    // and later removed.
    static constexpr std::array<BudgetStep, 7> kSteps = {{
        {[](ProtocolInfo& p) { p.session_recommendation.reset(); }, "removed session_recommendation"},
        {[](ProtocolInfo& p) { p.entity_hints.clear(); }, "removed entity_hints"},
        {[](ProtocolInfo& p) { p.opcode_examples.clear(); }, "removed opcode_examples"},
        {[](ProtocolInfo& p) {
             if (p.key_fields.size() > 5) p.key_fields.resize(5);
             if (p.response_key_fields.size() > 5) p.response_key_fields.resize(5);
         },
         "reduced key_fields to 5"},
        {[](ProtocolInfo& p) {
             p.key_fields.clear();
             p.response_key_fields.clear();
         },
         "removed key_fields"},
        {[](ProtocolInfo& p) {
             if (p.gotchas.size() > 3) p.gotchas.resize(3);
         },
         "reduced gotchas to 3"},
        {[](ProtocolInfo& p) { p.gotchas.clear(); }, "removed gotchas"},
    }};
    // The size is checked after each step but the last; the last step is always applied and noted
    // once reached, even if the result still exceeds the budget.
    std::vector<std::string> notes;
    for (size_t i = 0; i < kSteps.size(); ++i) {
        for (auto& p : protocols) kSteps[i].apply(p);
        notes.emplace_back(kSteps[i].note);
        if (i + 1 == kSteps.size()) break;
        if (serialized_analyze_result_len(result) <= ANALYZE_RESULT_BUDGET) break;
    }
    result.truncated = join(notes, "; ");
}

}  // namespace trellisan::mcp
