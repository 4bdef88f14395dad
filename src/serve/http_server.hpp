#pragma once
// The HTTP/1.1 connections of the server: accepts on a bound socket, reads requests,
// hands them to the router and writes the answers, with keep-alive. Only so many
// connections may wait for a request header at once: past that the longest waiting one
// is closed, so clients that never finish a header cannot lock others out. A graceful end
// stops accepting, closes connections that wait for a request and lets the others
// finish the one they are answering.

#include "serve/router.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace trellisan::serve {

class HttpServer {
public:
    HttpServer(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor acceptor,
               std::shared_ptr<const Router> router);
    ~HttpServer();

    void start();
    // Safe from any thread, more than once.
    void shutdown();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace trellisan::serve
