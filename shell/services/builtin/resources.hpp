#pragma once
// "resources": lets go of any object the page holds by number.

#include "../services.hpp"

namespace services::builtin {

class ResourcesService : public TableService {
public:
    ResourcesService();
};

}  // namespace services::builtin
