/*
 * Records each folder's device and inode pair under a mutex; only the first offer of a given pair
 * returns true.
 */
#include "serve/visited_folders.hpp"

namespace trellisan::serve {

bool VisitedFolders::first_visit(const struct stat& st) {
    std::lock_guard lock(mutex_);
    return seen_.emplace(st.st_dev, st.st_ino).second;
}

bool VisitedFolders::first_visit(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && first_visit(st);
}

}  // namespace trellisan::serve
