#pragma once
// The key-value store service "store": JSON files in the store folder of the
// application's data folder, each held in memory while it is loaded and named by a resource id.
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

// The stores' own folder inside the application's data folder, which the web
// view shares for its profile (local storage among it): a store path can
// never name one of the web view's files.
inline constexpr const char* kStoreFolder = "store";
std::string store_folder(const std::string& data_dir);

// The file that a store path names below store_dir, or the refusal: the path
// must be relative, may not climb out with "..", and may not lead out through
// a symbolic link (links are followed; the file is where they lead).
shell::Result<std::string> resolve_store_path(const std::string& store_dir, const shell::Json& path);

class StoreService : public TableService {
public:
    // data_dir: the application's per-user data folder; stores go in its
    // store_folder().
    explicit StoreService(const std::string& data_dir);

private:
    struct Registry;
    std::string store_dir_;
    std::shared_ptr<Registry> registry_;
};

}  // namespace services
