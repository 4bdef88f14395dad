/*
 * Runs the serve command: it lists or stops running servers, or checks the root, decides the root
 * page, binds a socket and serves until the I/O loop runs out of work. Start-up keeps a fixed
 * order: worker threads before binding, the registry entry before the start lines, the HTTP server
 * and watchdog before the browser opens. Binding tries each resolved endpoint in turn; on a port
 * in use it test-binds nearby and common ports to suggest one. Runtime owns the threads and the
 * work guard that keeps them waiting until serving begins.
 */
#include "serve/serve_command.hpp"

#include "cli/console.hpp"
#include "common/file_io.hpp"
#include "common/path_guard.hpp"
#include "common/utf8.hpp"
#include "flow/lazy_manifest.hpp"
#include "serve/blocking_pool.hpp"
#include "serve/http_server.hpp"
#include "serve/live_reload.hpp"
#include "serve/registry.hpp"
#include "serve/server_probe.hpp"
#include "serve/root_page.hpp"
#include "serve/static_service.hpp"
#include "serve/visited_folders.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fmt/format.h>
#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>
#include <thread>

namespace trellisan {

namespace serve {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

void print_line(std::string_view line) {
    fmt::print("{}\n", line);
    // Each line is flushed so a process reading stdout through a pipe sees the start lines as soon
    // as they are written.
    std::fflush(stdout);
}

std::string canonical_or_empty(const std::string& path) {
    // realpath with a null buffer allocates its result, which free releases; an unresolvable path
    // yields an empty string.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

bool lies_below(const std::string& canonical, const std::string& root) {
    if (canonical.empty() || root.empty()) return false;
    // Everything lies below "/"; otherwise a "/" must follow the root, so "/srv/ab" against root
    // "/srv/a" fails at the 'b'.
    if (canonical == root || root == "/") return true;
    return canonical.size() > root.size() && canonical.compare(0, root.size(), root) == 0 && canonical[root.size()] == '/';
}

// A host as a URL carries it: a bare IPv6 literal needs its brackets.
std::string url_host(const std::string& host) {
    bool bare_v6 = host.find(':') != std::string::npos && host.front() != '[';
    return bare_v6 ? fmt::format("[{}]", host) : host;
}

struct BindFailure {
    boost::system::error_code code;  // the last system error
    std::string message;             // for failures that are not a system error
};

// The addresses for "{bind}:{port}": a literal as it stands, anything else looked up.
Result<std::vector<tcp::endpoint>> resolve_bind(asio::io_context& io, const std::string& bind, uint16_t port) {
    std::string host = bind;
    // make_address and the resolver take the bare literal, so "[::1]" is parsed as "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(address, port)};
    tcp::resolver resolver(io);
    // numeric_service keeps the port from being looked up as a service name.
    auto results = resolver.resolve(host, std::to_string(port), asio::ip::resolver_base::numeric_service, ec);
    if (ec) return Error(fmt::format("failed to look up address information: {}", ec.message()));
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    if (endpoints.empty()) return Error("could not resolve to any address");
    return endpoints;
}

// The first address that takes a listening socket; `last` holds the error of the last try.
std::optional<tcp::acceptor> listen_on(asio::io_context& io, const std::vector<tcp::endpoint>& endpoints,
                                       boost::system::error_code& last) {
    for (const auto& endpoint : endpoints) {
        // Each endpoint gets a fresh acceptor, so a failed open or bind carries nothing into the
        // next try.
        tcp::acceptor acceptor(io);
        boost::system::error_code ec;
        acceptor.open(endpoint.protocol(), ec);
        // reuse_address lets a restarted server bind a port whose old connections still linger in
        // TIME_WAIT.
        if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) return acceptor;
        // Only the last endpoint's error is kept; bind_server uses it to tell a busy port from
        // other failures.
        last = ec;
    }
    return std::nullopt;
}

Result<tcp::acceptor> bind_server(asio::io_context& io, const ServeArgs& args) {
    auto endpoints = TRY(resolve_bind(io, args.bind, args.port));
    boost::system::error_code last;
    if (auto acceptor = listen_on(io, endpoints, last)) return std::move(*acceptor);
    // On a busy port, a port that binds right now is suggested, or else the --port 0 hint.
    if (last == asio::error::address_in_use) {
        auto free = suggest_free_port(args.bind, args.port);
        std::string hint = free ? fmt::format("\n   👉 Try a different port: --port {}\n      Or let the OS pick one for you: --port 0", *free)
                                : port_zero_hint();
        // The hint's lines are the program's own; the bind address before them resolved, so it is a plain name.
        return Error::ending_in_lines(
            fmt::format("🛑 Port {} on {} is already in use — another process is listening there.", args.port,
                        args.bind),
            hint);
    }
    return Error(file_io::os_error_cause(last.value()));
}

void run_io(asio::io_context& io) {
    while (true) {
        try {
            // run returns once no work is left; a handler's exception leaves run, and calling it
            // again resumes the loop.
            io.run();
            return;
        } catch (...) {
            // A handler that threw loses its request, not the server.
        }
    }
}

// The I/O threads of one server. Until run_until_done() they are held by a work guard;
// a start that fails before then stops them unserved.
class Runtime {
public:
    // The work guard keeps run from returning while nothing is queued yet, so early workers wait
    // for the server instead of exiting.
    explicit Runtime(asio::io_context& io) : io_(io), guard_(asio::make_work_guard(io)) {}
    ~Runtime() {
        // A guard that still owns work means run_until_done never ran; stopping the io_context
        // makes the workers return so they can be joined.
        if (guard_.owns_work()) {
            guard_.reset();
            io_.stop();
        }
        for (auto& t : workers_) t.join();
    }

