// materialize_config: the tshark arguments a capture needs, worked out by probing it.
#include "common/subprocess.hpp"
#include "common/utf8.hpp"
#include "mcp/gtpu_note.hpp"
#include "mcp/materialize_config.hpp"
#include "mcp/self_cli.hpp"
#include "mcp/validate_fxt_support.hpp"
#include "wireshark/dlt_user.hpp"
#include "wireshark/link_probes.hpp"
#include "wireshark/radio_probes.hpp"
#include "wireshark/tools.hpp"
#include "wireshark/tshark_lines.hpp"
#include "wireshark/tool_words.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>

namespace trellisan::mcp {

namespace {

// True when `part` occurs anywhere in `s`; used for the substring tests on upper-cased cipher
// names and on caller arguments.
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// A decimal number with an optional leading "+", nothing else.
template <typename T>
std::optional<T> parse_decimal(std::string_view s, uint64_t max) {
    // A leading "+" is accepted and dropped, but any other character, including a sign "-" or a
    // space, fails the digit check. The value is read as uint64_t and then compared with `max`, so
    // parse_decimal<uint8_t>("300", 255) gives nullopt rather than a wrapped 44. A number too
    // large even for uint64_t fails inside from_chars.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v > max) return std::nullopt;
    return static_cast<T>(v);
}

// An absent result is how every caller in this file recognises a failed tshark run; each treats it
// as a probe that contributes nothing.
std::optional<std::vector<std::string>> run_lines(const std::string& tshark, const std::vector<std::string>& args) {
    return run_tshark_lines(tshark, args);
}

// Reads frame.protocols for at most the first 2000 frames, decoded through `link_args`, and splits
// each line on ':', so "eth:ethertype:ip:udp" adds eth, ethertype, ip and udp. An empty set means
// the run failed or nothing was decoded. Callers read it as "unknown", not as "no protocols".
std::set<std::string> probe_protocol_set(const std::string& tshark, const std::vector<std::string>& link_args,
                                         const std::string& capture) {
    std::vector<std::string> args = link_args;
    append_capture(args, capture);
    append(args, {"-c", "2000", "-T", "fields", "-eframe.protocols"});
    std::set<std::string> set;
    auto lines = run_lines(tshark, args);
    if (!lines) return set;
    for (const auto& line : *lines)
        for (auto piece : split_all(line, ':')) {
            auto t = utf8::trim(piece);
            if (!t.empty()) set.emplace(t);
        }
    return set;
}

// The meaning of one value from a NAS cipher field: the null algorithm, a real algorithm, or
// anything else.
enum class NasValue { Null, Real, Other };

// Numbers 0..255 are read as an algorithm code: 0 is Null, 1..3 are Real, 4..255 are Other. A
// piece that is not such a number is upper-cased in ASCII and searched for algorithm names. The
// null names are searched first, so "128-EEA0" is Null. A piece naming no known algorithm is
// Other.
NasValue classify_piece(std::string_view piece) {
    if (auto n = parse_decimal<uint32_t>(piece, 255)) {
        if (*n == 0) return NasValue::Null;
        if (*n <= 3) return NasValue::Real;
        return NasValue::Other;
    }
    std::string up(piece);
    for (auto& c : up)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (contains(up, "EA0") || contains(up, "NEA0")) return NasValue::Null;
    for (std::string_view real : {"EA1", "EA2", "EA3", "NEA1", "NEA2", "NEA3"})
        if (contains(up, real)) return NasValue::Real;
    return NasValue::Other;
}

// Exactly 32 hex digits (128 bits), in either case. This only decides whether a warning is given;
// a key that fails it is still written into the row.
bool is_hex_key(std::string_view key) {
    return key.size() == 32 && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// The NR stack sets the SN length for uplink and downlink DRBs separately, while the LTE stack
// uses one preference. With sn "18", the NR downlink word reads
// "rlc-nr.call_pdcp_for_dl_drb:18-bit SN".
std::vector<std::string> drb_mapping_args(const PdcpStack& stack, const std::string& sn) {
    if (stack.nr)
        return {"-o", "mac-nr.lcid_to_drb_mapping_source:From configuration protocol",
                "-o", fmt::format("rlc-nr.call_pdcp_for_dl_drb:{}-bit SN", sn),
                "-o", fmt::format("rlc-nr.call_pdcp_for_ul_drb:{}-bit SN", sn)};
    return {"-o", "mac-lte.lcid_to_drb_mapping_source:From configuration protocol",
            "-o", fmt::format("rlc-lte.call_pdcp_for_drb:{}-bit SN", sn)};
}

// Without keys: repair the bogus-RRC flood when the DRB mapping provably cures it.
std::vector<std::string> pdcp_without_keys(const PdcpStack& stack, const std::string& sn,
                                           const std::vector<std::string>& base, const std::string& capture,
                                           std::vector<std::string>& messages) {
    // The mapping is only returned when both probes agree. The base decoding must show at least 8
    // RRC messages, and the mapped decoding must bring that count below 8. For example, 40 RRC
    // messages that drop to 3 bake the mapping, while 40 that stay at 40 bake nothing.
    auto mapping = drb_mapping_args(stack, sn);
    if (probe_rrc_messages(capture, base, stack.nr) < 8) return {};
    auto mapped_base = base;
    append(mapped_base, mapping);
    if (probe_rrc_messages(capture, mapped_base, stack.nr) >= 8) return {};
    messages.push_back(fmt::format(
        "🛣️ {}: DRB user-plane was mis-decoding as a flood of fake RRC; baking the DRB→PDCP LCID mapping "
        "(PDCP SN {}-bit) so it decodes as PDCP → (SDAP) → IP instead. On a cleartext (NEA0) DRB this yields "
        "inner IP directly; for a ciphered DRB, pass pdcp_{}_keys to also decipher it.",
        stack.label, sn, stack.lower));
    // Decoded user-plane frames are counted with and without ignore_rrc_sec_params on top of the
    // mapping. The preference is added only when it strictly increases that count.
    auto plain = probe_pdcp_ue_ciphering(capture, mapped_base, stack.nr).decoded_frames;
    auto ignoring_args = mapped_base;
    append(ignoring_args, ignore_rrc_sec_params_args(stack.nr));
    auto ignoring = probe_pdcp_ue_ciphering(capture, ignoring_args, stack.nr).decoded_frames;
    if (ignoring > plain) {
        messages.push_back(fmt::format(
            "🔓 {}: the capture's RRC security configuration left PDCP unable to dissect its cleartext user "
            "plane; adding pdcp-{}.ignore_rrc_sec_params so the DRB decodes through to inner IP.",
            stack.label, stack.lower));
        append(mapping, ignore_rrc_sec_params_args(stack.nr));
    }
    return mapping;
}

// How many fields a row of the installed tshark's UE keys table takes: tshark 4.0's LTE
// table has no UP integrity key (four fields), its NR table has one (five), and a row with
// more fields than the table makes every tshark run of the project warn. Learnt from the
// warning tshark gives for a row of eight empty fields, which names what it discards; once
// per tshark program and table. Five (every key) when tshark does not say.
size_t ue_keys_row_fields(std::string_view table, const std::string& capture) {
    // Eight fields are asked for, which is more than any table shown here takes. Five is the
    // answer used when the real count cannot be learnt.
    constexpr size_t kAsked = 8, kAllKeys = 5;
    // The cache is keyed by tshark program and table name. The lock is held across the probe, so
    // concurrent callers for the same pair run tshark only once.
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, size_t> known;
    std::lock_guard lock(mutex);
    const std::string tshark = tshark_program();
    auto key = std::make_pair(tshark, std::string(table));
    if (auto it = known.find(key); it != known.end()) return it->second;

    // UE id "0" followed by seven empty fields: no key material is needed to make tshark report
    // what it discards.
    std::vector<std::string> row(kAsked);
    row[0] = "0";
    SpawnOptions options;
    // The row and one frame of the capture are enough to make tshark parse the table. stderr is
    // piped so that its warning can be read.
    options.argv = {tshark, "-o", uat_table_row(table, row)};
    append_capture(options.argv, capture);
    append(options.argv, {"-c", "1", "-T", "fields", "-eframe.number"});
    options.in = Stdio::Null;
    options.out = Stdio::Pipe;
    options.err = Stdio::Pipe;
    auto run = run_captured(std::move(options));
    // When tshark cannot be started, five is returned without being cached, so the next call
    // probes again.
    if (!run) return kAllKeys;
    std::string_view err = run->err;
    // Only the first line of the warning for row 1 of this table is read. Each comma in its
    // discarded text lowers the count from eight by one, so a discarded text holding three commas
    // gives five fields.
    size_t at = err.find(fmt::format("{}:1: More fields than required. Discarding '", table));
    size_t fields = kAsked;
    if (at != std::string_view::npos) {
        std::string_view discarded = err.substr(at);
        discarded = discarded.substr(0, discarded.find('\n'));
        fields -= static_cast<size_t>(std::count(discarded.begin(), discarded.end(), ','));
    }
    // No warning means the table takes eight or more (or tshark refused the row): every key.
    if (at == std::string_view::npos || fields < 1 || fields > kAllKeys) fields = kAllKeys;
    // Both the fallback and the learnt count are cached, so a later call for the same tshark and
    // table never reruns the probe.
    known.emplace(std::move(key), fields);
    return fields;
}

// Warnings collect in `block` while the rows are built, and the probe notes are added after them.
// They are published only after the "Assembling" line, so that line heads every warning about this
// stack. The returned recipe does not depend on whether the verification decrypted anything.
std::vector<std::string> pdcp_with_keys(const PdcpStack& stack, const std::vector<PdcpUeKey>& keys,
                                        const std::string& sn, const std::vector<std::string>& base,
                                        const std::string& capture, std::vector<std::string>& messages) {
    std::vector<std::string> block;
    std::vector<std::string> rows;
    bool any_cipher = false, any_up_cipher = false;
    for (const auto& entry : keys) {
        // After normalisation, a key that is blank or just "0x" counts as not supplied, both for
        // the warnings and for the row.
        auto rrc_c = normalize_pdcp_key(entry.rrc_cipher_key);
        auto up_c = normalize_pdcp_key(entry.up_cipher_key);
        auto rrc_i = normalize_pdcp_key(entry.rrc_integrity_key);
        auto up_i = normalize_pdcp_key(entry.up_integrity_key);
        const std::pair<const std::optional<std::string>*, std::string_view> labelled[] = {
            {&rrc_c, "RRC cipher"}, {&up_c, "UP cipher"}, {&rrc_i, "RRC integrity"}, {&up_i, "UP integrity"}};
        // The length warning reports the normalised length, so "0x" and surrounding white space
        // are not counted.
        for (const auto& [key, label] : labelled)
            if (*key && !is_hex_key(**key))
                block.push_back(fmt::format("⚠️ {} UEId {}: {} key is {} hex char(s), expected 32 (128-bit) — "
                                            "tshark may reject or misuse it.",
                                            stack.label, entry.ueid, label, (*key)->size()));
        // Only the RRC pair is checked here; a UP cipher key without a UP integrity key gives no
        // note.
        if (rrc_c && !rrc_i)
            block.push_back(fmt::format(
                "ℹ️ {} UEId {}: ciphering key supplied without an RRC integrity key — Wireshark will flag PDCP "
                "MAC-I \"Digest wrong\" on integrity-protected RRC (e.g. Security Mode Command). This is benign; "
                "decryption is unaffected.",
                stack.label, entry.ueid));
        // Each row is a preference of its own: tshark reads a bare row as a display filter.
        // The keys fill the table's fields in this order; the ones it has no field for are left out.
        size_t fields = ue_keys_row_fields(stack.ue_keys_table, capture);
        // Each field escaped for the table's reader: a quote in a key stays within its field.
        std::vector<std::string> row = {std::to_string(entry.ueid)};
        // Field i+1 of the row holds key i, in the order RRC cipher, UP cipher, RRC integrity, UP
        // integrity. With five fields all four keys fit. With four fields the UP integrity key is
        // left out, and a note is given only if one was supplied. A missing key that does fit is
        // written as an empty field.
        for (size_t i = 0; i < std::size(labelled); ++i) {
            const auto& [key, label] = labelled[i];
            if (i + 1 < fields) row.push_back(key->value_or(""));
            else if (*key)
                block.push_back(fmt::format("ℹ️ {} UEId {}: this tshark's {} table has no {} key field; that key "
                                            "is left out.",
                                            stack.label, entry.ueid, stack.ue_keys_table, label));
        }
        rows.push_back("-o");
        rows.push_back(uat_table_row(stack.ue_keys_table, row));
        // `any_cipher` counts RRC or UP cipher keys, while `any_up_cipher` counts only UP ones;
        // each drives its own warning below.
        any_cipher = any_cipher || rrc_c || up_c;
        any_up_cipher = any_up_cipher || up_c;
    }

    // This probe runs on `base` alone, without the recipe, to learn the negotiated algorithm and
    // the UE ids as the capture presents them.
    std::vector<std::string> probe_args;
    append_capture(probe_args, capture);
    append(probe_args, base);
    append(probe_args, {"-T", "fields"});
    append_option(probe_args, "-e", stack.cipher_field);
    append_option(probe_args, "-e", stack.ueid_field);
    auto lines = run_tshark_lines(tshark_program(), probe_args);
    // A failed probe becomes an empty CipherProbe, which gives the "no RRC ciphering config" note
    // and skips the UE cross-check.
    CipherProbe probe = lines ? read_cipher_probe(*lines) : CipherProbe{};

    // Algorithm 0 is the null cipher, and any other value is treated as real. A real cipher with
    // no cipher key at all earns a second warning.
    if (!probe.algorithm)
        block.push_back(fmt::format(
            "ℹ️ {}: no RRC ciphering config dissected; applying keys without cipher-algorithm confirmation.",
            stack.label));
    else if (*probe.algorithm == 0)
        block.push_back(fmt::format(
            "ℹ️ {}: capture negotiated the null cipher (EEA0/NEA0); UE keys are not required to decode.",
            stack.label));
    else {
        block.push_back(fmt::format(
            "🔐 {}: capture negotiated cipher algorithm {} (real cipher) — keys required to decrypt.", stack.label,
            *probe.algorithm));
        if (!any_cipher)
            block.push_back(fmt::format(
                "⚠️ {}: a real cipher is in use but no ciphering key was supplied — nothing will decrypt.",
                stack.label));
    }

    // The check runs both ways: ids seen in the capture without a key, and keyed ids the capture
    // never shows. binary_search relies on read_cipher_probe returning sorted ids. For example,
    // capture ids [1, 2] with keys for 2 and 5 warn that 1 is unkeyed and that 5 was not seen
    // (present: [1, 2]).
    if (!probe.ue_ids.empty()) {
        auto keyed = [&](uint32_t id) {
            return std::any_of(keys.begin(), keys.end(), [&](const PdcpUeKey& k) { return k.ueid == id; });
        };
        for (uint32_t id : probe.ue_ids)
            if (!keyed(id))
                block.push_back(fmt::format("⚠️ {}: UEId {} is present in the capture but no key was supplied for it.{}",
                                            stack.label, id, stack.unkeyed_note));
        std::string present;
        for (size_t i = 0; i < probe.ue_ids.size(); ++i) present += (i ? ", " : "") + std::to_string(probe.ue_ids[i]);
        for (const auto& entry : keys)
            if (!std::binary_search(probe.ue_ids.begin(), probe.ue_ids.end(), entry.ueid))
                block.push_back(fmt::format("⚠️ {}: supplied UEId {} was not seen in the capture (present: [{}]).",
                                            stack.label, entry.ueid, present));
    }
    if (!any_up_cipher)
        block.push_back(fmt::format(
            "⚠️ {}: no user-plane ciphering key supplied — DRB user plane (SDAP / inner IP) will stay opaque.",
            stack.label));

    // The recipe order is: the two decipher switches, the LCID mapping, the SN-length preferences,
    // and finally one "-o" row per UE.
    std::vector<std::string> recipe = {"-o", fmt::format("{}:TRUE", stack.decipher_signalling),
                                       "-o", fmt::format("{}:TRUE", stack.decipher_userplane),
                                       "-o", fmt::format("{}:From configuration protocol", stack.lcid_mapping)};
    if (stack.nr)
        append(recipe, {"-o", fmt::format("rlc-nr.call_pdcp_for_ul_drb:{}-bit SN", sn), "-o",
                        fmt::format("rlc-nr.call_pdcp_for_dl_drb:{}-bit SN", sn)});
    else
        append(recipe, {"-o", fmt::format("rlc-lte.call_pdcp_for_drb:{}-bit SN", sn)});
    append(recipe, rows);

    messages.push_back(fmt::format("Assembling {} PDCP decrypt recipe for {} UE key(s) (PDCP SN length {}-bit).",
                                   stack.label, keys.size(), sn));
    append(messages, block);

    // Verification decodes with `base` plus the recipe. The per-UE breakdown appears only for more
    // than one key, and a UE with no decoded frames is shown as 0.
    auto verify_args = base;
    append(verify_args, recipe);
    auto counts = probe_pdcp_ue_ciphering(capture, verify_args, stack.nr);
    if (counts.decoded_frames > 0) {
        messages.push_back(fmt::format(
            "✅ Verification: {} {} user-plane frame(s) decrypted to SDAP / inner IP with the supplied keys.",
            counts.decoded_frames, stack.label));
        if (keys.size() > 1) {
            std::vector<std::string> per;
            for (const auto& entry : keys) {
                auto it = counts.per_ue.find(entry.ueid);
                per.push_back(fmt::format("UEId {}: {}", entry.ueid, it == counts.per_ue.end() ? 0 : it->second));
            }
            messages.push_back("   ↳ per-UE decrypt: " + join(per, "; "));
        }
    } else {
        messages.push_back(fmt::format(
            "⚠️ Verification: 0 {} user-plane frames decrypted. If this capture isn't signalling-only, re-check "
            "the key values and pdcp_{}_sn_length (assumed {}-bit).",
            stack.label, stack.lower, sn));
    }
    return recipe;
}

}  // namespace

// The positional values follow PdcpStack's member order: label, lower, table, signalling and
// user-plane decipher preferences, LCID mapping preference, cipher field, UE id field, unkeyed
// note, and `nr`.
const PdcpStack PDCP_NR_STACK{
    "NR", "nr", "pdcp_nr_ue_keys", "pdcp-nr.decipher_signalling", "pdcp-nr.decipher_userplane",
    "mac-nr.lcid_to_drb_mapping_source", "nr-rrc.cipheringAlgorithm", "pdcp-nr.ueid",
    " — may be a re-access episode of the same UE (mac-nr.ueid is a per-connection context id; each re-access "
    "re-derives AS keys, so a per-connection key only decrypts its own episode).",
    true};
// The LTE note is empty, so its unkeyed-UE warning ends after the first sentence.
const PdcpStack PDCP_LTE_STACK{
    "LTE", "lte", "pdcp_lte_ue_keys", "pdcp-lte.decipher_signalling", "pdcp-lte.decipher_userplane",
    "mac-lte.lcid_to_drb_mapping_source", "lte-rrc.cipheringAlgorithm", "pdcp-lte.ueid", "", false};

// Trimming happens before the prefix is dropped, so "  0xABCD " becomes "ABCD", and "  0x "
// becomes empty and so absent. Only one "0x" or "0X" prefix is removed.
std::optional<std::string> normalize_pdcp_key(const std::optional<std::string>& key) {
    if (!key) return std::nullopt;
    std::string_view k = utf8::trim(*key);
    if (k.size() >= 2 && k[0] == '0' && (k[1] == 'x' || k[1] == 'X')) k.remove_prefix(2);
    if (k.empty()) return std::nullopt;
    return std::string(k);
}

// Column 0 of each line holds algorithm values and column 1 holds UE ids, both comma-separated.
// The first number found in column 0 of any line is the algorithm, and later lines cannot change
// it. UE ids are collected without duplicates and sorted once at the end. For example, lines
// "2\t5,3" and "0\t3" give algorithm 2 and ids [3, 5].
CipherProbe read_cipher_probe(const std::vector<std::string>& lines) {
    CipherProbe probe;
    for (const auto& line : lines) {
        auto cols = split_all(line, '\t');
        if (!probe.algorithm)
            for (auto v : split_all(cols[0], ',')) {
                if (auto n = parse_decimal<uint8_t>(utf8::trim(v), 255)) {
                    probe.algorithm = n;
                    break;
                }
            }
        if (cols.size() > 1)
            for (auto v : split_all(cols[1], ','))
                if (auto id = parse_decimal<uint32_t>(utf8::trim(v), UINT32_MAX))
                    if (std::find(probe.ue_ids.begin(), probe.ue_ids.end(), *id) == probe.ue_ids.end())
                        probe.ue_ids.push_back(*id);
    }
    std::sort(probe.ue_ids.begin(), probe.ue_ids.end());
    return probe;
}

std::vector<std::string> pdcp_stack_args(const PdcpStack& stack, const std::vector<PdcpUeKey>& keys,
                                         const std::optional<std::string>& sn_length,
                                         const std::vector<std::string>& base, const std::string& capture,
                                         std::vector<std::string>& messages) {
    // Without a caller value the SN length is 18 bits. An empty key list takes the keyless path,
    // which can only add the DRB mapping.
    std::string sn = sn_length.value_or("18");
    if (keys.empty()) return pdcp_without_keys(stack, sn, base, capture, messages);
    return pdcp_with_keys(stack, keys, sn, base, capture, messages);
}

// A prefix test on the preference text; this applies to the value after "-o", not to "-o" itself.
bool is_ue_keys_row(std::string_view arg) {
    return arg.starts_with("uat:pdcp_nr_ue_keys:") || arg.starts_with("uat:pdcp_lte_ue_keys:");
}

// The colon found from index 4 is the one ending the table name. Within the fields, a backslash
// inside quotes skips the next character and a quote toggles quoting, so only commas outside
// quotes separate fields. The first field is kept and every later field, empty ones included,
// becomes "<redacted>". The row's field count is therefore unchanged. For example, a row whose
// fields are "7","k1","","k3" comes out as "7" followed by three "<redacted>" fields.
std::string redact_ue_keys(std::string_view arg) {
    if (!is_ue_keys_row(arg)) return std::string(arg);
    size_t colon = arg.find(':', 4);
    std::string_view fields = arg.substr(colon + 1);
    // The fields are separated by the commas outside quotes: a key may hold a comma.
    std::vector<size_t> commas;
    bool quoted = false;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (quoted && fields[i] == '\\') ++i;
        else if (fields[i] == '"') quoted = !quoted;
        else if (!quoted && fields[i] == ',') commas.push_back(i);
    }
    // The UE id is the first field; everything after it is key material. As many fields as
    // the row has: the installed tshark's table decides how many keys it holds.
    std::string out(arg.substr(0, colon + 1));
    out += fields.substr(0, commas.empty() ? fields.size() : commas.front());
    for (size_t i = 0; i < commas.size(); ++i) out += ",\"<redacted>\"";
    return out;
}

// Any Real value in any line of either probe returns UnsafeToEnable at once. A line makes the
// result SafeToEnable only if all its non-blank pieces are Null. When there are no non-blank lines
// at all, the answer is NotApplicable; otherwise it is Indeterminate. For example, "0" gives Safe,
// "0,5" gives Indeterminate, and "0" together with "2" gives Unsafe.
NullDecipherDecision classify_nas_cipher_lines(const std::vector<std::string>& nas_5gs,
                                               const std::vector<std::string>& nas_eps) {
    bool any_line = false, null_line = false;
    for (const auto* lines : {&nas_5gs, &nas_eps})
        for (const auto& line : *lines) {
            if (utf8::trim(line).empty()) continue;
            any_line = true;
            bool has_null = false, has_other = false;
            for (auto piece : split_all(line, ',')) {
                auto p = utf8::trim(piece);
                if (p.empty()) continue;
                switch (classify_piece(p)) {
                    case NasValue::Real: return NullDecipherDecision::UnsafeToEnable;
                    case NasValue::Null: has_null = true; break;
                    case NasValue::Other: has_other = true; break;
                }
            }
            if (has_null && !has_other) null_line = true;
        }
    if (!any_line) return NullDecipherDecision::NotApplicable;
    return null_line ? NullDecipherDecision::SafeToEnable : NullDecipherDecision::Indeterminate;
}

// An empty protocol set means the protocol probe learnt nothing, so the NAS probes still run. A
// non-empty set must name one of the NAS or NGAP/S1AP protocols. The probes decode with
// `main_args`, so the link and PDCP words already chosen shape what they see.
NullDecipherDecision decide_null_decipher(const std::string& tshark, const std::string& capture,
                                          const std::vector<std::string>& main_args,
                                          const std::set<std::string>& protocols, std::vector<std::string>& messages) {
    if (!protocols.empty()) {
        bool nas = false;
        for (std::string_view p : {"nas-5gs", "nas-eps", "nas_eps", "ngap", "s1ap"}) nas = nas || protocols.count(std::string(p));
        if (!nas) return NullDecipherDecision::NotApplicable;
    }
    // tshark 4.0 spells these fields "nas_5gs."/"nas_eps."; an unknown name fails the probe.
    const NasCipherFields fields = nas_cipher_fields();
    // One probe per field. The two value lists are classified together, so a real cipher in either
    // probe makes the result Unsafe.
    auto a = run_tshark_field_probe(tshark, capture, fields.nas_5gs_enc, main_args);
    auto b = run_tshark_field_probe(tshark, capture, fields.nas_eps_toc, main_args);
    auto decision = classify_nas_cipher_lines(a, b);
    switch (decision) {
        case NullDecipherDecision::SafeToEnable:
            messages.push_back("Null cipher (NEA0/EEA0) observed on Security Mode Command; enabling "
                               "nas-5gs.null_decipher:TRUE in generated toml.");
            break;
        case NullDecipherDecision::UnsafeToEnable:
            messages.push_back("Real cipher (NEA1/NEA2/NEA3 or EEA1/EEA2/EEA3) observed on Security Mode Command; "
                               "NOT enabling null_decipher — ciphered NAS payloads will dissect as opaque containers.");
            break;
        case NullDecipherDecision::Indeterminate:
            messages.push_back("No NAS Security Mode Command frame observed; conservative default is to NOT enable "
                               "null_decipher. Enable manually only after verifying the negotiated cipher is null.");
            break;
        case NullDecipherDecision::NotApplicable: break;
    }
    return decision;
}

// The path is placed after the colon as it stands; project_run_words decides how it is resolved
// later.
std::vector<std::string> keylog_file_words(const std::string& path) { return {"-o", "tls.keylog_file:" + path}; }

// The keytab is only used when Kerberos decryption is switched on, so both preferences are emitted
// together.
std::vector<std::string> keytab_file_words(const std::string& path) {
    return {"-o", "kerberos.decrypt:TRUE", "-o", "kerberos.file:" + path};
}

namespace {

// The sample's words this capture still needs: a preference the list already sets the same
// way is not repeated, and a NAS null-cipher switch is left out when the capture shows a real
// cipher (its payloads would be read as clear text).
std::vector<std::string> sample_words_for_capture(const TemplateSample& sample, const std::vector<std::string>& args,
                                                  NullDecipherDecision null_decipher,
                                                  std::vector<std::string>& messages) {
    // A word other than "-o", or an "-o" with nothing after it, is copied as it stands. An "-o"
    // pair is dropped when `args` already holds the same pair with identical text. A NAS
    // null-decipher preference is dropped only when the decision is UnsafeToEnable, so an
    // Indeterminate capture still takes it from the sample.
    std::vector<std::string> out;
    const auto& words = sample.words;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "-o" || i + 1 == words.size()) {
            out.push_back(words[i]);
            continue;
        }
        const std::string& pref = words[++i];
        bool already = false;
        // The match is on the whole preference text, so a sample's "x:FALSE" is kept even when the
        // list already sets "x:TRUE".
        for (size_t j = 0; j + 1 < args.size() && !already; ++j) already = args[j] == "-o" && args[j + 1] == pref;
        const bool null_cipher = pref.starts_with("nas-5gs.null_decipher:") || pref.starts_with("nas-eps.null_decipher:");
        if (null_cipher && null_decipher == NullDecipherDecision::UnsafeToEnable) {
            messages.push_back(fmt::format("Leaving out sample `{}`'s {}: this capture negotiates a real cipher.",
                                           sample.name, pref));
            continue;
        }
        if (!already) append(out, {"-o", pref});
    }
    return out;
}

}  // namespace

