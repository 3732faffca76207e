#pragma once
// "webview": every window holds one web view with the window's label.

#include "../services.hpp"

namespace services::builtin {

class WebviewService : public TableService {
public:
    WebviewService();
};

}  // namespace services::builtin
