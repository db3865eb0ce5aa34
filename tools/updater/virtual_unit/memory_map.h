#pragma once

#include <cstdint>

// The memories an STM32F4 system boot loader exposes over DfuSe.
namespace vu {

enum class Memory { flash, otp, option_bytes, device_feature };

struct Region {
    Memory memory;
    uint32_t base;
    uint32_t size;
    const char* file; // backing file in the unit's folder
};

constexpr uint32_t flash_base = 0x08000000;
constexpr uint32_t flash_size = 1024 * 1024;
constexpr uint32_t otp_base = 0x1FFF7800;
constexpr uint32_t otp_data_size = 512;
constexpr uint32_t otp_lock_size = 16;
constexpr uint32_t otp_block_size = 32;
constexpr uint32_t option_bytes_base = 0x1FFFC000;
constexpr uint32_t option_bytes_size = 16;
constexpr uint32_t device_feature_base = 0xFFFF0000;
constexpr uint32_t device_feature_size = 4;

constexpr int region_count = 4;
extern const Region regions[region_count];

// The region that holds addr, or nullptr.
const Region* find_region(uint32_t addr);
const Region& region_of(Memory memory);

struct Sector {
    int number;
    uint32_t base;
    uint32_t size;
};

// The flash sector that holds addr (4 x 16 KiB, 1 x 64 KiB, 7 x 128 KiB); false outside flash.
bool flash_sector(uint32_t addr, Sector* sector);

} // namespace vu
