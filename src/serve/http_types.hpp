#pragma once
// The request and response types of the web server. One body type carries either a text
// held in memory or a byte range of an open file, read in 64 KiB chunks as it is sent.

#include <boost/beast/http.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace trellisan::serve {

namespace http = boost::beast::http;

class ServeBody {
public:
    static constexpr size_t kChunk = 64 * 1024;

    class value_type {
    public:
        value_type() = default;
        value_type(value_type&& o) noexcept { *this = std::move(o); }
        value_type& operator=(value_type&& o) noexcept;
        value_type(const value_type&) = delete;
        value_type& operator=(const value_type&) = delete;
        ~value_type() { close(); }

        void set_text(std::string text);
        // Takes ownership of `fd`; sends `length` bytes from `offset`.
        void set_file(int fd, uint64_t offset, uint64_t length);
        // Drops the content (a HEAD answer keeps only its headers).
        void clear();

        bool is_file() const { return fd_ >= 0; }
        int file_fd() const { return fd_; }
        uint64_t file_offset() const { return offset_; }
        const std::string& text() const { return text_; }
        uint64_t size() const { return fd_ >= 0 ? length_ : text_.size(); }

    private:
        friend class ServeBody;
        void close();
        std::string text_;
        int fd_ = -1;
        uint64_t offset_ = 0;
        uint64_t length_ = 0;
    };

    static uint64_t size(const value_type& body) { return body.size(); }

    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

        void init(boost::beast::error_code& ec);
        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec);

    private:
        const value_type& body_;
        uint64_t sent_ = 0;
        bool text_sent_ = false;
        std::unique_ptr<char[]> chunk_;
        size_t chunk_size_ = 0;
    };
};

using Request = http::request<http::string_body>;
using Response = http::response<ServeBody>;
// Handlers answer through a completion, so that a slow answer (a render) need not hold
// up the thread that read the request.
using Reply = std::function<void(Response)>;
using Handler = std::function<void(const Request&, Reply)>;

// A response with no body (the length header says 0).
Response empty_response(http::status status);
// A response with a body and its content type.
Response text_response(http::status status, std::string_view content_type, std::string body);
// 405 with "allow: GET,HEAD".
Response method_not_allowed();

bool is_get_or_head(const Request& req);

// Between Beast's string views and the standard ones.
inline boost::beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }
inline std::string_view ssv(boost::beast::string_view s) { return {s.data(), s.size()}; }

}  // namespace trellisan::serve
