// Preloaded into the program by end-to-end tests: every allocation larger than
// FAIL_ALLOC_ABOVE bytes fails as if memory had run out.
#include <cstdlib>
#include <new>

namespace {
std::size_t limit() {
    static const std::size_t value = [] {
        const char* v = std::getenv("FAIL_ALLOC_ABOVE");
        return v ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : std::size_t{0};
    }();
    return value;
}
}  // namespace

void* operator new(std::size_t n) {
    if (limit() != 0 && n > limit()) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
