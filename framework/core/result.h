// One result type for the framework and the program: a value or an error that
// says what failed, with which input, of what kind, and where it was raised.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace lb::fw {

// What kind of failure an error is. The page is answered with one HTTP
// status for each kind (host/bridge_protocol.h).
enum class ErrorKind {
    bad_request,         // a request, header or body that is not as the bridge sends them
    forbidden,           // a sender that may not ask anything: no invoke key, no window of ours
    not_found,           // nothing is served at that address
    method_not_allowed,  // a command not sent with POST
    too_large,           // a body or header beyond its limit
    failed,              // a command that failed, or that admission refused
};

struct Error {
    ErrorKind kind = ErrorKind::failed;
    std::string message;
    int error_number = 0;  // the errno value behind it, where a system call failed
    std::source_location where = std::source_location::current();

    // The same error with `lead` before its message.
    Error led_by(std::string_view lead) const {
        Error led = *this;
        led.message.insert(0, lead);
        return led;
    }
};

inline Error make_error(std::string message, std::source_location where = std::source_location::current()) {
    return Error{ErrorKind::failed, std::move(message), 0, where};
}

inline Error make_error(ErrorKind kind, std::string message,
                        std::source_location where = std::source_location::current()) {
    return Error{kind, std::move(message), 0, where};
}

// A system call that failed with `error_number`: its text is the message.
Error system_error(int error_number, std::source_location where = std::source_location::current());

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

private:
    Error error_{};
    bool failed_ = false;
};

}  // namespace lb::fw

// Pass an error up in one word: LB_TRY(auto x, compute());
#define LB_TRY_CONCAT_(a, b) a##b
#define LB_TRY_NAME_(line) LB_TRY_CONCAT_(lb_try_result_, line)
#define LB_TRY(decl, expr)                                   \
    auto LB_TRY_NAME_(__LINE__) = (expr);                    \
    if (!LB_TRY_NAME_(__LINE__).ok())                        \
        return LB_TRY_NAME_(__LINE__).error();               \
    decl = std::move(LB_TRY_NAME_(__LINE__)).value()
