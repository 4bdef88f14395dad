// The endpoints command: distinct addresses, address:port pairs or MAC addresses of
// one capture, for writing a hosts file.

#include "cli/console.hpp"
#include "common/ip_layers.hpp"
#include "common/pdml_tokenizer.hpp"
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

// The endpoints of one packet's layers, as tshark's endpoint statistics count them: each IP
// header's two addresses, and each transport header's ports paired with the addresses of
// the IP header that carries it (the one before it at its own nesting level). Headers that
// an ICMP error quotes belong to another packet and count for nothing.
class LayerWalk {
public:
    LayerWalk(std::set<std::string>& addresses, std::set<std::string>& pairs) : addresses_(addresses), pairs_(pairs) {}

    void start_packet() {
        open_.assign(1, Layer{});
        quoting_ = false;
    }

    void open_proto(std::string_view name) {
        Layer layer;
        layer.kind = ip_layer_of(name);
        if (layer.kind == IpLayer::Ip && !quoting_) {
            quoting_ = std::any_of(open_.begin(), open_.end(), [](const Layer& l) { return l.kind == IpLayer::Icmp; });
        }
        if (layer.kind == IpLayer::Transport && parent().has_ip) {
            layer.src = parent().ip_src;
            layer.dst = parent().ip_dst;
            layer.has_ip = true;
        }
        open_.push_back(std::move(layer));
    }

    void field(std::string_view name, std::string_view show) {
        if (quoting_ || open_.size() < 2) return;
        Layer& layer = open_.back();
        if (layer.kind == IpLayer::Ip) {
            if (name == "ip.src" || name == "ipv6.src") layer.src = show;
            else if (name == "ip.dst" || name == "ipv6.dst") layer.dst = show;
        } else if (layer.kind == IpLayer::Transport) {
            if (name == "tcp.srcport" || name == "udp.srcport" || name == "sctp.srcport") layer.sport = parse_port(show);
            else if (name == "tcp.dstport" || name == "udp.dstport" || name == "sctp.dstport") layer.dport = parse_port(show);
        }
    }

    void close_proto() {
        if (open_.size() < 2) return;
        Layer layer = std::move(open_.back());
        open_.pop_back();
        if (quoting_) return;
        if (layer.kind == IpLayer::Ip) {
            if (!layer.src.empty()) addresses_.insert(layer.src);
            if (!layer.dst.empty()) addresses_.insert(layer.dst);
            parent().ip_src = std::move(layer.src);
            parent().ip_dst = std::move(layer.dst);
            parent().has_ip = true;
        } else if (layer.kind == IpLayer::Transport && layer.has_ip) {
            if (!layer.src.empty() && layer.sport) pairs_.insert(endpoint_with_port(layer.src, *layer.sport));
            if (!layer.dst.empty() && layer.dport) pairs_.insert(endpoint_with_port(layer.dst, *layer.dport));
        }
    }

private:
    struct Layer {
        IpLayer kind = IpLayer::Other;
        std::string src, dst;                      // an IP header's, or a transport's carrier's
        std::optional<uint16_t> sport, dport;      // a transport header's
        std::string ip_src, ip_dst;                // the latest IP header among its children
        bool has_ip = false;
    };
    Layer& parent() { return open_.back(); }

    std::set<std::string>& addresses_;
    std::set<std::string>& pairs_;
    std::vector<Layer> open_;  // [0] is the packet itself
    bool quoting_ = false;
};

// Reads tshark's PDML into the two sets and counts its packets; gives the reading error,
// empty when there was none.
std::string walk_layers(int fd, std::set<std::string>& addresses, std::set<std::string>& pairs, uint32_t& packets) {
    pdml::Tokenizer tok(fd, probe::kReadBuffer);
    LayerWalk walk(addresses, pairs);
    walk.start_packet();
    std::string name_buf, show_buf;
    while (true) {
        pdml::Token t = tok.next();
        if (t == pdml::Token::End) return {};
        if (t == pdml::Token::Error) return tok.error();
        std::string_view element = tok.name();
        if (t == pdml::Token::EndTag) {
            if (element == "proto") {
                walk.close_proto();
            } else if (element == "packet") {
                if (packets != UINT32_MAX) ++packets;
                walk.start_packet();
            }
            continue;
        }
        if (element != "proto" && element != "field") continue;
        std::string_view name, show;
        for (const auto& a : tok.attributes()) {
            if (a.name == "name" && !pdml::decoded_value(a.raw, name_buf, name)) return "undecodable attribute value";
            if (a.name == "show" && !pdml::decoded_value(a.raw, show_buf, show)) return "undecodable attribute value";
        }
        if (element == "field") {
            walk.field(name, show);
        } else {
            walk.open_proto(name);
            if (t == pdml::Token::EmptyTag) walk.close_proto();
        }
    }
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
    static const char* const kMacFields[] = {"eth.src", "eth.dst", "wlan.sa", "wlan.da",
                                             "wlan.ta", "wlan.ra", "wlan.bssid"};
    std::vector<std::string> argv;
    if (mac) {
        argv = {"-T", "fields"};
        append_capture(argv, args.input);
        for (const char* f : kMacFields) append_option(argv, "-e", f);
        argv.insert(argv.end(), {"-E", "separator=\t", "-E", "occurrence=f"});
    } else {
        // Which port goes with which address shows only in the layer tree; tshark prints
        // just the layers that carry them, and the ICMP that may quote them.
        argv = {"-T", "pdml"};
        append_capture(argv, args.input);
        argv.insert(argv.end(), {"-J", "ip ipv6 tcp udp sctp icmp icmpv6"});
    }
    argv.insert(argv.end(), extra.begin(), extra.end());

    Subprocess child = TRY(probe::spawn_tshark(tshark, argv));
    if (child.stdout_fd() < 0) return Error("Failed to capture tshark stdout");
    // Shown only when tshark stops part way; always drained so a chatty tshark cannot
    // stall on a full pipe.
    auto drain = spawn_stderr_raw_drain(child);

    std::set<std::string> addresses, pairs, macs;
    uint32_t packets = 0;
    std::string read_error;
    if (mac) {
        probe::LineReader reader(child.stdout_fd());
        std::string_view line;
        while (reader.next(line)) {
            if (line.empty()) continue;
            auto cols = split_tabs(line);
            if (cols.size() < 7) continue;
            for (size_t i = 0; i < 7; ++i) {
                std::string_view v = utf8::trim(cols[i]);
                if (v.empty() || v == "00:00:00:00:00:00") continue;
                macs.insert(utf8::ascii_lower(v));
            }
            if (packets != UINT32_MAX) ++packets;
        }
        read_error = reader.error();
    } else {
        read_error = walk_layers(child.stdout_fd(), addresses, pairs, packets);
    }
    if (!read_error.empty()) {
        child.kill_and_reap();
        return Error("Error reading tshark output").with_cause(read_error);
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
