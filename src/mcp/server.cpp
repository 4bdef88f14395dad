/*
 * Runs an MCP server over stdin and stdout. It reads newline-delimited JSON-RPC 2.0 messages one
 * line at a time, checks them, and hands requests to a worker pool whose answers go back as whole
 * lines under one output mutex. The session must open with an initialize request followed by an
 * initialized notification. Any other opening, an unreadable line or the end of input ends the
 * process through _exit. handle_mcp_request answers the fixed protocol methods itself and passes
 * tools/call to the tool registry. Logging to stderr exists only when SPDLOG_LEVEL is set.
 */
#include "mcp/server.hpp"

#include "common/excerpt.hpp"
#include "common/utf8.hpp"
#include "mcp/record_codec.hpp"
#include "serve/auto_serve.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace trellisan::mcp {

using nlohmann::json;

namespace {

// Null unless SPDLOG_LEVEL is set: without it the server writes no log line at all.
std::shared_ptr<spdlog::logger> g_log;

template <typename... Args>
void log_at(spdlog::level::level_enum level, fmt::format_string<Args...> f, Args&&... args) {
    // The arguments are still evaluated at the call site when logging is off; only the formatting
    // and the write are skipped.
    if (g_log) g_log->log(level, f, std::forward<Args>(args)...);
}

// Case is ignored, so "DEBUG" and "debug" match; "error" maps to spdlog's err, and any other name,
// such as "warning", is refused.
std::optional<spdlog::level::level_enum> level_named(std::string_view s) {
    std::string l;
    for (char c : s) l.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (l == "trace") return spdlog::level::trace;
    if (l == "debug") return spdlog::level::debug;
    if (l == "info") return spdlog::level::info;
    if (l == "warn") return spdlog::level::warn;
    if (l == "error") return spdlog::level::err;
    if (l == "off") return spdlog::level::off;
    return std::nullopt;
}

// Trims only spaces and tabs, not other white space.
std::string trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

// Directives: "level" or "target=level", comma-separated. Targets other than ours change
// nothing, since the server is the only thing that logs here.
void install_log_output() {
    const char* raw = std::getenv("SPDLOG_LEVEL");
    // A variable that is unset or not valid UTF-8 leaves g_log null, so nothing is ever logged.
    if (!raw || !utf8::is_valid(raw)) return;
    const std::string value = raw;
    auto level = spdlog::level::err;
    bool any_valid = false;
    std::size_t pos = 0;
    // pos <= size lets a trailing empty piece be seen and skipped. After the last piece, pos
    // becomes size + 1 and the loop ends.
    while (pos <= value.size()) {
        const std::size_t comma = std::min(value.find(',', pos), value.size());
        const std::string piece = trim_blanks(std::string_view(value).substr(pos, comma - pos));
        pos = comma + 1;
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        const std::string target = eq == std::string::npos ? "" : trim_blanks(piece.substr(0, eq));
        const std::string level_text = eq == std::string::npos ? piece : trim_blanks(piece.substr(eq + 1));
        const auto parsed = level_named(level_text);
        // Example: "=info" is refused with the missing-target note and "verbose" as an invalid
        // level name. Each refusal goes straight to stderr, since no logger exists yet.
        if (!parsed || (eq != std::string::npos && target.empty())) {
            fmt::print(stderr, "ignoring `{}`: {}\n", utf8::visible(piece),
                       parsed ? "a directive needs a target before '='" : "invalid level name");
            continue;
        }
        // For our targets, a later directive overrides an earlier one:
        // "info,mcp=trace,other=debug" ends at trace, and the "other" directive is taken but
        // changes nothing.
        if (target.empty() || target == "trellisan" || target == "mcp") {
            level = *parsed;
            any_valid = true;
        }
    }
    // When only other targets were named, as in "other=debug", the level falls back to err, and
    // the logger is still created.
    if (!any_valid) level = spdlog::level::err;
    const char* no_color = std::getenv("NO_COLOR");
    // Colour is forced on unless NO_COLOR is set and non-empty, whatever stderr is connected to.
    const bool colour = !(no_color && *no_color);
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(colour ? spdlog::color_mode::always
                                                                               : spdlog::color_mode::never);
    g_log = std::make_shared<spdlog::logger>("trellisan::mcp", std::move(sink));
    g_log->set_level(level);
    // Flushing at trace level flushes after every line, so no log output is held back in the sink.
    g_log->flush_on(spdlog::level::trace);
}

// ---- output: one writer, whole lines ----

std::timed_mutex g_out_mutex;

// Repeats partial writes until all data is out. EINTR retries; any other error drops the rest.
void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the client is gone; the session ends when stdin does
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The newline is appended before locking, so each line goes out whole inside one locked section
// and answers from different workers never interleave.
void send_line(std::string line) {
    line.push_back('\n');
    std::lock_guard lock(g_out_mutex);
    write_all(STDOUT_FILENO, line);
}

// id_text is already compact JSON and goes in verbatim, as does result_text; only the error
// message is escaped through the codec. For example, id 7 with an error gives
// {"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"…"}}.
std::string answer_line(const std::string& id_text, const Answer& a) {
    std::string s = R"({"jsonrpc":"2.0","id":)" + id_text;
    if (a.error) {
        s += fmt::format(R"(,"error":{{"code":{},"message":)", a.error->code);
        codec::TextSink sink{&s};
        codec::put_string(sink, a.error->message);
        s += "}}";
    } else {
        s += R"(,"result":)" + a.result_text + "}";
    }
    return s;
}

// ---- input: lines of JSON-RPC messages ----

constexpr std::size_t kMaxLine = 256u << 20;  // a longer line is unreadable, not a reason to run out of memory
// Nesting deeper than this is refused, with "recursion limit exceeded", before json::parse ever
// sees the line.
constexpr int kMaxDepth = 128;

class LineReader {
public:
    enum class Status { Line, End, Unreadable };
    // Returns one of three results: Line, with the text minus its line feed and any carriage
    // return; End, once input is exhausted; or Unreadable, when more than kMaxLine bytes have
    // piled up without a line feed.
    Status next(std::string& line, std::string& why) {
        line.clear();
        for (;;) {
            // scanned_ records how far the buffer has been searched, so each byte is searched for
            // a line feed only once as chunks arrive.
            const auto nl = buf_.find('\n', scanned_);
            if (nl != std::string::npos) {
                line.assign(buf_, 0, nl);
                buf_.erase(0, nl + 1);
                scanned_ = 0;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return Status::Line;
            }
            scanned_ = buf_.size();
            if (buf_.size() > kMaxLine) {
                why = "line too long";
                return Status::Unreadable;
            }
            // Bytes left at end of input come back as a final line, and only an empty buffer
            // reports End.
            if (eof_) {
                if (buf_.empty()) return Status::End;
                line.swap(buf_);  // a last line without its line feed
                buf_.clear();
                scanned_ = 0;
                return Status::Line;
            }
            char chunk[65536];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            // A read error is handled like end of input.
            if (n <= 0) {
                eof_ = true;
                continue;
            }
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    std::string buf_;
    std::size_t scanned_ = 0;
    bool eof_ = false;
};

// A quick scan that counts brackets outside strings. A backslash skips the next character, so an
// escaped quote does not end the string. Example: 129 '[' in a row exceed the limit, while
// brackets inside strings never count and extra closers only lower the count.
bool too_deep(std::string_view s) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// params points into value, so it is usable only while value is.
struct Message {
    enum class Kind { Request, Notification, Response };
    // A message without an id stays a Notification.
    Kind kind = Kind::Notification;
    json value;
    std::string method;
    std::string id_text;
    const json* params = nullptr;
};

// A JSON-RPC 2.0 message, or the reason the line is not one.
std::optional<Message> read_message(const std::string& line, std::string& why) {
    if (too_deep(line)) {
        why = "recursion limit exceeded";
        return std::nullopt;
    }
    Message m;
    try {
        m.value = json::parse(line);
    } catch (const std::exception& e) {
        why = e.what();
        return std::nullopt;
    }
    // jsonrpc must be exactly the string "2.0"; when the member is missing it compares as null and
    // fails.
    if (!m.value.is_object() || m.value.value("jsonrpc", json()) != "2.0") {
        why = "not a JSON-RPC 2.0 message";
        return std::nullopt;
    }
    const auto id = m.value.find("id");
    const bool has_id = id != m.value.end();
    // Only string and integer ids are accepted. A null, boolean, floating point or structured id
    // makes the line invalid.
    if (has_id && !id->is_string() && !id->is_number_integer() && !id->is_number_unsigned()) {
        why = "invalid request id";
        return std::nullopt;
    }
    const auto method = m.value.find("method");
    if (method == m.value.end()) {
        // A message with an id, no method and a result or error member is a reply from the client;
        // it is read but never answered.
        if (has_id && (m.value.contains("result") || m.value.contains("error"))) {
            m.kind = Message::Kind::Response;
            return m;
        }
        why = "a message without a method";
        return std::nullopt;
    }
    if (!method->is_string()) {
        why = "the method is not a string";
        return std::nullopt;
    }
    m.method = method->get<std::string>();
    const auto params = m.value.find("params");
    if (params != m.value.end()) {
        // Null params count as absent; an array or any other non-object is refused.
        if (!params->is_object() && !params->is_null()) {
            why = "params is not an object";
            return std::nullopt;
        }
        if (params->is_object()) m.params = &*params;
    }
    if (has_id) {
        m.kind = Message::Kind::Request;
        // compact_text keeps the id in its JSON form, quotes included for a string id, so
        // answer_line can paste it back unchanged.
        m.id_text = compact_text(*id);
    }
    return m;
}

Answer error_answer(int code, std::string message) { return Answer{JsonRpcError{code, std::move(message)}, {}}; }

}  // namespace

// A known version is echoed back. Anything else, including an empty request, gets
// kLatestProtocolVersion.
std::string negotiate_protocol_version(std::string_view requested) {
    for (std::string_view known : {"2024-11-05", "2025-03-26", "2025-06-18"})
        if (requested == known) return std::string(requested);
    return std::string(kLatestProtocolVersion);
}

Answer handle_mcp_request(const ToolRegistry& registry, std::string_view method, const json* params) {
    try {
        // An initialize that arrives after the handshake is answered with the latest version
        // rather than a negotiated one; the handshake's own initialize is answered in
        // run_mcp_server.
        if (method == "initialize") return Answer{{}, initialize_result_text(kLatestProtocolVersion)};
        if (method == "ping") return Answer{{}, "{}"};
        if (method == "completion/complete") return Answer{{}, R"({"completion":{"values":[]}})"};
        if (method == "prompts/list") return Answer{{}, R"({"prompts":[]})"};
        if (method == "resources/list") return Answer{{}, R"({"resources":[]})"};
        if (method == "resources/templates/list") return Answer{{}, R"({"resourceTemplates":[]})"};
        if (method == "tools/list") return Answer{{}, registry.list_result_text()};
        // Any other method gets -32601, with a shortened copy of the method name as the message.
        if (method != "tools/call") return error_answer(-32601, excerpt(method));

        const json none = json::object();
        const json& p = params ? *params : none;
        const auto name_it = p.find("name");
        // A missing or non-string name becomes the empty string and goes to the registry lookup
        // like any other name.
        const std::string name = name_it != p.end() && name_it->is_string() ? name_it->get<std::string>() : "";
        // A null task asks for nothing, as if the member were absent.
        if (const auto task = p.find("task"); task != p.end() && !task->is_null()) {
            log_at(spdlog::level::info, "Enqueueing task for tool call: {}", excerpt(name));
            return error_answer(-32603, "Task processing not implemented");
        }
        const ToolRoute* route = registry.find(name);
        if (!route) return error_answer(-32602, "tool not found");
        const auto args = p.find("arguments");
        const json* arguments = nullptr;
        // Null arguments count as absent, and the route then receives a null pointer. A non-object
        // gets -32602 before the tool runs.
        if (args != p.end() && !args->is_null()) {
            if (!args->is_object())
                return error_answer(-32602, "failed to deserialize parameters: " +
                                                codec::invalid_type(*args, "a map"));
            arguments = &*args;
        }
        log_at(spdlog::level::debug, "tools/call {}", name);
        CallOutcome outcome = route->call(arguments);
        if (outcome.error) return Answer{std::move(outcome.error), {}};
        return Answer{{}, std::move(outcome.result_text)};
    } catch (const std::exception& e) {
        // Any exception from a route or from building a fixed answer becomes an internal error
        // (-32603) carrying its message.
        return error_answer(-32603, e.what());
    }
}

Status run_mcp_server() {
    // A closed pipe is an ordinary write error, never the end of the process.
    ::signal(SIGPIPE, SIG_IGN);
    install_log_output();

    auto built = build_tool_router();
    // If the registry cannot be built, the server stops before reading any input.
    if (!built) return std::move(built).error();
    const std::shared_ptr<const ToolRegistry> registry = std::move(built).value();

    std::unique_ptr<boost::asio::thread_pool> workers;
    try {
        // Tool calls block their worker for the whole call, so keep a few spare for pings.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // Example: 2 cores give 4 workers and 16 cores give 16; a hardware_concurrency of 0 counts
        // as 1.
        workers = std::make_unique<boost::asio::thread_pool>(std::max(4u, cores));
    } catch (const std::exception& e) {
        return Error("Failed building the Runtime").with_cause(e.what());
    }

    LineReader reader;
    std::string line;
    std::string why;
    // Never returns. _exit skips destructors and the pool's join, so calls still in flight are
    // abandoned. The auto-serve session is ended only on the path after a completed handshake.
    auto finish = [&](bool shutdown_step) {
        if (shutdown_step) end_auto_serve_session();
        if (g_log) g_log->flush();
        // Answers still in progress are abandoned; holding the writer keeps every line whole.
        // A writer stuck on a client that no longer reads must not keep us alive.
        (void)g_out_mutex.try_lock_for(std::chrono::seconds(2));
        ::_exit(0);
    };
    // An unreadable line or an invalid message logs the reason and ends the session like end of
    // input; no error reply is sent for that line.
    auto next_message = [&]() -> std::optional<Message> {
        for (;;) {
            const auto status = reader.next(line, why);
            if (status == LineReader::Status::End) return std::nullopt;
            if (status == LineReader::Status::Line) {
                if (auto m = read_message(line, why)) return m;
            }
            log_at(spdlog::level::err, "Error reading from stream: {}", why);
            return std::nullopt;
        }
    };

    // Handshake: initialize, then the initialized notification; anything else ends it.
    auto first = next_message();
    // finish does not return, so the code below runs only for a valid initialize request.
    if (!first || first->kind != Message::Kind::Request || first->method != "initialize") finish(false);
    {
        std::string requested;
        if (first->params) {
            const auto v = first->params->find("protocolVersion");
            if (v != first->params->end() && v->is_string()) requested = v->get<std::string>();
        }
        log_at(spdlog::level::info, "initialize (id {})", first->id_text);
        // This answer is written on the reading thread, before any request has been posted to a
        // worker.
        send_line(answer_line(first->id_text, Answer{{}, initialize_result_text(negotiate_protocol_version(requested))}));
    }
    auto second = next_message();
    // Any second message other than the initialized notification, a request included, also ends
    // the process.
    if (!second || second->kind != Message::Kind::Notification || second->method != "notifications/initialized")
        finish(false);

    for (;;) {
        auto m = next_message();
        if (!m) break;
        if (m->kind != Message::Kind::Request) continue;  // notifications and client answers change nothing
        log_at(spdlog::level::debug, "request {} (id {})", excerpt(m->method), excerpt(m->id_text));
        // Each request runs on a worker, so answers may come back in any order and the client
        // matches them by id. The captured shared_ptr keeps the registry alive inside every task.
        boost::asio::post(*workers, [registry, m = std::make_shared<Message>(std::move(*m))] {
            try {
                Answer a = handle_mcp_request(*registry, m->method, m->params);
                if (a.error)
                    log_at(spdlog::level::debug, "request {} (id {}) failed with {}", excerpt(m->method), excerpt(m->id_text),
                           a.error->code);
                // A failed call is still answered, with the error member set.
                send_line(answer_line(m->id_text, a));
            } catch (const std::exception& e) {
                // Out of memory while answering: say so rather than end the process.
                send_line(answer_line(m->id_text, error_answer(-32603, e.what())));
            }
        });
    }
    log_at(spdlog::level::info, "session ended");
    finish(true);
    return {};
}

}  // namespace trellisan::mcp
