/*
 * Builds the set of filter names that tshark reports with "-G fields" and works out which of two
 * hyphen or underscore spellings the registry uses for a protocol part.
 * filter_registry_tshark_args picks out the configured arguments that are passed on to the
 * registry run. load_field_registry spawns tshark and splits its piped stdout into lines as the
 * chunks arrive. From each "P" or "F" line it keeps the third column, then waits for tshark to
 * exit and checks how many names it got. RegistrySpelling reduces the name set to a count per
 * protocol part, and installed_registry_spelling caches one of these per tshark program behind a
 * mutex.
 */
#include "wireshark/field_registry.hpp"

#include "common/subprocess.hpp"
#include "common/utf8.hpp"
#include "wireshark/tools.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace trellisan {

// A flag that takes a separate value is copied together with that value, and the value is skipped.
// Such a flag standing last with no value is dropped. The "=" forms of the protocol switches carry
// their own value and are copied alone. Every other argument is dropped, so "-o a:b -r x.pcap"
// yields only "-o", "a:b".
std::vector<std::string> filter_registry_tshark_args(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o" || a == "-X" || a == "-C" || a == "--enable-protocol" || a == "--disable-protocol") {
            if (i + 1 < args.size()) {
                out.push_back(a);
                out.push_back(args[i + 1]);
                ++i;
            }
        } else if (a.rfind("--enable-protocol=", 0) == 0 || a.rfind("--disable-protocol=", 0) == 0) {
            out.push_back(a);
        }
    }
    return out;
}

namespace {
// One report line: "P" or "F" in the first column, the filter name in the third.
void take_registry_line(std::string_view line, std::unordered_set<std::string>& names) {
    // The CR is stripped so CRLF output gives the same names. Requiring the first tab at index 1
    // also rejects an empty line before line[0] is read.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t t1 = line.find('\t');
    if (t1 != 1 || (line[0] != 'P' && line[0] != 'F')) return;
    size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) return;
    size_t t3 = line.find('\t', t2 + 1);
    // The third column runs to the next tab or to the end of the line, so
    // "F\tSource\tip.src\tFT_IPv4" gives "ip.src".
    std::string_view third = line.substr(t2 + 1, t3 == std::string_view::npos ? std::string_view::npos : t3 - t2 - 1);
    // Invalid UTF-8 is repaired before trimming. A name that trims to empty is not added, and
    // duplicates collapse in the set.
    std::string name = utf8::is_valid(third) ? std::string(third) : utf8::to_valid(third);
    std::string_view trimmed = utf8::trim(name);
    if (!trimmed.empty()) names.emplace(trimmed);
}
}  // namespace