    Status start_workers(unsigned count) {
        try {
            // std::thread throws std::system_error when no thread can be made; threads already
            // started stay in workers_ and the destructor joins them.
            for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { run_io(io_); });
        } catch (const std::system_error& e) {
            return Error("Failed building the Runtime").with_cause(e.what());
        }
        return {};
    }

    // Serves on this thread too until the server has no work left, then joins the others.
    void run_until_done() {
        // Without the guard, run returns as soon as the server itself holds no more work.
        guard_.reset();
        run_io(io_);
        for (auto& t : workers_) t.join();
        workers_.clear();
    }

private:
    asio::io_context& io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> workers_;
};

HostPolicy host_policy_for(const tcp::endpoint& bound) {
    HostPolicy policy;
    policy.port = bound.port();
    auto address = bound.address();
    if (address.is_unspecified()) {
        policy.wildcard = true;
    } else if (!(address.is_v4() && address.to_v4() == asio::ip::address_v4::loopback()) &&
               !(address.is_v6() && address.to_v6() == asio::ip::address_v6::loopback())) {
        policy.bound_literal = address.to_string();
    }
    return policy;
}

void list_servers() {
    print_line("🌐 Trellisan serves currently running:");
    bool printed = false;
    std::optional<uint32_t> auto_pid;
    // The auto-started server is shown only when is_own_serve accepts its recorded port.
    if (auto record = read_auto_serve_pid_file(); record && is_own_serve(record->port)) {
        print_line(fmt::format("   [auto] http://127.0.0.1:{}/  (pid {})  {}", record->port, record->pid,
                               utf8::visible(record->root)));
        auto_pid = record->pid;
        printed = true;
    }
    std::vector<UserServeEntry> alive;
    for (auto& entry : list_user_serves()) {
        // Entries whose process no longer answers are removed from the registry while listing.
        if (process_alive(entry.pid, entry.port, probe_address(entry.address))) alive.push_back(std::move(entry));
        else remove_user_serve_entry(entry.pid);
    }
    // A user entry with the auto server's pid is dropped so that pid shows only once, under
    // [auto].
    if (auto_pid) std::erase_if(alive, [&](const UserServeEntry& e) { return e.pid == *auto_pid; });
    std::stable_sort(alive.begin(), alive.end(), [](const UserServeEntry& a, const UserServeEntry& b) {
        // Longer roots come first, then lower ports; stable_sort keeps registry order among equal
        // keys.
        if (a.root.size() != b.root.size()) return a.root.size() > b.root.size();
        return a.port < b.port;
    });
    // A server bound elsewhere is shown at the address it answers on.
    for (const auto& entry : alive) {
        print_line(fmt::format("   [user] http://{}:{}/  (pid {})  {}", url_host(probe_address(entry.address)),
                               entry.port, entry.pid, utf8::visible(entry.root)));
        printed = true;
    }
    if (!printed) print_line("   (none)");
}

void stop_auto_server() {
    print_line(fmt::format("🛑 Stopping any auto-spawned {}...", style_command("trellisan serve")));
    print_line(fmt::format("   (PID file: {})", utf8::visible(auto_serve_pid_path())));
    auto stop = stop_auto_serve();
    switch (stop.outcome) {
    case AutoServeStopOutcome::none:
        print_line("   Nothing to do — no PID file present.");
        break;
    case AutoServeStopOutcome::stale:
        print_line(fmt::format("   Stale PID file (pid={}, port={}): port not responding or not a Trellisan serve. "
                               "Removed the file; left any unrelated process alone.",
                               stop.pid, stop.port));
        break;
    case AutoServeStopOutcome::killed:
        print_line(fmt::format("   Killed pid {} (was serving on http://127.0.0.1:{}).", stop.pid, stop.port));
        break;
    }
}

void stop_all_servers() {
    print_line("🛑 Stopping ALL Trellisan serves...");
    auto stop = stop_auto_serve();
    switch (stop.outcome) {
    case AutoServeStopOutcome::none:
        print_line("   Auto-serve: none recorded.");
        break;
    case AutoServeStopOutcome::stale:
        print_line(fmt::format("   Auto-serve: stale entry (pid={}, port={}) cleared; no process touched.", stop.pid,
                               stop.port));
        break;
    case AutoServeStopOutcome::killed:
        print_line(fmt::format("   Auto-serve: killed pid {} (port {}).", stop.pid, stop.port));
        break;
    }
    size_t stopped = 0;
    for (const auto& entry : list_user_serves()) {
        // Every entry is removed, whether or not its process was alive or the kill worked; only
        // successful kills are counted.
        if (process_alive(entry.pid, entry.port, probe_address(entry.address)) && kill_process(entry.pid)) ++stopped;
        remove_user_serve_entry(entry.pid);
    }
    if (stopped == 0) print_line("   User serves: none running.");
    else if (stopped == 1) print_line("   User serves: stopped 1.");
    else print_line(fmt::format("   User serves: stopped {}.", stopped));
}

// Records a hand-started server, with the address other commands reach it on; the
// auto-started one (run with TRELLISAN_INTERNAL_AUTO_SERVE) stays out. Silent on failure.
bool register_user_serve(const std::string& root, const tcp::endpoint& bound) {
    // The auto-started server is tracked through its own PID file, which list_servers and
    // stop_auto_serve read.
    if (std::getenv("TRELLISAN_INTERNAL_AUTO_SERVE")) return false;
    std::string canonical = canonical_or_empty(root);
    // A root that cannot be resolved is not recorded.
    if (canonical.empty()) return false;
    // The bound address is stored rather than the name given, so later probes reach the address
    // the socket actually took.
    return write_user_serve_entry(static_cast<uint32_t>(::getpid()), bound.port(), canonical,
                                  bound.address().to_string())
        .ok();
}

}  // namespace

