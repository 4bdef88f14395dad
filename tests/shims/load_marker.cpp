// A library that leaves a mark when anything loads it: tests hand it to tshark through
// hostile arguments (a PKCS #11 provider table) and check that it never ran.
#include <cstdio>
#include <cstdlib>

namespace {
__attribute__((constructor)) void mark_loaded() {
    const char* path = std::getenv("TRELLISAN_TEST_MARKER");
    if (!path) return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fputs("loaded\n", f);
        std::fclose(f);
    }
}
}  // namespace
