/*
 * Probes a capture with short tshark runs over its first packets to find how its radio layers must
 * be decoded. probe_l2_over_udp first scans the file bytes with may_hold_udp_framed_l2, and only
 * when that cannot rule the layer names out does it run tshark with the six UDP heuristics and
 * turn the frame.protocols chains into an L2UdpDetection. probe_user_dlt_mapping runs one tshark
 * per candidate with a rebuilt user_dlts preference, scores each run's lines, and keeps the
 * leading candidate of each group through Best and consider. The scoring and chain functions take
 * plain line vectors, apart from the runs that produce them.
 */
#include "wireshark/link_probes.hpp"

#include "common/utf8.hpp"
#include "wireshark/tools.hpp"
#include "wireshark/tshark_lines.hpp"
#include "wireshark/tool_words.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trellisan {

namespace {

// Matched as whole layers in frame.protocols chains and as raw text in the capture bytes; the
// longest, "pdcp-lte" at eight bytes, sets kKeep to 7.
constexpr std::array<std::string_view, 6> kL2Layers = {"mac-lte", "mac-nr", "rlc-lte", "rlc-nr", "pdcp-lte", "pdcp-nr"};
// Given to tshark's -c as text, so every probe run stops after 2000 packets however large the
// capture is.
constexpr const char* kPacketLimit = "2000";

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Linear search keeps first-seen order; the lists stay small, at most six L2 names or four
// evidence names.
void add_distinct(std::vector<std::string>& list, std::string_view item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.emplace_back(item);
}

// Case-insensitive substring test, so an empty expert column is never bad; e.g. "Malformed Packet"
// lowers to "malformed packet" and counts as bad.
bool expert_flags_bad(std::string_view expert) {
    std::string lower = utf8::ascii_lower(expert);
    return lower.find("malformed") != std::string::npos || lower.find("unknown") != std::string::npos;
}

// The UDP framing these heuristics recognise begins with the layer's own name ("mac-lte",
// "pdcp-nr"...), so a plain pcap or pcapng file that holds none of those names anywhere has
// nothing for the probe to find, and the probe's tshark start is saved. Anything else (a
// compressed or unknown format, a file too large to read here, one that cannot be read)
// may hold them.
bool may_hold_udp_framed_l2(const std::string& capture) {
    // 32 shifted left by 20 is 33554432 bytes (32 MiB); a larger file skips the scan and goes to
    // tshark.
    constexpr off_t kScanLimit = off_t{32} << 20;
    // O_NONBLOCK keeps the open itself from blocking on something like a FIFO, which then fails
    // the S_ISREG check; any open failure lets tshark try.
    int fd = ::open(capture.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return true;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kScanLimit) {
        ::close(fd);
        return true;
    }
    // Only a file whose first four bytes equal one of these five entries is scanned further.
    static const unsigned char kPlainMagic[][4] = {{0xd4, 0xc3, 0xb2, 0xa1}, {0xa1, 0xb2, 0xc3, 0xd4},
                                                   {0x4d, 0x3c, 0xb2, 0xa1}, {0xa1, 0xb2, 0x3c, 0x4d},
                                                   {0x0a, 0x0d, 0x0d, 0x0a}};
    // Read in pieces; the end of each piece is kept so that a name split between two is
    // still found.
    constexpr size_t kKeep = std::max_element(kL2Layers.begin(), kL2Layers.end(), [](auto a, auto b) {
                                 return a.size() < b.size();
                             })->size() - 1;
    // After each piece the window is cut to its last kKeep bytes, one fewer than the longest name;
    // e.g. "pdcp-" at a piece's end is still in the window when "lte" arrives in the next.
    std::string window;
    // 64 KiB read buffer on the stack.
    char buf[1 << 16];
    off_t total = 0;
    bool found = false, failed = false;
    while (!found) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        // Checked only on the first read, while total is still 0; a first read shorter than four
        // bytes also counts as failed.
        if (total == 0 && (n < 4 || std::none_of(std::begin(kPlainMagic), std::end(kPlainMagic), [&](const unsigned char(&m)[4]) {
                               return std::memcmp(buf, m, 4) == 0;
                           }))) {
            failed = true;  // compressed or of another format: the probe decides
            break;
        }
        total += n;
        window.append(buf, static_cast<size_t>(n));
        // Searches the whole window: the kept tail plus the new piece.
        found = std::any_of(kL2Layers.begin(), kL2Layers.end(),
                            [&](std::string_view name) { return window.find(name) != std::string::npos; });
        window.erase(0, window.size() > kKeep ? window.size() - kKeep : 0);
    }
    ::close(fd);
    // False only after a complete read of a recognised file with no name found; a read error, an
    // unknown start, fewer than four bytes or a total that differs from fstat's size all send the
    // capture to tshark.
    return found || failed || total < 4 || total != st.st_size;
}