std::string port_zero_hint() { return "\n   👉 Let the OS pick a free port for you: --port 0"; }

std::vector<uint16_t> free_port_candidates(uint16_t port) {
    std::vector<uint16_t> candidates;
    // Up to twenty ports above the busy one, counted in 32 bits so 65535 + 1 cannot wrap; for
    // 65530 only 65531 to 65535 are taken.
    for (uint32_t p = uint32_t{port} + 1; p <= uint32_t{port} + 20 && p <= 65535; ++p)
        candidates.push_back(static_cast<uint16_t>(p));
    // Then common development ports follow, skipping the busy port itself.
    for (uint16_t p : {8080, 8000, 5000, 3001, 3030, 4000, 9000})
        if (p != port) candidates.push_back(p);
    return candidates;
}

std::optional<uint16_t> suggest_free_port(const std::string& bind, uint16_t port) {
    asio::io_context io;
    for (uint16_t candidate : free_port_candidates(port)) {
        auto endpoints = resolve_bind(io, bind, candidate);
        if (!endpoints) continue;
        boost::system::error_code last;
        // The test acceptor closes when it leaves scope, so the suggested port is free again for
        // the user's retry.
        if (auto acceptor = listen_on(io, *endpoints, last)) return candidate;
    }
    return std::nullopt;
}

