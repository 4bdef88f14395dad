#pragma once
// A growable array of plain values in its own memory mapping, asked to be backed by huge
// pages. A page of 100,000 packet trees holds millions of texts; with 4 KiB pages the first
// touch of that much fresh memory costs more than the page writing itself.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <type_traits>

namespace trellisan {

template <typename T>
class BigArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    BigArray() = default;
    BigArray(const BigArray&) = delete;
    BigArray& operator=(const BigArray&) = delete;
    BigArray(BigArray&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_), bytes_(o.bytes_) {
        o.data_ = nullptr;
        o.size_ = o.capacity_ = o.bytes_ = 0;
    }
    BigArray& operator=(BigArray&& o) noexcept {
        if (this != &o) {
            release();
            data_ = o.data_;
            size_ = o.size_;
            capacity_ = o.capacity_;
            bytes_ = o.bytes_;
            o.data_ = nullptr;
            o.size_ = o.capacity_ = o.bytes_ = 0;
        }
        return *this;
    }
    ~BigArray() { release(); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

    void push_back(const T& value) {
        if (size_ == capacity_) reserve(capacity_ ? capacity_ * 2 : 1024);
        data_[size_++] = value;
    }

    void reserve(size_t count) {
        if (count <= capacity_) return;
        size_t bytes = round_up(count * sizeof(T));
        void* p = data_ ? ::mremap(data_, bytes_, bytes, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        // Small pages keep small pages: a huge page would zero 2 MiB for a few texts.
        if (bytes >= kHugeFrom) ::madvise(p, bytes, MADV_HUGEPAGE);
        data_ = static_cast<T*>(p);
        bytes_ = bytes;
        capacity_ = bytes / sizeof(T);
    }

    // `count` zero-valued elements (fresh mappings are zero: nothing is written).
    void assign_zero(size_t count) {
        release();
        reserve(count);
        size_ = count;
    }

private:
    static constexpr size_t kHugeFrom = size_t{8} << 20;
    static size_t round_up(size_t bytes) {
        constexpr size_t kStep = size_t{64} << 10;
        return (std::max(bytes, size_t{1}) + kStep - 1) / kStep * kStep;
    }
    void release() {
        if (data_) ::munmap(data_, bytes_);
        data_ = nullptr;
        size_ = capacity_ = bytes_ = 0;
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t bytes_ = 0;
};

}  // namespace trellisan
