// Host resources held for the page (open files), by resource id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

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

    // The resource under `rid` when it is a `T`, else null.
    template <class T>
    std::shared_ptr<T> get_as(Rid rid) const {
        return std::dynamic_pointer_cast<T>(get(rid));
    }

private:
    mutable std::mutex lock_;
    std::map<Rid, std::shared_ptr<HostResourceObject>> resources_;
    Rid next_ = 1;
};

}  // namespace lb::fw
