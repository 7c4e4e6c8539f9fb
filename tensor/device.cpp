#include "device.h"

#include <stdexcept>

namespace tavro {

namespace {

// Classic-locale lower-casing done by hand: only A-Z change, every other byte
// (non-ASCII included) is kept, whatever locale the process runs in.
std::string ascii_lower(const std::string& name) {
    std::string lower_str = name;
    for (char& c : lower_str) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower_str;
}

DeviceType parse_device_type(const std::string& name) {
    const std::string lower_str = ascii_lower(name);
    if (lower_str == "cpu") return DeviceType::CPU;
    if (lower_str == "cuda") return DeviceType::CUDA;
    throw std::invalid_argument("Unknown device type: " + name);
}

}  // namespace

Device::Device(const std::string& name) : type_(parse_device_type(name)) {}

std::string Device::type_string() const {
    return type_ == DeviceType::CPU ? "cpu" : "cuda";
}

}  // namespace tavro
