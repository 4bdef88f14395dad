#pragma once
// Lowers this process's limit of open files so that no descriptor is left: the next open
// fails with EMFILE. The old limit comes back when this goes.

#include <sys/resource.h>
#include <unistd.h>

class NoDescriptorLeft {
public:
    NoDescriptorLeft() {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        int lowest_free = ::dup(0);
        if (lowest_free < 0) return;
        ::close(lowest_free);
        struct rlimit low = old_;
        low.rlim_cur = static_cast<rlim_t>(lowest_free);
        if (::setrlimit(RLIMIT_NOFILE, &low) == 0) limit_ = lowest_free;
    }
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;
    ~NoDescriptorLeft() { restore(); }
    void restore() {
        if (limit_ >= 0) ::setrlimit(RLIMIT_NOFILE, &old_);
    }
    // The limit now in force, or -1 when it could not be lowered.
    int limit() const { return limit_; }

private:
    struct rlimit old_ {};
    int limit_ = -1;
};
