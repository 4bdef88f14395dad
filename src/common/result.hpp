#pragma once
// Error values with a chain of causes, and Result<T> holding a value or an Error.
// Errors travel up by return value; each layer may add context on the way.

#include <fmt/format.h>

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace trellisan {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, std::vector<std::string> causes)
        : message_(std::move(message)), causes_(std::move(causes)) {}

    // `head`, then `lines`: text that is several lines by nature (a tool's stderr, the
    // program's own hint lines), whose line feeds the console keeps.
    static Error ending_in_lines(std::string head, std::string_view lines) {
        Error e(std::move(head));
        e.keep_lines_from(e.message_.size());
        e.message_ += lines;
        return e;
    }

    template <typename... Args>
    static Error format(fmt::format_string<Args...> f, Args&&... args) {
        return Error(fmt::format(f, std::forward<Args>(args)...));
    }

    const std::string& message() const { return message_; }
    // Causes in chain order: the first is the error this one wraps directly.
    const std::vector<std::string>& causes() const { return causes_; }

    // Notices said on stderr on the way to this failure that explain it (captures left out,
    // say): a caller that reports the failure on stdout instead repeats them there.
    const std::vector<std::string>& notices() const { return notices_; }

    // Wraps this error: `message` becomes the headline, the old headline the first cause.
    Error context(std::string message) const& {
        Error e(std::move(message));
        e.causes_.reserve(causes_.size() + 1);
        e.causes_.push_back(message_);
        e.causes_.insert(e.causes_.end(), causes_.begin(), causes_.end());
        e.notices_ = notices_;
        e.lines_from_ = shifted_lines_from();
        return e;
    }
    Error context(std::string message) && {
        Error e(std::move(message));
        e.causes_.reserve(causes_.size() + 1);
        e.causes_.push_back(std::move(message_));
        for (auto& c : causes_) e.causes_.push_back(std::move(c));
        e.notices_ = std::move(notices_);
        e.lines_from_ = shifted_lines_from();
        return e;
    }
    Error& with_cause(std::string cause) {
        causes_.push_back(std::move(cause));
        return *this;
    }
    // A cause whose bytes from `lines_from` on are several lines by nature (a tool's own
    // output): the console keeps their line feeds.
    Error& with_cause(std::string cause, size_t lines_from) {
        causes_.push_back(std::move(cause));
        return keep_lines(causes_.size(), lines_from);
    }
    // The headline's bytes from `from` on are several lines by nature (a tool's stderr
    // quoted after the program's own words): the console keeps their line feeds.
    Error& keep_lines_from(size_t from) { return keep_lines(0, from); }
    Error& with_notices(std::vector<std::string> notices) {
        notices_ = std::move(notices);
        return *this;
    }

    // The message, then (with causes) a blank line, "Caused by:" and the causes:
    // one cause indented by four blanks, several numbered from 0 in five columns.
    std::string report() const;
    // report() as a console prints it: in every part control characters are shown as `\n`,
    // `\xHH` and so on and invalid UTF-8 as U+FFFD, so that a name from outside can neither
    // steer the terminal nor start a line; only the bytes marked above keep their line feeds.
    std::string console_report() const;
    // The headline alone as console_report() shows it.
    std::string console_message() const;
    // Message and causes joined with ": ".
    std::string joined() const;

private:
    // Part `part` (0 the headline) as the console shows it.
    std::string shown_part(size_t part) const;
    Error& keep_lines(size_t part, size_t from) {
        if (lines_from_.size() <= part) lines_from_.resize(part + 1, std::string::npos);
        lines_from_[part] = from;
        return *this;
    }
    std::vector<size_t> shifted_lines_from() const {
        if (lines_from_.empty()) return {};
        std::vector<size_t> out{std::string::npos};
        out.insert(out.end(), lines_from_.begin(), lines_from_.end());
        return out;
    }

    std::string message_;
    std::vector<std::string> causes_;
    std::vector<std::string> notices_;
    // Per part (0 the headline, i cause i-1): where the bytes that keep their line feeds on
    // the console begin; npos, or no entry, for none.
    std::vector<size_t> lines_from_;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
    Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    Result context(std::string message) && {
        if (ok()) return std::move(*this);
        return std::get<1>(std::move(v_)).context(std::move(message));
    }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : err_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    void value() const { assert(ok()); }
    const Error& error() const& { assert(!ok()); return err_; }
    Error&& error() && { assert(!ok()); return std::move(err_); }

    Result context(std::string message) && {
        if (ok()) return {};
        return std::move(err_).context(std::move(message));
    }

private:
    Error err_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace trellisan

// TRY(expr): evaluates a Result; returns its error from the enclosing function, else
// yields the value. Uses a GNU statement expression (g++ and clang).
#define TRELLISAN_CAT2(a, b) a##b
#define TRELLISAN_CAT(a, b) TRELLISAN_CAT2(a, b)
#define TRY(...)                                                          \
    ({                                                                    \
        auto TRELLISAN_CAT(_try_, __LINE__) = (__VA_ARGS__);              \
        if (!TRELLISAN_CAT(_try_, __LINE__).ok())                         \
            return std::move(TRELLISAN_CAT(_try_, __LINE__)).error();     \
        std::move(TRELLISAN_CAT(_try_, __LINE__)).value();                \
    })
