#include "app/startup.hpp"

#include "common/subprocess.hpp"

namespace trellisan::app {

int main_entry(int, char**) {
    ignore_sigpipe();
    return 2;
}

}  // namespace trellisan::app