// A probe run over the first packets with the mapping preference and the given fields.
std::optional<std::vector<std::string>> run_mapping(const std::string& capture, const std::string& preference,
                                                    std::initializer_list<std::string> fields) {
    // Order: capture, -c 2000, -o preference, -T fields, then one -e per field, which fixes the
    // tab-separated columns the scorers split; a nullopt result makes the caller skip that
    // candidate.
    std::vector<std::string> args;
    append_capture(args, capture);
    args.insert(args.end(), {"-c", kPacketLimit, "-o", preference, "-T", "fields"});
    for (const auto& f : fields) append_option(args, "-e", f);
    return run_tshark_lines(tshark_program(), args);
}

// A null candidate means nothing has scored above 0 yet; candidate points into the inline
// constexpr candidate arrays, which outlive it.
template <typename Candidate>
struct Best {
    const Candidate* candidate = nullptr;
    CandidateScore score;
    float ratio = 0;
};

// Keeps the strictly better candidate, so an earlier one wins a tie; a ratio of 0 drops it.
template <typename Candidate>
void consider(Best<Candidate>& best, const Candidate& candidate, CandidateScore score) {
    // E.g. 300 good lines of 2000 give 0.15; a later candidate that also reaches 0.15 does not
    // replace it.
    float ratio = score.ratio();
    if (ratio <= 0) return;
    if (best.candidate && !(ratio > best.ratio)) return;
    best.candidate = &candidate;
    best.score = std::move(score);
    best.ratio = ratio;
}

// Needs best.candidate set; every caller checks it first.
DirectMacFraming mac_mapping(const Best<UserDltMacCandidate>& best, uint16_t dlt) {
    return DirectMacFraming{user_dlt_mapping_args(dlt, best.candidate->protocol), best.score.detected,
                            std::string(best.candidate->protocol), std::string(best.candidate->family),
                            std::string(best.candidate->sample), best.ratio, dlt};
}

ApplicationProtocol app_mapping(const Best<UserDltAppCandidate>& best, uint16_t dlt) {
    return ApplicationProtocol{user_dlt_mapping_args(dlt, best.candidate->protocol),
                               std::string(best.candidate->protocol), std::string(best.candidate->family),
                               std::string(best.candidate->sample), best.ratio, dlt};
}

}  // namespace

// Copies the constexpr views into owned strings.
std::vector<std::string> udp_framed_l2_heuristic_args() {
    return {UDP_FRAMED_L2_HEURISTIC_ARGS.begin(), UDP_FRAMED_L2_HEURISTIC_ARGS.end()};
}

std::string user_dlts_preference(std::string_view encap_label, std::string_view protocol) {
    return uat_table_row("user_dlts", {std::string(encap_label), std::string(protocol), "0", "", "0", ""});
}

// E.g. dlt 150 gives "User 3 (DLT=150)" and dlt 100 gives "User 0 (DLT=100)"; the test keeps the
// number from going negative.
std::string user_dlt_label(uint16_t dlt) { return fmt::format("User {} (DLT={})", dlt >= 147 ? dlt - 147 : 0, dlt); }