namespace {

void find_lazy_navigators(const std::string& canonical_root, const std::string& dir, uint64_t depth,
                          VisitedFolders& seen, std::vector<std::string>& found) {
    // Depths 0 to 8 are listed, so at most nine levels of folders are read.
    if (depth > 8) return;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), &::closedir);
    if (!listing) return;
    while (const dirent* entry = ::readdir(listing.get())) {
        std::string_view name(entry->d_name);
        // The empty name and names starting with '.' or '_' are skipped.
        if (name.empty() || name.front() == '.' || name.front() == '_') continue;
        std::string path = file_io::join_path(dir, name);
        struct stat st {};
        // stat follows links, so a link to a folder passes here and is judged on the next line.
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // A link may point anywhere; only folders inside the served tree count, each once.
        if (entry->d_type != DT_DIR && !lies_below(canonical_or_empty(path), canonical_root)) continue;
        // first_visit is given the target's stat, so a folder reached again through another path
        // is skipped when it reports a repeat.
        if (!seen.first_visit(st)) continue;
        auto manifest = read_lazy_render_manifest(path);
        // A folder with a manifest counts as a navigator and is not searched further; a manifest
        // read error counts as none, and descent continues.
        if (manifest && *manifest) {
            found.push_back(path);
            continue;
        }
        find_lazy_navigators(canonical_root, path, depth + 1, seen, found);
    }
}

}  // namespace

void count_lazy_navigators(const std::string& root, const std::string& dir, uint64_t depth,
                           std::vector<std::string>& found) {
    VisitedFolders seen;
    // The starting folder is marked seen first, so a link back to it from inside is not walked
    // again.
    if (struct stat st {}; ::stat(dir.c_str(), &st) == 0) seen.first_visit(st);
    find_lazy_navigators(canonical_or_empty(root), dir, depth, seen, found);
}

