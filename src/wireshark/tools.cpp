#include "wireshark/tools.hpp"

#include "common/file_io.hpp"
#include "common/held_captures.hpp"
#include "common/path_guard.hpp"
#include "common/shell_words.hpp"
#include "common/utf8.hpp"
#include "wireshark/tshark_arg_gate.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace trellisan {

namespace {

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !utf8::is_valid(v)) return std::nullopt;
    return std::string(v);
}

// capinfos and mergecap: their own variable, else beside a tshark named by path, else PATH.
std::string locate_companion(const char* variable, const std::string& tool) {
    if (auto own = env_text(variable); own && !own->empty()) return *own;
    auto tshark = env_text("TRELLISAN_TSHARK_PATH");
    if (tshark && !tshark->empty()) {
        fs::path p(*tshark);
        std::string stem = p.stem().string();
        if (p.has_filename() && utf8::is_valid(stem) && utf8::iequals_ascii(stem, "tshark")) {
            std::string name = tool;
            // ".exe", "." for a name ending in a dot (an empty extension), or nothing.
            std::string ext = p.extension().string();
            if (!ext.empty() && utf8::is_valid(ext)) name += ext;
            return utf8::to_valid((p.parent_path() / name).string());
        }
    }
    return tool;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t i = 0;
    while (true) {
        size_t hit = text.find(from, i);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(i, hit - i));
        out.append(to);
        i = hit + from.size();
    }
    out.append(text.substr(i));
    return out;
}

std::mutex g_env_files_mutex;
std::set<std::string> g_env_files_reported;

}  // namespace

std::string tshark_program() { return env_text("TRELLISAN_TSHARK_PATH").value_or("tshark"); }
std::string locate_capinfos() { return locate_companion("TRELLISAN_CAPINFOS_PATH", "capinfos"); }
std::string locate_mergecap() { return locate_companion("TRELLISAN_MERGECAP_PATH", "mergecap"); }

std::vector<std::string> build_tshark_args(const std::optional<std::string>& tshark_args,
                                           const std::vector<std::string>& tshark_arg) {
    std::vector<std::string> out;
    if (tshark_args) {
        if (auto words = shell_words::split(*tshark_args)) {
            out = std::move(*words);
        } else {
            // The text itself is not shown: it may hold key-file paths or secrets.
            fmt::print(stderr, "⚠️  Ignoring tshark-args from --tshark-args: unbalanced quotes\n");
        }
    }
    out.insert(out.end(), tshark_arg.begin(), tshark_arg.end());
    return out;
}

std::string quoted_table_field(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') out += fmt::format("\\x{:02x}", byte);
        else out += c;
    }
    return out + "\"";
}

std::string uat_table_row(std::string_view table, const std::vector<std::string>& fields) {
    std::string out = fmt::format("uat:{}:", table);
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += quoted_table_field(fields[i]);
    }
    return out;
}

std::vector<std::string> rebase_tshark_words(std::vector<std::string> words, std::string_view base) {
    auto names = tshark_named_paths(words);
    // From the last name to the first, so that the places of those before stay as found.
    for (auto n = names.rbegin(); n != names.rend(); ++n) {
        if (n->name.starts_with('/')) continue;
        // A file in the working folder leaves its names relative, but one written with
        // backslashes on another system still takes slashes.
        if (base.empty() &&
            !(n->either_slash && words[n->word].find('\\', n->offset) < n->offset + n->length))
            continue;
        std::string joined = utf8::to_valid(file_io::join_path(base, n->name));
        if (n->either_slash) std::replace(joined.begin(), joined.end(), '\\', '/');
        words[n->word].replace(n->offset, n->length, n->table_field ? quoted_table_field(joined) : joined);
    }
    return words;
}

TsharkEnvFile parse_tshark_env(std::string_view text, const std::string& dir, const std::string& source,
                               std::vector<std::string>& notices) {
    TsharkEnvFile out;
    const size_t before = notices.size();
    std::vector<std::string> refusals;
    auto refuse = [&](std::string_view item, std::string_view why, std::string_view remedy) {
        refusals.push_back(fmt::format("⚠️  Ignoring {} from {}: {}; nothing of {} is passed to tshark ({})", item,
                                       source, why, source, remedy));
    };
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = utf8::trim(line);
        if (line.empty() || line.front() == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string name(utf8::trim(line.substr(0, eq)));
        std::string value(utf8::trim(line.substr(eq + 1)));
        // tshark and its environment would see only the text before the NUL.
        if (path_guard::holds_nul(line)) {
            refuse(path_guard::shown(name), path_guard::kNulReason, "write it without that byte to use it");
            continue;
        }
        if (name == "TSHARK_ARGS") {
            // The lines' words follow each other in tshark's argument list, so they are read as one.
            // The folder goes into each word after splitting: a space or quote in its name stays
            // within the word.
            if (auto words = shell_words::split(value)) {
                for (auto& w : *words) out.args.push_back(replace_all(w, "{DIR}", dir));
            } else {
                refuse("tshark-args", "unbalanced quotes", "give it with --tshark-args on the command line to use it");
            }
            continue;
        }
        value = replace_all(value, "{DIR}", dir);
        if (auto refused = refused_tshark_env(name, value)) {
            // A capture folder must not load code into tshark or point it at other files.
            refuse(refused->item, refused->why, "set it in your own environment to use it");
        } else {
            out.env.emplace_back(std::move(name), std::move(value));
        }
    }
    out.args = rebase_tshark_words(std::move(out.args), dir);
    std::vector<std::string> all;
    for (const auto& r : gate_tshark_args(out.args)) all.push_back(tshark_arg_notice(r, source));
    all.insert(all.end(), refusals.begin(), refusals.end());
    for (auto& r : all)
        if (std::find(notices.begin() + before, notices.end(), r) == notices.end()) notices.push_back(std::move(r));
    // The file is taken whole or not at all.
    if (notices.size() != before) return {};
    return out;
}

