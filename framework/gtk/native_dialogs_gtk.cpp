#include "framework/gtk/native_dialogs_gtk.h"

namespace lb::fw {
namespace {

class GtkNativeDialogs final : public NativeDialogs {
public:
    explicit GtkNativeDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
    void save_file(SaveDialogOptions, std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    void message(MessageDialogOptions, std::function<void()> done) override { done(); }
    void confirm(MessageDialogOptions, std::function<void(bool)> done) override { done(false); }

private:
    std::function<GtkWindow*()> parent_;
};

}  // namespace

std::unique_ptr<NativeDialogs> make_gtk_native_dialogs(std::function<GtkWindow*()> parent) {
    return std::make_unique<GtkNativeDialogs>(std::move(parent));
}

}  // namespace lb::fw
