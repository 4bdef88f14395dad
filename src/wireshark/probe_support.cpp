/*
 * Shared pieces for the probe commands: starting tshark with piped output, checking input and
 * output paths, writing results with chosen error text, and reading a child's output line by line.
 * LineReader keeps one heap buffer that fill compacts and doubles as needed; next returns views
 * into it, so a line stays valid only until the next call.
 */
#include "wireshark/probe_support.hpp"

#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "wireshark/tools.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace trellisan::probe {

Result<Subprocess> spawn_tshark(const std::string& tshark, const std::vector<std::string>& args) {
    SpawnOptions o;
    o.argv.reserve(args.size() + 1);
    o.argv.push_back(tshark);
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.in = Stdio::Inherit;
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto child = Subprocess::spawn(o);
    if (!child) return Error(fmt::format("Failed to spawn tshark at '{}'", tshark)).with_cause(spawn_os_error(child.error()));
    return child;
}

Result<ProbeFiles> require_probe_files(const std::optional<std::string>& input,
                                       const std::optional<std::string>& output, bool quoted_parent) {
    // Order of checks: input missing, output missing, input not stat-able, then the output's
    // parent directories are created.
    if (!input) return Error("Input file is required. Specify with --input or in config file.");
    if (!output) return Error("Output file is required. Specify with --output or in config file.");
    struct stat st {};
    if (::stat(input->c_str(), &st) != 0) return Error(fmt::format("🛑 Input file does not exist: {}", *input));
    TRY(create_output_parent(*output, quoted_parent));
    return ProbeFiles{*input, *output};
}

std::string exit_code_text(const ExitStatus& status) {
    // E.g. a signal death gives "None" and exit code 7 gives "Some(7)".
    if (status.signal != 0) return "None";
    return fmt::format("Some({})", status.code);
}

namespace {
// A path in double quotes as debug output shows it: quotes, backslashes and control
// characters escaped, bytes that are not UTF-8 written as \xNN.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        char32_t cp = utf8::decode(s, i);
        std::string_view bytes = s.substr(start, i - start);
        // A U+FFFD decoded from bytes other than its own three-byte encoding marks invalid input,
        // so those bytes are written as hex; e.g. a lone 0xFF byte becomes \xFF.
        if (cp == 0xFFFD && bytes != "\xEF\xBF\xBD") {
            for (unsigned char b : bytes) out += fmt::format("\\x{:02X}", b);
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (cp < 0x20 || cp == 0x7F) out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
                else out.append(bytes);
        }
    }
    out.push_back('"');
    return out;
}
}  // namespace

Status create_output_parent(const std::string& output, bool quoted) {
    fs::path parent = fs::path(output).parent_path();
    // A bare file name has no parent, so nothing is created.
    if (parent.empty()) return {};
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
        std::string dir = parent.string();
        return Error(fmt::format("Failed to create output directory: {}", quoted ? debug_quoted(dir) : dir))
            .with_cause(file_io::os_error_cause(ec.value()));
    }
    return {};
}

// The headline replaces write_through's own message; only its causes are kept.
Status write_output(const std::string& path, std::string_view text, std::string headline) {
    auto written = file_io::write_through(path, text);
    if (written) return {};
    Error e(std::move(headline));
    for (const auto& c : written.error().causes()) e.with_cause(c);
    return e;
}

// Reports the first cause alone, or the message when there is no cause.
Status write_output_os_error(const std::string& path, std::string_view text) {
    auto written = file_io::write_through(path, text);
    if (written) return {};
    const auto& causes = written.error().causes();
    return Error(causes.empty() ? written.error().message() : causes.front());
}

void warn_if_ended_early(const ExitStatus& status, uint64_t packets, std::string_view input) {
    if (!status.success())
        fmt::print(stderr, "⚠️  {}\n",
                   utf8::visible(tshark_ended_early_warning(status.to_string(), packets, input)));
}

std::string trimmed_lossy(std::string_view raw) { return std::string(utf8::trim(utf8::to_valid(raw))); }

LineReader::LineReader(int fd) : fd_(fd), buf_(new char[kReadBuffer]) {}

// Moves unread bytes to the front, doubles the buffer when full, then reads once; returns false at
// end of stream or on a read error, kept in error_, and eof_ stops later reads.
bool LineReader::fill() {
    if (eof_) return false;
    if (pos_ > 0) {
        std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    // Only when unread bytes fill the whole buffer, that is a line longer than the buffer, so a
    // line of any length fits.
    if (end_ == cap_) {
        std::unique_ptr<char[]> grown(new char[cap_ * 2]);
        std::memcpy(grown.get(), buf_.get(), end_);
        buf_ = std::move(grown);
        cap_ *= 2;
    }
    while (true) {
        ssize_t r = ::read(fd_, buf_.get() + end_, cap_ - end_);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            int err = errno;
            error_ = file_io::os_error_cause(err);
            eof_ = true;
            return false;
        }
        if (r == 0) {
            eof_ = true;
            return false;
        }
        end_ += static_cast<size_t>(r);
        return true;
    }
}

bool LineReader::next(std::string_view& line) {
    if (!error_.empty()) return false;
    // scanned marks how far the buffer was already searched for '\n'; after a fill only the new
    // bytes are searched, from pos_ + before since fill moved the data to the front.
    size_t scanned = pos_;
    while (true) {
        const void* nl = scanned < end_ ? std::memchr(buf_.get() + scanned, '\n', end_ - scanned) : nullptr;
        std::string_view found;
        if (nl) {
            size_t at = static_cast<size_t>(static_cast<const char*>(nl) - buf_.get());
            found = std::string_view(buf_.get() + pos_, at - pos_);
            pos_ = at + 1;
        } else {
            size_t before = end_ - pos_;
            if (fill()) {
                scanned = pos_ + before;
                continue;
            }
            // At end of stream a non-empty tail is the last line; an empty tail or a read error
            // ends the stream.
            if (!error_.empty() || pos_ == end_) return false;
            found = std::string_view(buf_.get() + pos_, end_ - pos_);  // last line without "\n"
            pos_ = end_;
        }
        // Only a "\r" before a "\n" belongs to the line ending.
        if (nl && !found.empty() && found.back() == '\r') found.remove_suffix(1);
        // Sets error_, so this and every later call return false.
        if (!utf8::is_valid(found)) {
            error_ = "stream did not contain valid UTF-8";
            return false;
        }
        line = found;
        return true;
    }
}

}  // namespace trellisan::probe
