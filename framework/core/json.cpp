/*
 * Defines JsonBox's special members where the full JSON header is present: each box owns one heap
 * Json, a copy clones that value, and a move hands the pointer over.
 */
#include "framework/core/json.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace lb::fw {

JsonBox::JsonBox() : value_(std::make_unique<Json>()) {}
JsonBox::JsonBox(Json value) : value_(std::make_unique<Json>(std::move(value))) {}
JsonBox::JsonBox(const JsonBox& other) : value_(std::make_unique<Json>(*other.value_)) {}
JsonBox::JsonBox(JsonBox&& other) noexcept = default;
JsonBox& JsonBox::operator=(const JsonBox& other) {
    // The self-check stops a box from discarding the value it is about to copy from.
    if (this != &other) value_ = std::make_unique<Json>(*other.value_);
    return *this;
}
JsonBox& JsonBox::operator=(JsonBox&& other) noexcept = default;
JsonBox::~JsonBox() = default;

bool JsonBox::operator==(const JsonBox& other) const { return *value_ == *other.value_; }

}  // namespace lb::fw