Status serve_async(const ServeArgs& args) {
    if (args.command) {
        // Any command other than ServeList is read as ServeStop through std::get.
        if (std::holds_alternative<ServeList>(*args.command)) list_servers();
        else if (std::get<ServeStop>(*args.command).all) stop_all_servers();
        else stop_auto_server();
        return {};
    }
    if (!args.root)
        return Error("🛑 <ROOT> is required: name the folder to serve (trellisan serve DIR). Only trellisan serve "
                     "list and trellisan serve stop take no folder.");
    const std::string& root = *args.root;
    // An embedded NUL would cut the path short in the C calls below, so it is refused before stat.
    if (path_guard::holds_nul(root))
        return Error(fmt::format("🛑 Refusing to serve {}: {}.", path_guard::shown(root), path_guard::kNulReason));
    struct stat st {};
    // stat follows links, so a link to a folder is accepted as the root.
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Error(fmt::format("🛑 Directory does not exist: {}", root));

    // A manifest that cannot be read ends the start; lazy mode needs both a manifest and the
    // root's own index.
    auto manifest = TRY(read_lazy_render_manifest(root));
    bool lazy = manifest.has_value() && has_root_index(root);
    if (lazy) print_line("   Lazy mode detected: PDFs will be rendered on demand.");
    // The walk only feeds a line of the start-up output, which the auto-started server
    // sends nowhere; skipping it there keeps a root over a large tree from delaying the
    // listening socket past the starter's readiness deadline.
    std::vector<std::string> navigators;
    if (!std::getenv("TRELLISAN_INTERNAL_AUTO_SERVE")) count_lazy_navigators(root, root, 0, navigators);
    if (!lazy && !navigators.empty())
        print_line(fmt::format("   Lazy navigators discovered ({}): on-demand PDF rendering ready.", navigators.size()));

    RootPage root_page = TRY(decide_root_page(root));

    // hardware_concurrency may report 0, hence at least one thread; the calling thread is one of
    // them.
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    // The concurrency hint matches the number of threads that will call run.
    asio::io_context io(static_cast<int>(threads));
    BlockingPool blocking(512);
    // The worker threads start before the socket is bound, so that a machine out of
    // threads fails here, before anything is printed or listening.
    Runtime runtime(io);
    // One thread fewer is started because run_until_done serves on this thread too.
    TRY(runtime.start_workers(threads - 1));

    auto last_activity = std::make_shared<LastActivity>(Clock::now());
    auto polls = std::make_shared<LiveReloadPolls>();
    std::vector<Route> routes;
    // With a root index no route takes "/", so the request reaches the static service fallback,
    // which serves the file.
    if (root_page.kind != RootPage::Kind::RootIndex) routes.push_back({"/", root_page_handler(root_page, root)});
    routes.push_back({std::string(kLiveReloadPath), [](const Request& req, Reply reply) { reply(live_reload_script(req)); }});
    routes.push_back({std::string(kLiveReloadActivePath), live_reload_active(polls)});

    tcp::acceptor acceptor = TRY(bind_server(io, args));
    boost::system::error_code ec;
    // The bound endpoint gives the real port when --port 0 let the system choose it.
    tcp::endpoint bound = acceptor.local_endpoint(ec);
    if (ec) return Error(file_io::os_error_cause(ec.value()));

    // The host policy comes from the bound address, so a name that resolved to loopback is treated
    // as loopback.
    auto router = std::make_shared<const Router>(host_policy_for(bound), last_activity, polls, std::move(routes),
                                                 build_static_service(root, blocking));
    // The URL keeps the bind text as given but takes the bound port, so --port 0 shows the chosen
    // port.
    std::string url = fmt::format("http://{}:{}", url_host(args.bind), bound.port());
    // Recorded before the start lines, so whoever reads them finds the server listed.
    bool registered = register_user_serve(root, bound);
    print_line(fmt::format("🌐 Serving {} at {}", utf8::visible(root), utf8::visible(url)));
    print_line("   Press Ctrl+C to stop.");
    if (args.idle_timeout)
        print_line(fmt::format("   Idle-timeout: {}s (auto-exit when no tab is open and no requests arrive).",
                               *args.idle_timeout));
    // The warning goes to stderr, so it still shows when stdout is read by another process.
    if (!bound.address().is_loopback()) {
        fmt::print(stderr, "⚠️  Serving on {}: reachable from other machines, without authentication.\n",
                   utf8::visible(args.bind));
        std::fflush(stderr);
    }

    HttpServer server(io, std::move(acceptor), router);
    server.start();
    // The callback captures server by reference; server is declared first and so outlives the
    // watchdog.
    auto watchdog = std::make_shared<IdleWatchdog>(io, args.idle_timeout, last_activity, [&server] { server.shutdown(); });
    watchdog->start();

    if (!args.no_open) open_in_browser(url);

    // Blocks until the I/O loop runs out of work, then joins every worker.
    runtime.run_until_done();
    // Blocking work is drained only after every I/O thread has returned.
    blocking.join();
    // The registry entry is removed only when this run wrote it.
    if (registered) remove_user_serve_entry(static_cast<uint32_t>(::getpid()));
    return {};
}

}  // namespace serve

// The public entry point forwards to the serve namespace.
Status run_serve(const ServeArgs& args) { return serve::serve_async(args); }

}  // namespace trellisan
