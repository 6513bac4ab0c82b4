/*
 * Turns an errno value into a failed-kind Error, with strerror's text as its message.
 */
#include "framework/core/result.h"

#include <cstring>

namespace lb::fw {

Error system_error(int error_number, std::source_location where) {
    return Error{ErrorKind::failed, std::strerror(error_number), error_number, where};
}

}  // namespace lb::fw
