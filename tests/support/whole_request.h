// A request read whole, through both of the router's steps: what the GTK
// adapter does with a request whose body it has already read.
#pragma once

#include <utility>
#include <variant>

#include "framework/host/router.h"

namespace lb::fw::fakes {

inline void route_whole(RequestRouter& router, SchemeRequest request, const Origin& origin, WindowState& window,
                        std::string_view webview_label, FinishRequest finish) {
    auto started = router.begin(request);
    if (auto* answer = std::get_if<SchemeResponse>(&started)) {
        finish(std::move(*answer));
        return;
    }
    router.complete(std::get<BridgeHead>(std::move(started)), std::move(request.body), origin, window, webview_label,
                    std::move(finish));
}

}  // namespace lb::fw::fakes
