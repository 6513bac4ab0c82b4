// The JSON value of commands and configuration; keys keep their order.
// Only the forward declarations: a file that builds or reads values includes
// <nlohmann/json.hpp> itself, so that the rest compile without it.
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace lb::fw {

using Json = nlohmann::ordered_json;

// A JSON value for records and variants in headers, where Json itself is an
// incomplete type. Its special members are compiled once, in json.cpp, so
// that a file which only moves, copies or destroys such a record needs no
// full header. A moved-from box holds nothing until it is assigned again.
class JsonBox {
public:
    JsonBox();  // null
    JsonBox(Json value);  // implicit: a value goes where a box is taken
    JsonBox(const JsonBox& other);
    JsonBox(JsonBox&& other) noexcept;
    JsonBox& operator=(const JsonBox& other);
    JsonBox& operator=(JsonBox&& other) noexcept;
    ~JsonBox();

    Json& operator*() { return *value_; }
    const Json& operator*() const { return *value_; }
    Json* operator->() { return value_.get(); }
    const Json* operator->() const { return value_.get(); }

    bool operator==(const JsonBox& other) const;  // the values compare equal

private:
    std::unique_ptr<Json> value_;
};

}  // namespace lb::fw
