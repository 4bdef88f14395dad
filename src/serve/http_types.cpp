/*
 * Gives the response body type ownership of a file descriptor and a chunked way to send it, and
 * builds the small stock responses. A value_type holds either text or a file range, and the setter
 * called last decides which, because each setter first closes any file already held. Beast's
 * serializer makes a writer over the body and calls get() again and again: text goes out as one
 * buffer, a file range as pread chunks of at most kChunk bytes.
 */
#include "serve/http_types.hpp"

#include <cerrno>
#include <unistd.h>

namespace trellisan::serve {

// The source gives up its descriptor (set to -1, length 0), so only this object will close it;
// this object's own descriptor is closed first.
ServeBody::value_type& ServeBody::value_type::operator=(value_type&& o) noexcept {
    if (this != &o) {
        close();
        text_ = std::move(o.text_);
        fd_ = o.fd_;
        offset_ = o.offset_;
        length_ = o.length_;
        o.fd_ = -1;
        o.length_ = 0;
    }
    return *this;
}

void ServeBody::value_type::set_text(std::string text) {
    close();
    text_ = std::move(text);
}

// Text is dropped so that size() and is_file() describe the range alone.
void ServeBody::value_type::set_file(int fd, uint64_t offset, uint64_t length) {
    close();
    text_.clear();
    fd_ = fd;
    offset_ = offset;
    length_ = length;
}

void ServeBody::value_type::clear() {
    close();
    text_.clear();
}

// Resetting the length keeps size() at 0 until a new range is set.
void ServeBody::value_type::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    length_ = 0;
}

void ServeBody::writer::init(boost::beast::error_code& ec) { ec = {}; }

boost::optional<std::pair<ServeBody::writer::const_buffers_type, bool>> ServeBody::writer::get(
    boost::beast::error_code& ec) {
    ec = {};
    if (body_.fd_ < 0) {
        // Text goes out as one buffer on the first call; an empty text sends nothing at all.
        if (text_sent_ || body_.text_.empty()) return boost::none;
        text_sent_ = true;
        return {{boost::asio::const_buffer(body_.text_.data(), body_.text_.size()), false}};
    }
    if (sent_ >= body_.length_) return boost::none;
    // The buffer is made once and is never larger than the range: a 10 KiB range allocates 10 KiB,
    // a 1 MiB range 64 KiB.
    if (!chunk_) {
        chunk_size_ = static_cast<size_t>(std::min<uint64_t>(body_.length_, kChunk));
        chunk_ = std::make_unique<char[]>(chunk_size_);
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(body_.length_ - sent_, chunk_size_));
    ssize_t n;
    do {
        n = ::pread(body_.fd_, chunk_.get(), want, static_cast<off_t>(body_.offset_ + sent_));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        ec.assign(errno, boost::system::system_category());
        return boost::none;
    }
    if (n == 0) {
        // The file shrank after its length was sent: the connection cannot be finished properly.
        ec = boost::asio::error::eof;
        return boost::none;
    }
    sent_ += static_cast<uint64_t>(n);
    // The flag says more follows: a 150 KiB range goes out as 64, 64 and 22 KiB, and only the last
    // chunk carries false.
    return {{boost::asio::const_buffer(chunk_.get(), static_cast<size_t>(n)), sent_ < body_.length_}};
}

// Version 11 is HTTP/1.1.
Response empty_response(http::status status) {
    Response res{status, 11};
    res.content_length(0);
    return res;
}

Response text_response(http::status status, std::string_view content_type, std::string body) {
    Response res{status, 11};
    res.set(http::field::content_type, bsv(content_type));
    res.content_length(body.size());
    res.body().set_text(std::move(body));
    return res;
}

Response method_not_allowed() {
    Response res = empty_response(http::status::method_not_allowed);
    res.set(http::field::allow, "GET,HEAD");
    return res;
}

bool is_get_or_head(const Request& req) {
    return req.method() == http::verb::get || req.method() == http::verb::head;
}

}  // namespace trellisan::serve