Result<FieldRegistry> load_field_registry(const std::vector<std::string>& registry_args) {
    std::string tshark = tshark_program();
    SpawnOptions o;
    o.argv.push_back(tshark);
    // tshark takes "-G" only as its first option and refuses the run otherwise.
    o.argv.push_back("-G");
    o.argv.push_back("fields");
    // The registry args come after "-G fields" so that "-G" stays the first option.
    o.argv.insert(o.argv.end(), registry_args.begin(), registry_args.end());
    o.in = Stdio::Null;
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto spawned = Subprocess::spawn(o);
    if (!spawned) return Error(fmt::format("failed to run '{} -G fields': {}", tshark, spawn_os_error(spawned.error())));
    Subprocess child = std::move(spawned).value();
    // Stderr is collected by FdDrain while stdout is read here. Its text is joined only after
    // wait().
    FdDrain err(child.take_stderr_fd());

    FieldRegistry reg;
    reg.tshark = tshark;
    reg.names.reserve(1 << 18);
    std::string pending;
    std::vector<char> buf(size_t{1} << 20);
    while (true) {
        // A read interrupted by a signal is retried. End of file or any other read error ends the
        // loop, and the exit status then decides success.
        ssize_t r = ::read(child.stdout_fd(), buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        pending.append(buf.data(), static_cast<size_t>(r));
        size_t start = 0;
        while (true) {
            size_t nl = pending.find('\n', start);
            if (nl == std::string::npos) break;
            take_registry_line(std::string_view(pending).substr(start, nl - start), reg.names);
            start = nl + 1;
        }
        // Only the unfinished last line stays in pending, so a line split across two 1 MiB reads
        // is still parsed whole.
        pending.erase(0, start);
    }
    // A final line without a trailing newline is still parsed.
    if (!pending.empty()) take_registry_line(pending, reg.names);
    child.close_stdout();
    auto status = child.wait();
    std::string err_text = err.join();
    // A failed wait or an unsuccessful exit returns tshark's stderr, made valid UTF-8 and trimmed,
    // as the error text.
    if (!status || !status->success()) {
        return Error::ending_in_lines(fmt::format("'{} -G fields' failed: ", tshark),
                                      utf8::trim(utf8::to_valid(err_text)));
    }
    // These two names are added whatever tshark reported, and they count toward the minimum below.
    reg.names.emplace("addr.src");
    reg.names.emplace("addr.dst");
    if (reg.names.size() < kFieldRegistryMinimum) {
        return Error(fmt::format(
            "'{} -G fields' produced only {} names (expected at least {}); refusing to trust this registry", tshark,
            reg.names.size(), kFieldRegistryMinimum));
    }
    return reg;
}

namespace {
// "-" and "_" swapped in `part`.
std::string swapped(std::string part) {
    for (char& c : part) {
        if (c == '-') c = '_';
        else if (c == '_') c = '-';
    }
    return part;
}
}  // namespace

// Names are counted by the text before their first dot. Names with no dot, or with a dot at index
// 0, are not counted, so a bare protocol name adds nothing.
RegistrySpelling::RegistrySpelling(const FieldRegistry& registry) {
    for (const auto& name : registry.names) {
        size_t dot = name.find('.');
        if (dot != std::string::npos && dot > 0) ++fields_per_protocol_[name.substr(0, dot)];
    }
}

size_t RegistrySpelling::fields_under(const std::string& part) const {
    auto it = fields_per_protocol_.find(part);
    return it == fields_per_protocol_.end() ? 0 : it->second;
}

std::string RegistrySpelling::protocol(std::string_view prefix) const {
    bool dotted = !prefix.empty() && prefix.back() == '.';
    std::string own(dotted ? prefix.substr(0, prefix.size() - 1) : prefix);
    std::string other = swapped(own);
    // With 300 names under "nas_5gs" and 5 under "nas-5gs", protocol("nas-5gs.") gives "nas_5gs.".
    // On equal counts, including both zero, the caller's own spelling is kept.
    std::string chosen = fields_under(other) > fields_under(own) ? other : own;
    return dotted ? chosen + "." : chosen;
}

std::string RegistrySpelling::field(std::string_view name) const {
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) return std::string(name);
    // Only the part before the first dot is respelled, so "nas-5gs.mm.type" keeps ".mm.type"
    // unchanged. A name with no dot is returned as it is.
    return protocol(name.substr(0, dot)) + std::string(name.substr(dot));
}

std::optional<RegistrySpelling> installed_registry_spelling() {
    static std::mutex mutex;
    static std::map<std::string, std::optional<RegistrySpelling>> known;
    std::lock_guard lock(mutex);
    const std::string tshark = tshark_program();
    // The cache is keyed by the current tshark_program() value, so a different program gets its
    // own entry. The mutex is held across the slow load, so concurrent callers wait for it.
    if (auto it = known.find(tshark); it != known.end()) return it->second;
    // With no registry args, this is the report of tshark with no extra preferences or protocol
    // switches.
    auto registry = load_field_registry({});
    // A registry that cannot be read now is tried again on the next call.
    if (!registry) return std::nullopt;
    return known.emplace(tshark, RegistrySpelling(*registry)).first->second;
}

}  // namespace trellisan
