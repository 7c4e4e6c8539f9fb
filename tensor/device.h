#pragma once

#include <cstdint>
#include <string>

namespace tavro {

enum class DeviceType : int32_t { CPU = 0, CUDA = 1 };

// Where a tensor lives. Only the CPU ever holds data; "cuda" is a name that
// can be compared but never allocated on.
class Device {
public:
    // "cpu" or "cuda" in any letter case; anything else throws
    // std::invalid_argument "Unknown device type: <name as passed>".
    explicit Device(const std::string& name);
    Device(DeviceType type) : type_(type) {}  // NOLINT: implicit by design, Device(CPU)

    DeviceType type() const { return type_; }
    bool operator==(const Device& other) const { return type_ == other.type_; }
    bool operator!=(const Device& other) const { return type_ != other.type_; }

    // "cpu" for CPU, "cuda" for anything else.
    std::string type_string() const;

private:
    DeviceType type_;
};

}  // namespace tavro
