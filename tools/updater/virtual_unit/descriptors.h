#pragma once

#include <cstdint>
#include <string>
#include <vector>

// USB descriptors of the STM32F4 system boot loader in DFU mode, byte for byte.
namespace vu {

constexpr uint16_t vendor_id = 0x0483;
constexpr uint16_t product_id = 0xdf11;
constexpr uint16_t bcd_device = 0x2200;
constexpr uint16_t transfer_size = 2048;
constexpr uint16_t dfuse_version = 0x011a;
constexpr uint8_t max_packet_size0 = 64;
constexpr int alt_count = 4;
constexpr uint8_t serial_string_index = 3;
constexpr uint8_t dfu_functional_type = 0x21;

std::vector<uint8_t> device_descriptor();
// The whole configuration: interface 0 with its alternate settings and the DFU functional
// descriptor after the last one, where the boot loader puts it.
std::vector<uint8_t> configuration_descriptor();
std::vector<uint8_t> dfu_functional_descriptor();

// The text of a string descriptor; false when the unit has no such string.
bool string_text(uint8_t index, const std::string& serial, std::string* text);
// String descriptor in UTF-16LE; index 0 is the list of language ids.
std::vector<uint8_t> string_descriptor(uint8_t index, const std::string& serial);

} // namespace vu
