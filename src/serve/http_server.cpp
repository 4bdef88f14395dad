#include "serve/http_server.hpp"

#include "serve/client_watch.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <chrono>
#include <list>
#include <mutex>
#include <unordered_map>

namespace trellisan::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// A client that sends nothing, or stops reading an answer, for this long is dropped.
// One sweep over all connections checks this, instead of a timer per read and write.
constexpr auto kIoTimeout = std::chrono::seconds(60);
constexpr auto kSweepPeriod = std::chrono::seconds(5);
using Clock = std::chrono::steady_clock;
constexpr size_t kHeaderLimit = 64 * 1024;
constexpr size_t kBodyLimit = 1024 * 1024;

class Connection;

// How many connections may wait for a request header at once. Clients that open
// connections and never finish a header would otherwise hold every descriptor until
// their timeout, and nobody else could connect; past this number the connection that
// has waited longest is closed. A browser keeps a handful per server, so a quarter of
// the descriptor limit (at most 256) is plenty and leaves the rest for files and renders.
size_t waiting_connection_cap() {
    rlimit limit{};
    rlim_t descriptors = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    if (descriptors == RLIM_INFINITY) descriptors = 1024 * 1024;
    return static_cast<size_t>(std::clamp<rlim_t>(descriptors / 4, 8, 256));
}

}  // namespace

struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
    Core(asio::io_context& io, tcp::acceptor a, std::shared_ptr<const Router> r)
        : io(io), acceptor(std::move(a)), retry(io), sweep_strand(asio::make_strand(io)), sweeper(sweep_strand),
          router(std::move(r)), waiting_cap(waiting_connection_cap()) {}

    asio::io_context& io;
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    asio::strand<asio::io_context::executor_type> sweep_strand;
    asio::steady_timer sweeper;
    std::shared_ptr<const Router> router;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
    // Connections waiting for a request header, the longest waiting first; under `mutex`.
    // A connection leaves the list before its destructor lets go of the mutex.
    std::list<Connection*> waiting;
    const size_t waiting_cap;

    void accept();
    void sweep();
    void stop_sweeping() {
        asio::post(sweep_strand, [self = shared_from_this()] { self->sweeper.cancel(); });
    }
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<HttpServer::Core> core)
        : stream_(std::move(socket)), core_(std::move(core)) {}
    ~Connection() {
        bool last = false;
        {
            std::lock_guard lock(core_->mutex);
            core_->connections.erase(this);
            if (waiting_pos_) core_->waiting.erase(*waiting_pos_);
            last = core_->connections.empty();
        }
        // Once the server ends, the sweep has nothing left to watch.
        if (last && core_->stopping) core_->stop_sweeping();
    }

    // From the sweep: a connection whose read or write overran its time is closed.
    void close_if_overdue(Clock::rep now) {
        Clock::rep deadline = deadline_.load(std::memory_order_relaxed);
        if (deadline == 0 || deadline > now) return;
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
    }

    void run() {
        {
            std::lock_guard lock(core_->mutex);
            core_->connections.emplace(this, weak_from_this());
        }
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
    }

    // From the server's shutdown: a connection waiting for a request is closed now.
    void close_if_waiting() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            if (self->waiting_) self->close();
        });
    }

