/*
 * Implements NativeDialogs on GTK 3: a save dialog through GtkFileChooserNative, and message and
 * confirm boxes through GtkMessageDialog. Each call builds its dialog and moves the caller's
 * callback into a heap record, which is tied to the "response" signal with a destroy notify that
 * deletes it. The dialog is then shown without waiting. The response handler moves the callback
 * out, tears the dialog down, and only then answers inside a guard, so nothing thrown goes back
 * into GTK.
 */
#include "framework/gtk/native_dialogs_gtk.h"

#include <cctype>
#include <exception>
#include <memory>

#include "framework/gtk/glib_ptr.h"

namespace lb::fw {
namespace {

using gtk::GCharPtr;
using gtk::GObjectPtr;

// GTK 3 matches patterns case-sensitively; "*.[pP][nN][gG]" also finds
// "CARD.PNG".
std::string pattern_for(const std::string& extension) {
    // An empty extension or "*" matches every file.
    if (extension == "*" || extension.empty()) return "*";
    std::string pattern = "*.";
    for (const char c : extension) {
        const auto byte = static_cast<unsigned char>(c);
        // A byte is bracketed only when it is an ASCII letter; any other byte keeps its own value.
        if (std::isalpha(byte) && byte < 0x80) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(byte));
            pattern += static_cast<char>(std::toupper(byte));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // Glob metacharacters are escaped so they match themselves, e.g. "t*" gives
            // "*.[tT]\*".
            pattern += '\\';
            pattern += c;
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// An existing directory becomes the current folder. Otherwise the text after the last slash is the
// proposed name and the text before it is the folder, e.g. "/tmp/out.txt" opens /tmp with the name
// "out.txt".
void apply_default_path(GtkFileChooser* chooser, const std::string& path) {
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        gtk_file_chooser_set_current_name(chooser, path.c_str());
        return;
    }
    // A slash at index 0, as in "/a.txt", leaves the root as the folder. A relative folder is not
    // applied, and a trailing slash sets no name.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    if (g_path_is_absolute(folder.c_str())) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    if (slash + 1 < path.size()) gtk_file_chooser_set_current_name(chooser, path.c_str() + slash + 1);
}

// Heap record for a message or confirm callback. It is owned by its signal connection and deleted
// by that connection's destroy notify.
template <class Done>
struct Pending {
    Done done;
};

// Also holds the only reference to the native dialog, which keeps the dialog alive while it is
// shown.
struct PendingSave {
    std::function<void(std::optional<std::string>)> done;
    GObjectPtr<GtkFileChooserNative> dialog;  // held until it has answered
};

// Drops the dialog once its "response" signal has finished.
void release_when_idle(GObjectPtr<GtkFileChooserNative> dialog) {
    // The idle source does nothing but hold the handle. Its destroy notify deletes the handle,
    // which unrefs the dialog on a later main-loop iteration instead of inside that dialog's own
    // signal handler.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
        new GObjectPtr<GtkFileChooserNative>(std::move(dialog)),
        +[](gpointer held) { delete static_cast<GObjectPtr<GtkFileChooserNative>*>(held); });
}

// Main thread only, like every function here. No exception may leave a GLib
// callback, so the answers are given inside a guard.
template <class F>
void guarded(F&& answer) {
    try {
        answer();
    } catch (const std::exception& e) {
        g_warning("a dialog's answer failed: %s", e.what());
    } catch (...) {
        g_warning("a dialog's answer failed");
    }
}

class GtkNativeDialogs final : public NativeDialogs {
public:
    explicit GtkNativeDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

