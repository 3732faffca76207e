#pragma once
// Objects the page holds by number (images, menus, trays, open readers):
// one table per application, shared by the services, safe from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace shell {

using ResourceId = std::uint32_t;

class ResourceTable {
public:
    template <class T>
    ResourceId add(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        const ResourceId rid = next_++;
        entries_[rid] = Entry{std::type_index(typeid(T)), std::move(object)};
        return rid;
    }

    // The object, or null when the id is unknown or names an object of another type.
    template <class T>
    std::shared_ptr<T> get(ResourceId rid) const {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(rid);
        if (found == entries_.end() || found->second.type != std::type_index(typeid(T))) return nullptr;
        return std::static_pointer_cast<T>(found->second.object);
    }

    // Drops the table's hold on the object; false when the id is unknown.
    bool close(ResourceId rid) {
        std::shared_ptr<void> dropped;  // released outside the lock
        std::lock_guard lock(mutex_);
        auto found = entries_.find(rid);
        if (found == entries_.end()) return false;
        dropped = std::move(found->second.object);
        entries_.erase(found);
        return true;
    }

private:
    struct Entry {
        std::type_index type = std::type_index(typeid(void));
        std::shared_ptr<void> object;
    };
    mutable std::mutex mutex_;
    ResourceId next_ = 1;
    std::unordered_map<ResourceId, Entry> entries_;
};

}  // namespace shell