private:
    void read() {
        if (core_->stopping) return close();
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        waiting_ = true;
        enter_waiting();
        arm_deadline();
        beast::http::async_read(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        waiting_ = false;
        leave_waiting();
        deadline_.store(0, std::memory_order_relaxed);
        if (ec) {
            if (&ec.category() == &beast::http::make_error_code(beast::http::error::bad_target).category() &&
                ec != beast::http::error::end_of_stream && ec != beast::http::error::partial_message) {
                // Malformed request: say so and hang up.
                keep_alive_ = false;
                head_ = false;
                auto status = ec == beast::http::error::body_limit ? http::status::payload_too_large
                                                                   : http::status::bad_request;
                return write(std::make_shared<Response>(empty_response(status)));
            }
            return close();
        }
        Request req = parser_->release();
        keep_alive_ = req.keep_alive();
        head_ = req.method() == http::verb::head;
        answered_ = false;
        auto watch = std::make_shared<ClientWatch>();
        watch_ = watch;
        try {
            ClientWatchScope scope(watch);
            core_->router->handle(req, [self = shared_from_this()](Response res) {
                auto shared = std::make_shared<Response>(std::move(res));
                asio::dispatch(self->stream_.get_executor(), [self, shared] { self->write(shared); });
            });
        } catch (...) {
            keep_alive_ = false;
            write(std::make_shared<Response>(empty_response(http::status::internal_server_error)));
        }
        // A handler that answers later and holds something for this client hears when it leaves.
        if (!answered_ && watch->listening()) watch_client(watch);
    }

    void watch_client(std::shared_ptr<ClientWatch> watch) {
        watching_ = true;
        stream_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), watch](beast::error_code ec) {
            self->watching_ = false;
            if (self->answered_ || ec == asio::error::operation_aborted) return;
            char byte;
            ssize_t n = ::recv(self->stream_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (ec || n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return watch->mark_gone();
            // Readable with data: the next request of a pipelining client, read after this answer.
            if (n < 0) self->watch_client(watch);
        });
    }

    void write(std::shared_ptr<Response> shared) {
        answered_ = true;
        if (watch_) {
            watch_->forget();
            watch_.reset();
        }
        if (watching_) {
            beast::error_code ignored;
            stream_.cancel(ignored);
        }
        if (head_) shared->body().clear();
        shared->keep_alive(keep_alive_ && !core_->stopping);
        arm_deadline();
        // Small files go out with their header in one write; large ones by sendfile.
        if (shared->body().is_file() && shared->body().size() > ServeBody::kChunk) return write_file(shared);
        beast::http::async_write(stream_, *shared, [self = shared_from_this(), shared](beast::error_code ec, size_t) {
            if (ec || !shared->keep_alive()) return self->close();
            self->read();
        });
    }

    // Files go out with sendfile: the header through Beast, then the bytes straight from
    // the page cache, 64 KiB per call, waiting whenever the socket is full.
    void write_file(std::shared_ptr<Response> res) {
        auto serializer = std::make_shared<beast::http::response_serializer<ServeBody>>(*res);
        beast::http::async_write_header(stream_, *serializer,
                                        [self = shared_from_this(), res, serializer](beast::error_code ec, size_t) {
                                            if (ec) return self->close();
                                            self->send_file_body(res, 0);
                                        });
    }

    void send_file_body(std::shared_ptr<Response> res, uint64_t sent) {
        const auto& body = res->body();
        beast::error_code ec;
        stream_.non_blocking(true, ec);
        if (ec) return close();
        while (sent < body.size()) {
            off_t offset = static_cast<off_t>(body.file_offset() + sent);
            size_t want = static_cast<size_t>(std::min<uint64_t>(body.size() - sent, ServeBody::kChunk));
            ssize_t n = ::sendfile(stream_.native_handle(), body.file_fd(), &offset, want);
            if (n > 0) {
                sent += static_cast<uint64_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                arm_deadline();
                stream_.async_wait(tcp::socket::wait_write, [self = shared_from_this(), res, sent](beast::error_code e) {
                    if (e) return self->close();
                    self->send_file_body(res, sent);
                });
                return;
            }
            // The client left, or the file shrank below the length already announced.
            return close();
        }
        if (!res->keep_alive()) return close();
        read();
    }

    // Joins the waiting connections; when they are too many, the one that has waited
    // longest is closed (unless its request came in meanwhile).
    void enter_waiting() {
        std::shared_ptr<Connection> oldest;
        {
            std::lock_guard lock(core_->mutex);
            if (core_->waiting.size() >= core_->waiting_cap) {
                Connection* front = core_->waiting.front();
                front->waiting_pos_.reset();
                core_->waiting.pop_front();
                oldest = front->weak_from_this().lock();  // none when it is being destroyed
            }
            waiting_pos_ = core_->waiting.insert(core_->waiting.end(), this);
        }
        if (oldest) oldest->close_if_waiting();
    }

    void leave_waiting() {
        std::lock_guard lock(core_->mutex);
        if (!waiting_pos_) return;
        core_->waiting.erase(*waiting_pos_);
        waiting_pos_.reset();
    }

    void arm_deadline() {
        deadline_.store((Clock::now() + kIoTimeout).time_since_epoch().count(), std::memory_order_relaxed);
    }

    void close() {
        deadline_.store(0, std::memory_order_relaxed);
        beast::error_code ec;
        stream_.shutdown(tcp::socket::shutdown_both, ec);
        stream_.close(ec);
    }

    tcp::socket stream_;
    std::atomic<Clock::rep> deadline_{0};
    beast::flat_buffer buffer_;
    std::optional<beast::http::request_parser<beast::http::string_body>> parser_;
    std::shared_ptr<HttpServer::Core> core_;
    bool waiting_ = false;
    // This connection's place among the core's waiting ones; under the core's mutex.
    std::optional<std::list<Connection*>::iterator> waiting_pos_;
    bool answered_ = false;
    bool watching_ = false;
    std::shared_ptr<ClientWatch> watch_;
    bool keep_alive_ = false;
    bool head_ = false;
};

}  // namespace

void HttpServer::Core::accept() {
    acceptor.async_accept(asio::make_strand(io), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (self->stopping) return;
        if (ec) {
            if (ec == asio::error::operation_aborted) return;
            // Out of descriptors or memory: wait a moment instead of spinning.
            self->retry.expires_after(std::chrono::milliseconds(100));
            self->retry.async_wait([self](beast::error_code e) {
                if (!e) self->accept();
            });
            return;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<Connection>(std::move(socket), self)->run();
        self->accept();
    });
}

void HttpServer::Core::sweep() {
    sweeper.expires_after(kSweepPeriod);
    sweeper.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        Clock::rep now = Clock::now().time_since_epoch().count();
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::lock_guard lock(self->mutex);
            for (auto& [ptr, weak] : self->connections)
                if (auto c = weak.lock()) open.push_back(std::move(c));
            if (self->stopping && self->connections.empty()) return;
        }
        for (auto& c : open) c->close_if_overdue(now);
        self->sweep();
    });
}

HttpServer::HttpServer(asio::io_context& io, tcp::acceptor acceptor, std::shared_ptr<const Router> router)
    : core_(std::make_shared<Core>(io, std::move(acceptor), std::move(router))) {}

HttpServer::~HttpServer() = default;

void HttpServer::start() {
    asio::dispatch(core_->acceptor.get_executor(), [core = core_] { core->accept(); });
    asio::dispatch(core_->sweep_strand, [core = core_] { core->sweep(); });
}

void HttpServer::shutdown() {
    if (core_->stopping.exchange(true)) return;
    asio::post(core_->acceptor.get_executor(), [core = core_] {
        beast::error_code ec;
        core->acceptor.close(ec);
        core->retry.cancel();
    });
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(core_->mutex);
        for (auto& [ptr, weak] : core_->connections)
            if (auto c = weak.lock()) open.push_back(std::move(c));
    }
    if (open.empty()) core_->stop_sweeping();
    for (auto& c : open) c->close_if_waiting();
}

}  // namespace trellisan::serve