// Words are gathered in a fixed order: DLT_USER mapping, L2-over-UDP heuristics, the NR and LTE
// PDCP stacks, the NAS null-decipher switch, sample words, key files, the caller's own tshark_arg,
// and finally "-2". Each probe sees the words chosen before it, and the caller's words always come
// after every derived one.
DerivedArgs derive_capture_tshark_args(const MaterializeConfigParams& params, const std::string& capture,
                                       const TemplateTraits& traits, std::vector<std::string>& messages,
                                       const TemplateSample& sample) {
    DerivedArgs out;
    const std::string tshark = tshark_program();
    std::vector<std::string> main;

    // A static hint is looked up only for DLT_USER values 147..152. Any other user DLT is probed
    // for a mapping. `dlt` is recorded whenever either route yields arguments, and that stops the
    // later L2-over-UDP probe.
    if (auto n = detect_dlt_user(capture)) {
        if (const DltUserHint* hint = (*n >= 147 && *n <= 152) ? find_dlt_user_hint(*n) : nullptr) {
            messages.push_back(fmt::format("Detected DLT_USER {} ({} → {}); applying tshark args.", *n,
                                           hint->encap_label, hint->protocol));
            append(main, user_dlts_hint_args(*hint));
            out.dlt = *n;
        } else if (auto mapping = probe_user_dlt_mapping(capture, *n)) {
            if (auto* mac = std::get_if<DirectMacFraming>(&*mapping)) {
                messages.push_back(fmt::format(
                    "Detected {} direct MAC framing under DLT_USER {} (no static hint; decoded {}); mapping the DLT to {}.",
                    mac->family, *n, join(mac->detected, ", "), mac->protocol));
                append(main, mac->tshark_args);
            } else if (auto* app = std::get_if<ApplicationProtocol>(&*mapping)) {
                messages.push_back(fmt::format(
                    "Detected {} application protocol ({}) under DLT_USER {} (no static hint); mapping the DLT to {}.",
                    app->family, app->protocol, *n, app->protocol));
                append(main, app->tshark_args);
            } else if (auto* gtp = std::get_if<BareGtpU>(&*mapping)) {
                messages.push_back(fmt::format(
                    "Detected bare GTP-U under DLT_USER {} (no static hint); mapping the DLT to gtp.", *n));
                if (!gtp->inner_ip) messages.emplace_back(GTPU_NOTE);
                append(main, gtp->tshark_args);
            }
            out.dlt = *n;
        } else {
            messages.push_back(fmt::format(
                "DLT {} is in the User band but not in DLT_USER_HINTS; no tshark args derived.", *n));
        }
    }

    // The protocol set is read through the DLT words, so a mapped capture reports the protocols
    // inside the mapping.
    auto protocols = probe_protocol_set(tshark, main, capture);

    // Any caller argument containing "heuristic" is taken to mean the caller chose heuristics, and
    // the L2-over-UDP probe is skipped.
    bool caller_heuristic = std::any_of(params.tshark_arg.begin(), params.tshark_arg.end(),
                                        [](const std::string& a) { return contains(a, "heuristic"); });
    // The L2-over-UDP probe runs only without a mapped DLT, and only when UDP was seen or the
    // protocol set is unknown.
    if (!out.dlt && (protocols.empty() || protocols.count("udp")) && !caller_heuristic) {
        if (auto l2 = probe_l2_over_udp(capture)) {
            messages.push_back(fmt::format(
                "No DLT_USER framing, but the UDP payload carries a 3GPP {} L2 PDU ({}); baking the L2-over-UDP "
                "heuristics into the toml so `generate` decodes it with no flags. Suggested FXT sample: {}.",
                l2->family, join(l2->protocols, ", "), l2->sample));
            append(main, l2->heuristic_args);
        }
    }

    // Both stacks are probed against the same snapshot, so neither the NR nor the LTE probe sees
    // the other stack's words.
    const std::vector<std::string> base = main;
    append(main, pdcp_stack_args(PDCP_NR_STACK, params.pdcp_nr_keys, params.pdcp_nr_sn_length, base, capture, messages));
    append(main,
           pdcp_stack_args(PDCP_LTE_STACK, params.pdcp_lte_keys, params.pdcp_lte_sn_length, base, capture, messages));

    // The NAS probes run after the PDCP words are added, so deciphered user plane or signalling is
    // included in what they see.
    out.null_decipher = decide_null_decipher(tshark, capture, main, protocols, messages);

    out.args = std::move(main);
    // Only the nas-5gs switch is written here; an EPS switch can still arrive through the sample's
    // words.
    if (out.null_decipher == NullDecipherDecision::SafeToEnable) append(out.args, {"-o", "nas-5gs.null_decipher:TRUE"});
    // The words the sample's templates were made with, as `new` writes them.
    if (auto words = sample_words_for_capture(sample, out.args, out.null_decipher, messages); !words.empty()) {
        messages.push_back(fmt::format("Including sample `{}`'s decoding args: {}.", sample.name, join(words, " ")));
        append(out.args, words);
    }
    if (params.keylog_file) {
        append(out.args, keylog_file_words(*params.keylog_file));
        messages.push_back("Including TLS keylog file: " + *params.keylog_file);
    }
    if (params.keytab_file) {
        append(out.args, keytab_file_words(*params.keytab_file));
        messages.push_back("Including Kerberos keytab file: " + *params.keytab_file);
    }
    if (!params.tshark_arg.empty()) {
        messages.push_back(
            fmt::format("Appending {} caller-supplied tshark arg(s) verbatim.", params.tshark_arg.size()));
        append(out.args, params.tshark_arg);
    }
    // The "-2" test also counts a "-2" the caller passed in tshark_arg, so the flag appears at
    // most once from this step.
    if (!traits.two_pass_fields.empty() && std::find(out.args.begin(), out.args.end(), "-2") == out.args.end()) {
        std::vector<std::string> names(traits.two_pass_fields.begin(), traits.two_pass_fields.end());
        messages.push_back(fmt::format(
            "FXTs reference two-pass-only field(s) ({}); adding tshark -2 (two-pass analysis) so they populate — "
            "without it these templates render empty.",
            join_with_more(names, 3)));
        out.args.push_back("-2");
    }
    return out;
}

}  // namespace trellisan::mcp