Result<TsharkEnvFile> load_tshark_env(const std::string& capture) {
    fs::path path(capture);
    if (!path.has_relative_path()) return TsharkEnvFile{};  // a root has no parent
    fs::path parent = path.parent_path();
    std::string env_path = (parent / "tshark.env").string();
    struct stat st {};
    if (::stat(env_path.c_str(), &st) != 0) return TsharkEnvFile{};
    // A FIFO, a device or a huge file here is planted, not written by hand: refuse it
    // loudly. A plain file that cannot be read counts as absent.
    bool plain = S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= file_io::kConfigSideFileLimit;
    auto text = file_io::read_side_file(env_path, file_io::kConfigSideFileLimit);
    if (!text && !plain) return std::move(text).error();
    if (!text || !utf8::is_valid(*text)) return TsharkEnvFile{};
    std::vector<std::string> notices;
    TsharkEnvFile out = parse_tshark_env(*text, utf8::to_valid(parent.string()), env_path, notices);
    bool contributes = !out.args.empty() || !out.env.empty();
    if (contributes || !notices.empty()) {
        std::lock_guard<std::mutex> lock(g_env_files_mutex);
        if (g_env_files_reported.insert(env_path).second) {
            if (contributes) fmt::print(stderr, "⚙️ Using tshark.env from {}\n", utf8::visible(env_path));
            for (const auto& n : notices) fmt::print(stderr, "{}\n", utf8::visible(n));
        }
    }
    return out;
}

Result<TsharkInput> prepare_tshark_input(std::string path, std::string tshark,
                                         std::vector<std::string> configured_args) {
    TsharkInput in;
    char resolved[PATH_MAX];
    in.path = ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::move(path);
    TsharkEnvFile env = TRY(load_tshark_env(in.path));
    in.args = std::move(env.args);
    in.args.insert(in.args.end(), std::make_move_iterator(configured_args.begin()),
                   std::make_move_iterator(configured_args.end()));
    in.env = std::move(env.env);
    in.tshark = std::move(tshark);
    return in;
}

std::string tshark_ended_early_warning(std::string_view exit, uint64_t packets, std::string_view input) {
    return fmt::format("tshark exited with {} after {} {} of {}; the output holds only those packets", exit, packets,
                       packets == 1 ? "packet" : "packets", input);
}

void apply_tshark_env(SpawnOptions& options, const std::vector<std::pair<std::string, std::string>>& env) {
    for (size_t i = 0; i < env.size(); ++i) {
        bool overridden = false;
        for (size_t j = i + 1; j < env.size() && !overridden; ++j) overridden = env[j].first == env[i].first;
        if (!overridden) options.env_set.push_back(env[i]);
    }
}

StderrDrain& StderrDrain::operator=(StderrDrain&& o) noexcept {
    if (this != &o) {
        if (thread_.joinable()) thread_.detach();
        thread_ = std::move(o.thread_);
        text_ = std::move(o.text_);
    }
    return *this;
}

StderrDrain::~StderrDrain() {
    if (thread_.joinable()) thread_.detach();
}

std::string StderrDrain::join() {
    if (thread_.joinable()) thread_.join();
    // A tool tells of a held capture by the name it was given; the user knows it by its path.
    return text_ ? name_held_captures(std::move(*text_)) : std::string();
}

namespace {
Status start_drain(Subprocess& child, bool by_lines, std::thread& thread, std::shared_ptr<std::string>& text_out) {
    int fd = child.take_stderr_fd();
    if (fd < 0) return Error("Failed to capture child stderr");
    auto text = std::make_shared<std::string>();
    text_out = text;
    thread = std::thread([fd, text, by_lines] {
        std::string pending;
        bool collecting = true;
        // Only a "\r" before a "\n" belongs to the line ending; a last line without "\n" keeps it.
        auto take_line = [&](std::string_view line, bool ended) {
            if (!collecting) return;
            if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!utf8::is_valid(line)) {
                collecting = false;
                return;
            }
            text->append(line);
            text->push_back('\n');
        };
        char buf[65536];
        while (true) {
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            if (!by_lines) {
                text->append(buf, static_cast<size_t>(r));
                continue;
            }
            if (!collecting) continue;  // keep the pipe empty so the child never blocks
            pending.append(buf, static_cast<size_t>(r));
            size_t start = 0;
            while (true) {
                size_t nl = pending.find('\n', start);
                if (nl == std::string::npos) break;
                take_line(std::string_view(pending).substr(start, nl - start), true);
                start = nl + 1;
            }
            pending.erase(0, start);
        }
        if (!pending.empty()) take_line(pending, false);
        ::close(fd);
    });
    return {};
}
}  // namespace

Result<StderrDrain> spawn_stderr_drain_thread(Subprocess& child) {
    StderrDrain drain;
    TRY(start_drain(child, true, drain.thread_, drain.text_));
    return drain;
}

Result<StderrDrain> spawn_stderr_raw_drain(Subprocess& child) {
    StderrDrain drain;
    TRY(start_drain(child, false, drain.thread_, drain.text_));
    return drain;
}

Error capinfos_spawn_error(const std::string& os_error) {
    return Error(fmt::format("failed to spawn capinfos: {}", os_error));
}

std::string spawn_os_error(const Error& spawn_error) {
    return spawn_error.causes().empty() ? spawn_error.message() : spawn_error.causes().front();
}

}  // namespace trellisan
