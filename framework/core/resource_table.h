// Host resources held for the page (open files), by resource id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace lb::fw {

// A resource lives while the table or a running command holds it; closing
// drops the table's hold, and the last holder releases it.
class HostResourceObject {
public:
    virtual ~HostResourceObject() = default;
};

class ResourceTable {
public:
    using Rid = std::uint32_t;

    Rid add(std::shared_ptr<HostResourceObject> resource);
    std::shared_ptr<HostResourceObject> get(Rid rid) const;
    bool close(Rid rid);   // false when no such resource

    // Adds `resource` unless the table holds `limit` resources of its kind
    // already; then answers none.
    template <class T>
    std::optional<Rid> add_within(std::shared_ptr<T> resource, std::size_t limit) {
        std::lock_guard guard(lock_);
        if (count_locked<T>() >= limit) return std::nullopt;
        Rid rid = next_++;
        resources_.emplace(rid, std::move(resource));
        return rid;
    }

    template <class T>
    std::size_t count() const {
        std::lock_guard guard(lock_);
        return count_locked<T>();
    }

    // The resource under `rid` when it is a `T`, else null.
    template <class T>
    std::shared_ptr<T> get_as(Rid rid) const {
        return std::dynamic_pointer_cast<T>(get(rid));
    }

private:
    template <class T>
    std::size_t count_locked() const {
        std::size_t held = 0;
        for (const auto& [rid, resource] : resources_)
            if (dynamic_cast<const T*>(resource.get())) ++held;
        return held;
    }

    mutable std::mutex lock_;
    std::map<Rid, std::shared_ptr<HostResourceObject>> resources_;
    Rid next_ = 1;
};

}  // namespace lb::fw
