// The endpoints command: distinct addresses, address:port pairs or MAC addresses of
// one capture, for writing a hosts file. The lists are tshark's own endpoint statistics
// (one pass with `-q -z endpoints,...`), which pair each address with the ports of the
// transport header it carries, find layers nested inside other protocols (an OpenFlow
// packet-in's frame) and leave out headers quoted by ICMP errors. A display filter among
// the tshark words narrows every table and the packet count to the packets that pass, as
// tshark's own output is narrowed: its statistics otherwise count every packet read.

#include "cli/console.hpp"
#include "common/utf8.hpp"
#include "wireshark/commands.hpp"
#include "wireshark/pretty_json.hpp"
#include "wireshark/probe_support.hpp"
#include "wireshark/tools.hpp"
#include "wireshark/tool_words.hpp"
#include "wireshark/tshark_arg_gate.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <fmt/format.h>
#include <optional>
#include <set>
#include <span>
#include <sys/stat.h>

namespace trellisan {

namespace {

constexpr size_t kMaxEndpoints = 500;

// The endpoint tables tshark is asked for, by the name its statistics print them under.
struct EndpointTable {
    const char* tap;    // the -z endpoints,<tap> name
    const char* title;  // the protocol's short name in "<title> Endpoints"
    bool ports;         // a transport table: address and port
};

constexpr EndpointTable kIpTables[] = {{"ip", "IPv4", false}, {"ipv6", "IPv6", false}};
constexpr EndpointTable kPortTables[] = {{"tcp", "TCP", true}, {"udp", "UDP", true}, {"sctp", "SCTP", true}};
constexpr EndpointTable kMacTables[] = {{"eth", "Ethernet", false}, {"wlan", "IEEE 802.11", false}};

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An unsigned 16-bit decimal number.
std::optional<uint16_t> parse_port(std::string_view s) {
    if (!all_digits(s) || s.size() > 5) return std::nullopt;
    uint32_t v = 0;
    for (char c : s) v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
    return static_cast<uint16_t>(v);
}

std::vector<std::string_view> split_blanks(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::string endpoint_with_port(std::string_view address, uint16_t port) {
    if (address.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", address, port);
    return fmt::format("{}:{}", address, port);
}

// The lines tshark heads a table with for `filter`: it prints the filter as given, line
// breaks and all.
std::vector<std::string> filter_lines(const std::optional<std::string>& filter) {
    std::string text = "Filter:" + filter.value_or("<No Filter>");
    std::vector<std::string> lines;
    for (size_t start = 0;;) {
        size_t end = text.find('\n', start);
        std::string_view piece = std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
        if (piece.ends_with('\r')) piece.remove_suffix(1);
        lines.emplace_back(piece);
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// Reads tshark's statistics text: the rows of the requested endpoint tables, those under
// our filter, into one set, and the frame count of the packet-length tree. A table another
// `-z` asked for (another filter's, another protocol's) is passed over.
class StatisticsReader {
public:
    StatisticsReader(std::span<const EndpointTable> tables, const std::optional<std::string>& filter, bool mac,
                     std::set<std::string>& out)
        : tables_(tables.begin(), tables.end()), seen_(tables.size(), false), filter_(filter_lines(filter)), mac_(mac),
          out_(out) {}

    // Gives an error text for a line that breaks a table's form, empty otherwise.
    std::string line(std::string_view text) {
        switch (state_) {
            case State::Outside: return outside(text);
            case State::Filter:
                // Only the table under our filter is ours; the column heading follows either way.
                if (filter_at_ < filter_.size() && text == filter_[filter_at_]) {
                    if (++filter_at_ == filter_.size()) state_ = State::Heading;
                    return {};
                }
                current_ = -1;
                state_ = State::Heading;
                // Another table's filter was one line, and this is its column heading.
                return filter_at_ > 0 ? line(text) : std::string();
            case State::Heading:
                if (text.find('|') == std::string_view::npos)
                    return fmt::format("no column heading in tshark's {} endpoint statistics: {}", title(), text);
                state_ = State::Rows;
                return {};
            case State::Rows:
                if (is_rule(text)) {
                    if (current_ >= 0) seen_[static_cast<size_t>(current_)] = true;
                    state_ = State::Outside;
                    return {};
                }
                return current_ >= 0 ? row(text) : std::string();
            case State::Lengths: return lengths_line(text);
        }
        return {};
    }

    // Gives the first requested table tshark did not print, or nothing.
    std::optional<std::string> missing_table() const {
        for (size_t i = 0; i < tables_.size(); ++i)
            if (!seen_[i]) return std::string(tables_[i].title);
        if (!lengths_done_) return std::string("packet-length");
        return std::nullopt;
    }

    uint32_t frames() const { return frames_ > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(frames_); }

private:
    enum class State { Outside, Filter, Heading, Rows, Lengths };

    static bool is_rule(std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '='; });
    }

    std::string_view title() const { return current_ >= 0 ? tables_[static_cast<size_t>(current_)].title : "other"; }

    std::string outside(std::string_view text) {
        constexpr std::string_view kSuffix = " Endpoints";
        if (text.size() > kSuffix.size() && text.ends_with(kSuffix)) {
            std::string_view name = text.substr(0, text.size() - kSuffix.size());
            current_ = -1;
            for (size_t i = 0; i < tables_.size(); ++i)
                if (name == tables_[i].title) current_ = static_cast<int>(i);
            state_ = State::Filter;
            filter_at_ = 0;
        } else if (!lengths_done_ && text == "Packet Lengths:") {
            state_ = State::Lengths;
        }
        return {};
    }

    // The packet-length tree's total row: "Packet Lengths     14            106.14 ...".
    std::string lengths_line(std::string_view text) {
        constexpr std::string_view kLabel = "Packet Lengths ";
        if (!text.starts_with(kLabel)) return {};
        auto words = split_blanks(text.substr(kLabel.size()));
        if (words.empty() || !all_digits(words[0]) || words[0].size() > 19)
            return fmt::format("unexpected row in tshark's packet-length statistics: {}", text);
        frames_ = std::stoull(std::string(words[0]));
        lengths_done_ = true;
        state_ = State::Outside;
        return {};
    }

    std::string row(std::string_view text) {
        const EndpointTable& table = tables_[static_cast<size_t>(current_)];
        auto words = split_blanks(text);
        // An address (and a port), then six counters.
        size_t counters_from = table.ports ? 2 : 1;
        bool ok = words.size() == counters_from + 6 &&
                  std::all_of(words.begin() + static_cast<long>(counters_from), words.end(), all_digits);
        std::optional<uint16_t> port;
        if (ok && table.ports) ok = (port = parse_port(words[1])).has_value();
        if (!ok) return fmt::format("unexpected row in tshark's {} endpoint statistics: {}", table.title, text);
        if (!table.ports) out_.insert(mac_ ? utf8::ascii_lower(words[0]) : std::string(words[0]));
        else out_.insert(endpoint_with_port(words[0], *port));
        return {};
    }

    std::vector<EndpointTable> tables_;
    std::vector<bool> seen_;
    std::vector<std::string> filter_;
    size_t filter_at_ = 0;
    bool mac_;
    std::set<std::string>& out_;
    State state_ = State::Outside;
    int current_ = -1;
    uint64_t frames_ = 0;
    bool lengths_done_ = false;
};

}  // namespace

Status run_endpoints(const EndpointsArgs& args) {
    auto command_start = std::chrono::steady_clock::now();
    std::string tshark = tshark_program();
    struct stat st {};
    if (::stat(args.input.c_str(), &st) != 0) return Error(fmt::format("🛑 Input file does not exist: {}", args.input));
    // An empty name would only fail at the very end, after tshark, as a bare "No such file".
    if (args.output.empty())
        return Error("Output file path is empty. Pass a file name with -o/--output, or set [endpoints].output in "
                     "trellisan.toml.");
    TRY(probe::create_output_parent(args.output));

    std::vector<std::string> extra = build_tshark_args(args.tshark_args, args.tshark_arg);
    auto collect_start = std::chrono::steady_clock::now();

    EndpointAxis axis = args.axis.value_or(EndpointAxis::Ip);
    bool mac = axis == EndpointAxis::Mac;
    std::span<const EndpointTable> tables = axis == EndpointAxis::Ip     ? std::span<const EndpointTable>(kIpTables)
                                            : axis == EndpointAxis::Port ? std::span<const EndpointTable>(kPortTables)
                                                                         : std::span<const EndpointTable>(kMacTables);

    // tshark's statistics see every packet it reads, whatever -Y keeps from its output:
    // the filter goes to each table itself. The words stay as given, so that tshark still
    // reads them and names a filter it cannot compile in its own words.
    std::optional<std::string> filter = tshark_packet_filter(extra);
    auto tap = [&](std::string_view name) {
        return filter ? fmt::format("{},{}", name, *filter) : std::string(name);
    };
    std::vector<std::string> argv = {"-q"};
    append_capture(argv, args.input);
    for (const auto& table : tables) argv.insert(argv.end(), {"-z", tap(fmt::format("endpoints,{}", table.tap))});
    // Every frame that passes in the packet-length tree: the frame count.
    argv.insert(argv.end(), {"-z", tap("plen,tree")});
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Addresses and ports as numbers, whatever the decoding arguments asked for.
    argv.push_back("-n");

    Subprocess child = TRY(probe::spawn_tshark(tshark, argv));
    if (child.stdout_fd() < 0) return Error("Failed to capture tshark stdout");
    // Shown only when tshark stops part way; always drained so a chatty tshark cannot
    // stall on a full pipe.
    auto drain = spawn_stderr_raw_drain(child);

    std::set<std::string> found;
    StatisticsReader stats(tables, filter, mac, found);
    std::string read_error;
    {
        probe::LineReader reader(child.stdout_fd());
        std::string_view line;
        while (read_error.empty() && reader.next(line)) read_error = stats.line(line);
        if (read_error.empty()) read_error = reader.error();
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
    uint32_t packets = stats.frames();
    // tshark's stderr says why it stopped, or why the rest is missing from kept rows.
    std::string err_text = drain ? probe::trimmed_lossy(drain->join()) : std::string();
    if (!tshark_output_kept(*status, packets)) {
        Error e(fmt::format("🛑 tshark exited with status: {}", probe::exit_code_text(*status)));
        if (!err_text.empty()) e.with_cause(err_text, 0);
        return e;
    }
    if (auto missing = stats.missing_table()) {
        return Error("Error reading tshark output").with_cause(fmt::format("tshark printed no {} statistics", *missing));
    }
    if (!status->success() && !err_text.empty())
        fmt::print(stderr, "[tshark stderr]: {}\n", utf8::visible_keeping_lines(err_text));
    probe::warn_if_ended_early(*status, packets, args.input);
    log_timing(mac ? "collect_mac_endpoints_only total" : "collect_endpoints_only total", collect_start);

    PrettyJson json;
    json.begin_object();
    json.key("endpoints");
    json.begin_array();
    size_t written = 0;
    for (const auto& e : found) {  // std::set orders by bytes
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
