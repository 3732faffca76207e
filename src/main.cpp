/*
 * Names the calling thread main, then runs the whole application on it.
 */
#include <pthread.h>

#include "app_lib/app_lib.hpp"

namespace {
void app_main() { app_lib::run(); }
}  // namespace

int main() {
    pthread_setname_np(pthread_self(), "main");
    app_main();
    return 0;
}
