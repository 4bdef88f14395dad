#include "serve/http_server.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>

namespace trellisan::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// A client that sends nothing, or stops reading an answer, for this long is dropped.
constexpr auto kIoTimeout = std::chrono::seconds(60);
constexpr size_t kHeaderLimit = 64 * 1024;
constexpr size_t kBodyLimit = 1024 * 1024;

class Connection;

}  // namespace

struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
    Core(asio::io_context& io, tcp::acceptor a, std::shared_ptr<const Router> r)
        : io(io), acceptor(std::move(a)), retry(io), router(std::move(r)) {}

    asio::io_context& io;
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    std::shared_ptr<const Router> router;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;

    void accept();
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<HttpServer::Core> core)
        : stream_(std::move(socket)), core_(std::move(core)) {}
    ~Connection() {
        std::lock_guard lock(core_->mutex);
        core_->connections.erase(this);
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
        stream_.expires_after(kIoTimeout);
        beast::http::async_read(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        waiting_ = false;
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
        try {
            core_->router->handle(req, [self = shared_from_this()](Response res) {
                auto shared = std::make_shared<Response>(std::move(res));
                asio::dispatch(self->stream_.get_executor(), [self, shared] { self->write(shared); });
            });
        } catch (...) {
            keep_alive_ = false;
            write(std::make_shared<Response>(empty_response(http::status::internal_server_error)));
        }
    }

    void write(std::shared_ptr<Response> shared) {
        if (head_) shared->body().clear();
        shared->keep_alive(keep_alive_ && !core_->stopping);
        stream_.expires_after(kIoTimeout);
        beast::http::async_write(stream_, *shared, [self = shared_from_this(), shared](beast::error_code ec, size_t) {
            if (ec || !shared->keep_alive()) return self->close();
            self->read();
        });
    }

    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<beast::http::request_parser<beast::http::string_body>> parser_;
    std::shared_ptr<HttpServer::Core> core_;
    bool waiting_ = false;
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

HttpServer::HttpServer(asio::io_context& io, tcp::acceptor acceptor, std::shared_ptr<const Router> router)
    : core_(std::make_shared<Core>(io, std::move(acceptor), std::move(router))) {}

HttpServer::~HttpServer() = default;

void HttpServer::start() {
    asio::dispatch(core_->acceptor.get_executor(), [core = core_] { core->accept(); });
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
    for (auto& c : open) c->close_if_waiting();
}

}  // namespace trellisan::serve
