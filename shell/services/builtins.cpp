#include "builtins.hpp"

namespace services {

std::vector<std::unique_ptr<shell::Service>> builtin_services() {
    std::vector<std::unique_ptr<shell::Service>> list;
    return list;
}

}  // namespace services
