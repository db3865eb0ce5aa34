#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The unit's records as bytes: the firmware-information block in its flash and the product
// record in its OTP area. Plain C++, so that the build's own tools can use it without Qt.
namespace device_formats {

inline constexpr std::size_t text_field_size = 32;

// The type byte and three 0xFF bytes that follow each record's marker.
std::string identity(std::uint8_t type);

// The text, zero-filled to 32 bytes; longer text is cut.
std::string text_field(const std::string& text);

// Begin marker, identity, name and revision, each detail as a key and a value field, end marker.
std::string info_block(const std::string& identity, const std::string& name,
                       const std::string& revision,
                       const std::vector<std::pair<std::string, std::string>>& details = {});

// 16 bytes: marker, identity and 8 bytes of serial number.
std::string otp_record(const std::string& identity,
                       const std::string& serial = std::string(8, '\0'));

} // namespace device_formats
