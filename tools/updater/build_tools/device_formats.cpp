/*
 * Builds the records by joining strings as raw bytes: a four-byte marker, the identity, then the
 * contents. Texts pass through text_field, so each later field sits at a fixed offset.
 */
#include "device_formats.h"

namespace device_formats {

namespace {
const std::string block_begin("\x12\x47\x23\x01", 4);
const std::string block_end("\x13\x47\x23\x01", 4);
const std::string otp_marker("\x11\x47\x23\x01", 4);
} // namespace

std::string identity(std::uint8_t type) {
    return std::string(1, static_cast<char>(type)) + std::string(3, '\xFF');
}

std::string text_field(const std::string& text) {
    // A text of 32 bytes or more fills the field and leaves no terminating zero.
    std::string field = text.substr(0, text_field_size);
    field.resize(text_field_size, '\0');
    return field;
}

std::string info_block(const std::string& identity, const std::string& name,
                       const std::string& revision,
                       const std::vector<std::pair<std::string, std::string>>& details) {
    // Two details give 4 + 4 + 64 + 128 + 4 = 204 bytes.
    std::string block = block_begin + identity + text_field(name) + text_field(revision);
    for (const auto& [key, value] : details) {
        block += text_field(key) + text_field(value);
    }
    return block + block_end;
}

std::string otp_record(const std::string& identity, const std::string& serial) {
    return otp_marker + identity + serial;
}

} // namespace device_formats
