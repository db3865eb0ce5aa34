/*
 * Builds the unit's USB descriptors as byte vectors, computed afresh on each call from the
 * constants in the header. The configuration descriptor embeds the DFU functional descriptor, and
 * its alternate settings refer by index to the string table kept here. The serial is passed in by
 * the caller because it belongs to the unit and not to the table. No state is kept, so the calls
 * may come in any order.
 */
#include "descriptors.h"

namespace vu {

namespace {

// The position in this table is the USB string index. The null entries hold places for indexes
// that string_text() and string_descriptor() settle before they look here.
const char* const strings[] = {
    nullptr, // 0: language ids
    "STMicroelectronics",
    "STM32  BOOTLOADER",
    nullptr, // 3: the unit's serial
    "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg",
    "@Option Bytes  /0x1FFFC000/01*016 e",
    "@OTP Memory /0x1FFF7800/01*512 e,01*016 e",
    "@Device Feature/0xFFFF0000/01*004 e",
};
// Alternate setting 0 gets string 4 and setting 3 gets string 7, so the memory names must stay
// together at the end, in the order of the alternate settings.
constexpr uint8_t first_alt_string = 4;
constexpr int string_count = int(sizeof strings / sizeof strings[0]);

uint8_t lo(uint16_t v) {
    return uint8_t(v & 0xFF);
}
uint8_t hi(uint16_t v) {
    return uint8_t(v >> 8);
}

} // namespace

std::vector<uint8_t> device_descriptor() {
    return {18,
            0x01,
            0x00,
            0x02, // bcdUSB 2.00
            0x00,
            0x00,
            0x00,
            max_packet_size0,
            lo(vendor_id),
            hi(vendor_id),
            lo(product_id),
            hi(product_id),
            lo(bcd_device),
            hi(bcd_device),
            1,
            2,
            serial_string_index,
            1}; // one configuration
}

std::vector<uint8_t> dfu_functional_descriptor() {
    return {9,
            dfu_functional_type,
            0x0B, // can download, can upload, will detach
            0xFF,
            0x00, // detach time-out 255 ms
            lo(transfer_size),
            hi(transfer_size),
            lo(dfuse_version),
            hi(dfuse_version)};
}

std::vector<uint8_t> configuration_descriptor() {
    const std::vector<uint8_t> functional = dfu_functional_descriptor();
    // The total goes into the header, so it is worked out first: 9 + 4 * 9 + 9 = 54 bytes.
    const uint16_t total = uint16_t(9 + alt_count * 9 + functional.size());
    std::vector<uint8_t> d = {
        9, 0x02, lo(total), hi(total), 1 /* interfaces */, 1 /* bConfigurationValue */,
        0, 0xC0, 50};
    for (int alt = 0; alt < alt_count; ++alt) {
        const std::vector<uint8_t> intf = {9,
                                           0x04,
                                           0 /* interface */,
                                           uint8_t(alt),
                                           0,
                                           0xFE,
                                           0x01,
                                           0x02,
                                           uint8_t(first_alt_string + alt)};
        d.insert(d.end(), intf.begin(), intf.end());
    }
    d.insert(d.end(), functional.begin(), functional.end());
    return d;
}

bool string_text(uint8_t index, const std::string& serial, std::string* text) {
    if (index == serial_string_index) {
        *text = serial;
        return true;
    }
    // Index 3 has returned above, so no null pointer reaches the assignment below. On false, *text
    // is left as it was.
    if (index == 0 || index >= string_count)
        return false;
    *text = strings[index];
    return true;
}

std::vector<uint8_t> string_descriptor(uint8_t index, const std::string& serial) {
    if (index == 0)
        return {4, 0x03, 0x09, 0x04}; // English (United States)
    std::string text;
    if (!string_text(index, serial, &text))
        return {};
    // The length must fit in one byte: 126 characters give 2 + 252 = 254, while 127 would give 256
    // and wrap to 0.
    if (text.size() > 126)
        text.resize(126);
    std::vector<uint8_t> d = {uint8_t(2 + 2 * text.size()), 0x03};
    // A zero high byte is enough to turn ASCII into UTF-16LE; other characters would need a real
    // conversion.
    for (const char c : text) {
        d.push_back(uint8_t(c));
        d.push_back(0);
    }
    return d;
}

} // namespace vu
