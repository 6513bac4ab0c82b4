// Host resources held for the page (open files), by resource id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace lb::fw {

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

private:
    mutable std::mutex lock_;
    std::map<Rid, std::shared_ptr<HostResourceObject>> resources_;
    Rid next_ = 1;
};

}  // namespace lb::fw