std::vector<std::string> user_dlt_mapping_args(uint16_t dlt, std::string_view protocol) {
    return {"-o", user_dlts_preference(user_dlt_label(dlt), protocol)};
}

// A run with no lines gives 0 instead of dividing by zero, and consider then ignores the
// candidate.
float CandidateScore::ratio() const {
    if (total == 0) return 0;
    return static_cast<float>(good) / static_cast<float>(total);
}

// Keeps only layers named in kL2Layers, deduplicated in first-seen order; with none, returns
// nullopt, so protocols is never empty afterwards.
std::optional<L2UdpDetection> l2_over_udp_from_chains(const std::vector<std::string>& chains) {
    L2UdpDetection d;
    for (const auto& chain : chains)
        for (std::string_view layer : split_all(chain, ':'))
            if (std::find(kL2Layers.begin(), kL2Layers.end(), layer) != kL2Layers.end()) add_distinct(d.protocols, layer);
    if (d.protocols.empty()) return std::nullopt;
    // Every kL2Layers name ends in -nr or -lte, so the last branch means only -nr layers; e.g.
    // chains holding mac-lte and pdcp-nr give "4G/5G".
    bool nr = std::any_of(d.protocols.begin(), d.protocols.end(), [](auto& p) { return ends_with(p, "-nr"); });
    bool lte = std::any_of(d.protocols.begin(), d.protocols.end(), [](auto& p) { return ends_with(p, "-lte"); });
    if (nr && lte) {
        d.family = "4G/5G";
        d.sample = "5g-nr-radio (NR) or 4g-lte (LTE)";
    } else if (lte) {
        d.family = "4G LTE";
        d.sample = "4g-lte";
    } else {
        d.family = "5G NR";
        d.sample = "5g-nr-radio";
    }
    d.heuristic_args = udp_framed_l2_heuristic_args();
    return d;
}

// Each line counts in total; it is good when its chain holds at least one of the candidate's
// evidence layers and the text after the first tab is not flagged. E.g.
// "frame:mac-nr-framed:rlc-nr:pdcp-nr" with no tab is good and adds rlc-nr and pdcp-nr to
// detected.
CandidateScore score_mac_candidate(const UserDltMacCandidate& candidate, const std::vector<std::string>& lines) {
    CandidateScore score;
    score.total = lines.size();
    std::vector<std::string_view> seen;
    for (std::string_view line : lines) {
        size_t tab = line.find('\t');
        std::string_view chain = line.substr(0, tab);
        std::string_view expert = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
        seen.clear();
        for (std::string_view layer : split_all(chain, ':'))
            if (std::find(candidate.evidence.begin(), candidate.evidence.end(), layer) != candidate.evidence.end())
                seen.push_back(layer);
        if (seen.empty() || expert_flags_bad(expert)) continue;
        ++score.good;
        for (auto layer : seen) add_distinct(score.detected, layer);
    }
    return score;
}

// A line is good when its chain holds the candidate protocol as a whole layer, its expert column
// is not flagged and the first number in the procedureCode column parses and is at most 127; e.g.
// a code of 15 passes, 200 does not.
CandidateScore score_app_candidate(const UserDltAppCandidate& candidate, const std::vector<std::string>& lines) {
    CandidateScore score;
    score.total = lines.size();
    for (std::string_view line : lines) {
        auto pieces = split_all(line, '\t');
        std::string_view chain = pieces[0];
        std::string_view code = pieces.size() > 1 ? pieces[1] : std::string_view();
        std::string_view expert = pieces.size() > 2 ? pieces[2] : std::string_view();
        auto layers = split_all(chain, ':');
        if (std::find(layers.begin(), layers.end(), candidate.protocol) == layers.end()) continue;
        if (expert_flags_bad(expert)) continue;
        auto value = parse_first_u32(code);
        if (!value || *value > 127) continue;
        ++score.good;
    }
    return score;
}

