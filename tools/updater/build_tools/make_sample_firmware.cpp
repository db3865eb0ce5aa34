// Writes a plausible STM32F4 flash image to embed when the engineer names none:
// a vector table, the firmware-information block, then code-like filler.
// Usage: make_sample_firmware OUT.bin REVISION BUILD_TIME SOURCE_REV [SIZE]
#include "device_formats.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t flash_base = 0x08000000;
constexpr std::size_t vector_count = 98; // Cortex-M4 core vectors plus STM32F4 interrupts
constexpr std::size_t block_offset = 0x200;
constexpr std::uint8_t product_type = 36;

void put32(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Every text keeps its terminating zero.
void check_field(const std::string& text) {
    if (text.size() >= device_formats::text_field_size) {
        std::fprintf(stderr, "make_sample_firmware: text longer than 31 bytes: %s\n", text.c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s OUT.bin REVISION BUILD_TIME SOURCE_REV [SIZE]\n", argv[0]);
        return 2;
    }
    const std::size_t size = argc > 5 ? std::strtoul(argv[5], nullptr, 0) : 0x3FC00;
    const std::vector<std::pair<std::string, std::string>> details = {
        {"build_time", argv[3]},
        {"source_revision", argv[4]},
        {"toolchain", "arm-none-eabi-gcc 12.2"},
    };
    check_field(argv[2]);
    for (const auto& [key, value] : details) {
        check_field(key);
        check_field(value);
    }
    const std::string block = device_formats::info_block(device_formats::identity(product_type),
                                                         "Twel", argv[2], details);
    const std::size_t block_size = block.size();
    if (size < block_offset + block_size) {
        std::fprintf(stderr, "make_sample_firmware: size too small\n");
        return 2;
    }
    std::vector<std::uint8_t> image(size, 0xFF);

    // Initial stack pointer at the top of SRAM1, reset handler just past the block,
    // every other vector on a default handler; Thumb bit set as the core requires.
    const std::uint32_t code_start =
        flash_base + block_offset + static_cast<std::uint32_t>(block_size);
    put32(image, 0, 0x20020000);
    put32(image, 4, (code_start + 0x40) | 1u);
    for (std::size_t v = 2; v < vector_count; ++v) {
        put32(image, 4 * v, (code_start + 0x20) | 1u);
    }

    std::memcpy(&image[block_offset], block.data(), block_size);

    // Filler that looks like Thumb-2 code: halfword instructions from a fixed
    // generator, so the image is the same on every build.
    std::uint32_t state = 0x2545F491;
    const std::size_t code_begin = block_offset + block_size;
    const std::size_t code_end = size - 256; // leave the last bytes erased, as linkers do
    for (std::size_t at = code_begin; at + 1 < code_end; at += 2) {
        state = state * 1664525u + 1013904223u;
        const std::uint16_t opcodes[] = {0xB580, 0x4770, 0x2000, 0x6800, 0x6008, 0xF000,
                                         0x4618, 0x3001, 0x2800, 0xD1FA, 0xBD80, 0x4B02};
        std::uint16_t op = opcodes[(state >> 24) % 12] | ((state >> 8) & 0x00FF & 0x7);
        image[at] = static_cast<std::uint8_t>(op);
        image[at + 1] = static_cast<std::uint8_t>(op >> 8);
    }

    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(image.data(), 1, image.size(), out) != image.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
