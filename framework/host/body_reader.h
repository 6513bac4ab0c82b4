// The body of one scheme request, read only once the host has decided from
// the request's head that it wants it: the platform's request may not allow
// some bodies to be touched at all (WebKit's Blob-backed ones).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "framework/core/bytes.h"
#include "framework/core/result.h"

namespace lb::fw {

class BodyReader {
public:
    virtual ~BodyReader() = default;

    // Reads the whole body, at most `limit` + 1 bytes (one more shows that
    // it is longer), into one buffer sized from `expected` when given and
    // never beyond `limit` + 1. Calls `done` exactly once, on the main
    // thread, now or later. Called at most once, on the main thread; the
    // reader may be destroyed as soon as it returns.
    virtual void read(std::optional<std::size_t> expected, std::size_t limit,
                      std::function<void(Result<Bytes>)> done) = 0;
};

using BodyReaderPtr = std::unique_ptr<BodyReader>;

}  // namespace lb::fw
