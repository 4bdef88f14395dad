/*
 * Runs a program and splits its captured stdout into lines, with helpers that cut text at a
 * separator and read a column's leading number. run_tshark_lines puts the program first in argv,
 * hands it to run_captured, and gives nothing when it cannot run or exits nonzero; output_lines
 * repairs UTF-8 before splitting.
 */
#include "wireshark/tshark_lines.hpp"

#include "common/subprocess.hpp"
#include "common/utf8.hpp"

namespace trellisan {

std::optional<std::vector<std::string>> run_tshark_lines(const std::string& program,
                                                         const std::vector<std::string>& args) {
    SpawnOptions options;
    options.argv.reserve(args.size() + 1);
    options.argv.push_back(program);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto run = run_captured(std::move(options));
    if (!run || !run->status.success()) return std::nullopt;
    return output_lines(run->out);
}

std::vector<std::string> output_lines(std::string_view out) {
    std::string text = utf8::to_valid(out);
    std::vector<std::string> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // A "\r" is dropped only before a newline, so an unterminated final "a\r" keeps it.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        // Stopping once rest is empty makes "a\n" give ["a"], not a trailing empty line.
        rest.remove_prefix(nl + 1);
    }
    return lines;
}

std::vector<std::string_view> split_all(std::string_view s, char sep) {
    std::vector<std::string_view> pieces;
    while (true) {
        // "a,,b" gives "a", "", "b"; an empty text gives one empty piece.
        size_t at = s.find(sep);
        pieces.push_back(s.substr(0, at));
        if (at == std::string_view::npos) break;
        s.remove_prefix(at + 1);
    }
    return pieces;
}

std::optional<uint32_t> parse_first_u32(std::string_view column) {
    std::string_view text = utf8::trim(column.substr(0, column.find(',')));
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checking after each digit keeps value below 2^64, so "4294967296" fails cleanly.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace trellisan
