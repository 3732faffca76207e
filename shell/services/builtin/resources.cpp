/*
 * Answers "resources|close" by dropping the numbered object from the app's resource table.
 */
#include "resources.hpp"

#include "call_args.hpp"
#include "shell/window.hpp"

namespace services::builtin {

ResourcesService::ResourcesService() : TableService("resources") {
    on("close", [](shell::ServiceCall& call) {
        auto rid = integer_arg(call, "rid", 0, UINT32_MAX);
        if (!rid) return call.reply.reject(rid.error());
        // An id the table does not hold is rejected with its number.
        if (!call.app.resources().close(static_cast<shell::ResourceId>(*rid)))
            return call.reply.reject("no resource with the id " + std::to_string(*rid));
        call.reply.resolve(nullptr);
    });
}

}  // namespace services::builtin
