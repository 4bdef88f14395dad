// The endpoints command: distinct addresses, address:port pairs or MAC addresses of
// one capture, for writing a hosts file.

#include "cli/console.hpp"
#include "common/utf8.hpp"
#include "wireshark/commands.hpp"
#include "wireshark/pretty_json.hpp"
#include "wireshark/probe_support.hpp"
#include "wireshark/tools.hpp"
#include "wireshark/tool_words.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <fmt/format.h>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace trellisan {

namespace {

constexpr size_t kMaxEndpoints = 500;

// An unsigned 16-bit decimal number, an optional leading "+" allowed.
std::optional<uint16_t> parse_port(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(c - '0');
        if (v > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(v);
}

std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> cols;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            cols.push_back(line.substr(start));
            return cols;
        }
        cols.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

std::string endpoint_with_port(std::string_view address, uint16_t port) {
    if (address.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", address, port);
    return fmt::format("{}:{}", address, port);
}

}  // namespace

Status run_endpoints(const EndpointsArgs& args) {
    auto command_start = std::chrono::steady_clock::now();
    std::string tshark = tshark_program();
    struct stat st {};
    if (::stat(args.input.c_str(), &st) != 0) return Error(fmt::format("🛑 Input file does not exist: {}", args.input));
    TRY(probe::create_output_parent(args.output));

    std::vector<std::string> extra = build_tshark_args(args.tshark_args, args.tshark_arg);
    auto collect_start = std::chrono::steady_clock::now();

    EndpointAxis axis = args.axis.value_or(EndpointAxis::Ip);
    bool mac = axis == EndpointAxis::Mac;
    static const char* const kIpFields[] = {"ip.src",      "ip.dst",      "ipv6.src",    "ipv6.dst",
                                            "tcp.srcport", "tcp.dstport", "udp.srcport", "udp.dstport",
                                            "sctp.srcport", "sctp.dstport"};
    static const char* const kMacFields[] = {"eth.src", "eth.dst", "wlan.sa", "wlan.da",
                                             "wlan.ta", "wlan.ra", "wlan.bssid"};
    std::vector<std::string> argv = {"-T", "fields"};
    append_capture(argv, args.input);
    if (mac) {
        for (const char* f : kMacFields) append_option(argv, "-e", f);
    } else {
        for (const char* f : kIpFields) append_option(argv, "-e", f);
    }
    argv.insert(argv.end(), {"-E", "separator=\t", "-E", "occurrence=f"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    const size_t columns = mac ? 7 : 10;

    Subprocess child = TRY(probe::spawn_tshark(tshark, argv));
    if (child.stdout_fd() < 0) return Error("Failed to capture tshark stdout");
    // Shown only when tshark stops part way; always drained so a chatty tshark cannot
    // stall on a full pipe.
    auto drain = spawn_stderr_raw_drain(child);

    std::set<std::string> addresses, pairs, macs;
    uint32_t packets = 0;
    probe::LineReader reader(child.stdout_fd());
    std::string_view line;
    while (reader.next(line)) {
        if (line.empty()) continue;
        auto cols = split_tabs(line);
        if (cols.size() < columns) continue;
        if (mac) {
            for (size_t i = 0; i < 7; ++i) {
                std::string_view v = utf8::trim(cols[i]);
                if (v.empty() || v == "00:00:00:00:00:00") continue;
                macs.insert(utf8::ascii_lower(v));
            }
        } else {
            auto side = [&](size_t v4, size_t v6, size_t first_port) {
                std::string_view address = !cols[v4].empty() ? cols[v4] : cols[v6];
                if (address.empty()) return;
                std::optional<uint16_t> port;
                for (size_t c = first_port; c < 10 && !port; c += 2) port = parse_port(cols[c]);
                addresses.emplace(address);
                if (port) pairs.insert(endpoint_with_port(address, *port));
            };
            side(0, 2, 4);
            side(1, 3, 5);
        }
        if (packets != UINT32_MAX) ++packets;
    }
    if (!reader.error().empty()) {
        child.kill_and_reap();
        return Error("Error reading tshark output").with_cause(reader.error());
    }
    child.close_stdout();
    auto status = child.wait();
    if (!status) {
        Error e(fmt::format("Failed waiting for tshark (path='{}')", tshark));
        for (const auto& c : status.error().causes()) e.with_cause(c);
        return e;
    }
    if (!tshark_output_kept(*status, packets)) {
        return Error(fmt::format("🛑 tshark exited with status: {}", probe::exit_code_text(*status)));
    }
    if (!status->success()) {
        // Kept rows of a capture cut short: tshark's stderr says why the rest is missing.
        std::string err_text = drain ? probe::trimmed_lossy(drain->join()) : std::string();
        if (!err_text.empty()) fmt::print(stderr, "[tshark stderr]: {}\n", err_text);
    }
    log_timing(mac ? "collect_mac_endpoints_only total" : "collect_endpoints_only total", collect_start);

    const std::set<std::string>& chosen = axis == EndpointAxis::Ip ? addresses : axis == EndpointAxis::Port ? pairs : macs;
    PrettyJson json;
    json.begin_object();
    json.key("endpoints");
    json.begin_array();
    size_t written = 0;
    for (const auto& e : chosen) {  // std::set orders by bytes
        if (written == kMaxEndpoints) break;
        json.string(e);
        ++written;
    }
    json.end_array();
    json.key("packets_scanned");
    json.number(packets);
    json.end_object();
    TRY(probe::write_output_os_error(args.output, json.text()));
    fmt::print("✅ Found {} endpoints from {} packets\n", written, packets);
    std::fflush(stdout);
    log_timing("run_endpoints total", command_start);
    return {};
}

}  // namespace trellisan