// Gives a value only when some chain has a "gtp" layer; inner_ip is set when ip or ipv6 follows
// the first gtp of any chain, and has_nrup when any chain holds nrup.
std::optional<BareGtpU> bare_gtpu_from_chains(uint16_t dlt, const std::vector<std::string>& chains) {
    BareGtpU gtp;
    gtp.dlt = dlt;
    bool seen = false;
    for (const auto& chain : chains) {
        auto layers = split_all(chain, ':');
        auto first_gtp = std::find(layers.begin(), layers.end(), "gtp");
        if (first_gtp != layers.end()) {
            seen = true;
            if (std::any_of(first_gtp + 1, layers.end(), [](auto l) { return l == "ip" || l == "ipv6"; }))
                gtp.inner_ip = true;
        }
        if (std::find(layers.begin(), layers.end(), "nrup") != layers.end()) gtp.has_nrup = true;
    }
    if (!seen) return std::nullopt;
    return gtp;
}

// The file scan runs first so a capture that cannot hold the names costs no tshark start; a failed
// run and a run with no L2 layer both give nullopt.
std::optional<L2UdpDetection> probe_l2_over_udp(const std::string& capture) {
    if (!may_hold_udp_framed_l2(capture)) return std::nullopt;
    std::vector<std::string> args;
    append_capture(args, capture);
    args.push_back("-c");
    args.push_back(kPacketLimit);
    args.insert(args.end(), UDP_FRAMED_L2_HEURISTIC_ARGS.begin(), UDP_FRAMED_L2_HEURISTIC_ARGS.end());
    args.insert(args.end(), {"-T", "fields", "-eframe.protocols"});
    auto chains = run_tshark_lines(tshark_program(), args);
    if (!chains) return std::nullopt;
    return l2_over_udp_from_chains(*chains);
}

// Up to nine runs: each MAC candidate, returned at once when the best reaches
// USER_DLT_RATIO_THRESHOLD; then each application candidate likewise; then gtp, returned whenever
// GTP appears at all; last the best MAC, then the best application candidate below the threshold.
// E.g. a MAC best of 0.05, an application best of 0.10 and no GTP return the MAC mapping at 0.05.
std::optional<UserDltMapping> probe_user_dlt_mapping(const std::string& capture, uint16_t dlt) {
    std::string label = user_dlt_label(dlt);

    Best<UserDltMacCandidate> mac;
    for (const auto& candidate : USER_DLT_MAC_CANDIDATES) {
        auto lines = run_mapping(capture, user_dlts_preference(label, candidate.protocol),
                                 {"frame.protocols", "_ws.expert.message"});
        if (lines) consider(mac, candidate, score_mac_candidate(candidate, *lines));
    }
    if (mac.candidate && mac.ratio >= USER_DLT_RATIO_THRESHOLD) return mac_mapping(mac, dlt);

    Best<UserDltAppCandidate> app;
    for (const auto& candidate : USER_DLT_APP_CANDIDATES) {
        auto lines = run_mapping(capture, user_dlts_preference(label, candidate.protocol),
                                 {"frame.protocols", fmt::format("{}.procedureCode", candidate.protocol),
                                  "_ws.expert.message"});
        if (lines) consider(app, candidate, score_app_candidate(candidate, *lines));
    }
    if (app.candidate && app.ratio >= USER_DLT_RATIO_THRESHOLD) return app_mapping(app, dlt);

    if (auto chains = run_mapping(capture, user_dlts_preference(label, "gtp"), {"frame.protocols"})) {
        if (auto gtp = bare_gtpu_from_chains(dlt, *chains)) {
            gtp->tshark_args = user_dlt_mapping_args(dlt, "gtp");
            return std::move(*gtp);
        }
    }

    if (mac.candidate) return mac_mapping(mac, dlt);
    if (app.candidate) return app_mapping(app, dlt);
    return std::nullopt;
}

}  // namespace trellisan
