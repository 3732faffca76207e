#pragma once
// The key-value store service "store": JSON files below the application's data
// folder, each held in memory while it is loaded and named by a resource id.
//
// load { path, options?: { defaults?, autoSave?, createNew? } } answers the id
// (the same id again for a store that is already loaded); get_store { path }
// answers the id or null. With { rid }: set { key, value }, get { key }
// ([value, exists]), has, delete, clear, reset (back to the defaults), keys,
// values, entries, length, reload (from the file), save. Changes are saved
// soon after they are made unless autoSave is false; saving replaces the file
// in one step (mode 0600).

#include <memory>
#include <string>

#include "services.hpp"

namespace services {

// The file that a store path names below data_dir, or the refusal: the path
// must be relative and may not climb out with "..".
shell::Result<std::string> resolve_store_path(const std::string& data_dir, const shell::Json& path);

class StoreService : public TableService {
public:
    explicit StoreService(std::string data_dir);

private:
    struct Registry;
    std::string data_dir_;
    std::shared_ptr<Registry> registry_;
};

}  // namespace services
