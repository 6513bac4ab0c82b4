// The system dialogs that the dialog plugin shows. The GTK adapter provides
// them; tests provide fakes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lb::fw {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;   // "png", without a dot
};

struct SaveDialogOptions {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
};

struct MessageDialogOptions {
    std::string message;
    std::optional<std::string> title;
};

class NativeDialogs {
public:
    virtual ~NativeDialogs() = default;

    // All three run on the main thread and answer later, without blocking it.
    virtual void save_file(SaveDialogOptions options,
                           std::function<void(std::optional<std::string> path)> done) = 0;
    virtual void message(MessageDialogOptions options, std::function<void()> done) = 0;
    virtual void confirm(MessageDialogOptions options, std::function<void(bool)> done) = 0;
};

}  // namespace lb::fw
