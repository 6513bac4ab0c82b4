/*
 * Keeps the set of admitted paths and the table of host resources, each behind its own mutex.
 */
#include "framework/plugins/path_scope.h"
#include "framework/plugins/resource_table.h"

namespace lb::fw {

void PathScope::admit(const std::string& path) {
    std::lock_guard guard(lock_);
    admitted_.insert(path);
}

bool PathScope::allows(const std::string& path) const {
    std::lock_guard guard(lock_);
    // Only the exact spelling that was admitted is allowed.
    return admitted_.count(path) != 0;
}

ResourceTable::Rid ResourceTable::add(std::shared_ptr<HostResourceObject> resource) {
    std::lock_guard guard(lock_);
    // Ids count up from 1, and the counter never hands a closed id out again.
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
    std::lock_guard guard(lock_);
    // Erasing drops the table's reference; the object goes only when no other holder remains.
    return resources_.erase(rid) != 0;
}

}  // namespace lb::fw