    void save_file(SaveDialogOptions options,
                   std::function<void(std::optional<std::string>)> done) override {
        // The parent is looked up each time a dialog opens. With no lookup, or a null result, the
        // dialog has no parent.
        GtkWindow* parent = parent_ ? parent_() : nullptr;
        GObjectPtr<GtkFileChooserNative> owned(gtk_file_chooser_native_new(
            options.title ? options.title->c_str() : nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE,
            nullptr, nullptr));
        GtkFileChooserNative* native = owned.get();
        auto* chooser = GTK_FILE_CHOOSER(native);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        for (const auto& filter : options.filters) {
            GtkFileFilter* gtk_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
            for (const auto& extension : filter.extensions)
                gtk_file_filter_add_pattern(gtk_filter, pattern_for(extension).c_str());
            gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
        }
        if (options.default_path) apply_default_path(chooser, *options.default_path);

        // From here the signal connection owns pending. Its destroy notify deletes it, together
        // with any dialog reference it still holds.
        auto* pending = new PendingSave{std::move(done), std::move(owned)};
        g_signal_connect_data(
            native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                auto* pending = static_cast<PendingSave*>(data);
                std::optional<std::string> chosen;
                // Only GTK_RESPONSE_ACCEPT yields a path; every other response, including a close,
                // answers nullopt.
                if (response == GTK_RESPONSE_ACCEPT) {
                    GCharPtr filename(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
                    GCharPtr text(filename ? g_filename_to_utf8(filename.get(), -1, nullptr, nullptr, nullptr)
                                           : nullptr);
                    if (text) chosen = std::string(text.get());
                    else if (filename) g_warning("the chosen file name is not UTF-8 text; the save is cancelled");
                }
                // The callback is moved out and cleared first, so a second response answers
                // nothing. The dialog reference is handed to an idle source rather than dropped
                // here.
                auto done = std::move(pending->done);
                pending->done = nullptr;
                if (pending->dialog) release_when_idle(std::move(pending->dialog));
                if (done) guarded([&] { done(std::move(chosen)); });
            }),
            pending, +[](gpointer data, GClosure*) { delete static_cast<PendingSave*>(data); },
            G_CONNECT_DEFAULT);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    }

    void message(MessageDialogOptions options, std::function<void()> done) override {
        GtkWidget* dialog = make_box(options, GTK_MESSAGE_INFO, GTK_BUTTONS_OK);
        using MessageDone = std::function<void()>;
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* box, gint, gpointer data) {
                auto* pending = static_cast<Pending<MessageDone>*>(data);
                MessageDone done = std::move(pending->done);
                pending->done = nullptr;
                // The callback was moved out of pending before the box is destroyed, so it still
                // exists if that destruction deletes pending.
                gtk_widget_destroy(GTK_WIDGET(box));
                if (done) guarded([&] { done(); });
            }),
            new Pending<MessageDone>{std::move(done)},
            +[](gpointer data, GClosure*) { delete static_cast<Pending<MessageDone>*>(data); },
            G_CONNECT_DEFAULT);
        gtk_widget_show(dialog);
    }

    void confirm(MessageDialogOptions options, std::function<void(bool)> done) override {
        GtkWidget* dialog = make_box(options, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL);
        using ConfirmDone = std::function<void(bool)>;
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                auto* pending = static_cast<Pending<ConfirmDone>*>(data);
                ConfirmDone done = std::move(pending->done);
                pending->done = nullptr;
                gtk_widget_destroy(GTK_WIDGET(box));
                // Only OK counts as yes; Cancel, closing the box, or any other response answers
                // false.
                if (done) guarded([&] { done(response == GTK_RESPONSE_OK); });
            }),
            new Pending<ConfirmDone>{std::move(done)},
            +[](gpointer data, GClosure*) { delete static_cast<Pending<ConfirmDone>*>(data); },
            G_CONNECT_DEFAULT);
        gtk_widget_show(dialog);
    }

private:
    // The message is passed through a "%s" format, so any percent signs in it are shown as text.
    // The box is modal and is destroyed along with its parent.
    GtkWidget* make_box(const MessageDialogOptions& options, GtkMessageType type, GtkButtonsType buttons) {
        GtkWindow* parent = parent_ ? parent_() : nullptr;
        GtkWidget* dialog = gtk_message_dialog_new(
            parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
            buttons, "%s", options.message.c_str());
        if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
        return dialog;
    }

    std::function<GtkWindow*()> parent_;
};

}  // namespace

std::unique_ptr<NativeDialogs> make_gtk_native_dialogs(std::function<GtkWindow*()> parent) {
    return std::make_unique<GtkNativeDialogs>(std::move(parent));
}

}  // namespace lb::fw
