// One result type for the framework and the program: a value or an error that
// says what failed, with which input, and where it was raised.
#pragma once

#include <source_location>
#include <string>
#include <utility>
#include <variant>

namespace lb::fw {

struct Error {
    std::string message;
    std::source_location where = std::source_location::current();
};

inline Error make_error(std::string message,
                        std::source_location where = std::source_location::current()) {
    return Error{std::move(message), where};
}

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
