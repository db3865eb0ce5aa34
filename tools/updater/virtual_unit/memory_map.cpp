/*
 * Looks up which memory an address belongs to and, within flash, the sector's number, base and
 * size. The lookups scan one constant table.
 */
#include "memory_map.h"

namespace vu {

const Region regions[region_count] = {
    {Memory::flash, flash_base, flash_size, "flash.bin"},
    // The lock bytes follow the 16 data blocks directly.
    {Memory::otp, otp_base, otp_data_size + otp_lock_size, "otp.bin"},
    {Memory::option_bytes, option_bytes_base, option_bytes_size, "option_bytes.bin"},
    {Memory::device_feature, device_feature_base, device_feature_size, "device_feature.bin"},
};

const Region* find_region(uint32_t addr) {
    for (const Region& r : regions) {
        // Subtracting the base avoids an end address, which could wrap for a region near the top
        // of 32 bits.
        if (addr >= r.base && addr - r.base < r.size)
            return &r;
    }
    return nullptr;
}

const Region& region_of(Memory memory) {
    for (const Region& r : regions) {
        if (r.memory == memory)
            return r;
    }
    return regions[0];
}

bool flash_sector(uint32_t addr, Sector* sector) {
    if (addr < flash_base || addr - flash_base >= flash_size)
        return false;
    const uint32_t off = addr - flash_base;
    constexpr uint32_t k16 = 16 * 1024, k64 = 64 * 1024, k128 = 128 * 1024;
    if (off < 4 * k16) {
        *sector = {int(off / k16), flash_base + off / k16 * k16, k16};
    } else if (off < 4 * k16 + k64) {
        *sector = {4, flash_base + 4 * k16, k64};
    } else {
        // The offset is at least 128 KiB here, so this cannot underflow. Offset 0x50000 gives n =
        // 1: sector 6, base 0x08040000.
        const uint32_t n = (off - k128) / k128;
        *sector = {int(5 + n), flash_base + k128 + n * k128, k128};
    }
    return true;
}

} // namespace vu
