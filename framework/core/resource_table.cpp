#include "framework/core/resource_table.h"

namespace lb::fw {

ResourceTable::Rid ResourceTable::add(std::shared_ptr<HostResourceObject> resource) {
    std::lock_guard guard(lock_);
    Rid rid = next_++;
    resources_.emplace(rid, std::move(resource));
    return rid;
}

std::shared_ptr<HostResourceObject> ResourceTable::get(Rid rid) const {
    std::lock_guard guard(lock_);
    auto it = resources_.find(rid);
    return it == resources_.end() ? nullptr : it->second;
}

bool ResourceTable::close(Rid rid) {
    std::shared_ptr<HostResourceObject> released;
    {
        std::lock_guard guard(lock_);
        auto it = resources_.find(rid);
        if (it == resources_.end()) return false;
        released = std::move(it->second);
        resources_.erase(it);
    }
    // `released` goes out of scope here, outside the lock: closing a file
    // must not hold up the whole table.
    return true;
}

}  // namespace lb::fw
