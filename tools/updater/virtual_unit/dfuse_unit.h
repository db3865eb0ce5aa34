#pragma once

#include "unit_store.h"

#include <cstdint>

// The DfuSe side of the boot loader: DFU class requests on interface 0 and what they do to
// the unit's state and memories.
namespace vu {

struct Setup {
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

// STM32F4 flash times (x32 parallelism), typical or worst case, reported as poll time-outs
// when timing is on.
int sector_erase_ms(uint32_t sector_size, FlashTimes times = FlashTimes::typical);
int mass_erase_ms(FlashTimes times = FlashTimes::typical);
int program_ms(uint32_t length, FlashTimes times = FlashTimes::typical);

// Timing from the environment (VIRTUAL_UNIT_TIMING=1 or 0) overrides the unit's setting.
bool timing_enabled(const UnitState& state);

class DfuseUnit {
public:
    DfuseUnit(const UnitStore& store, UnitState& state);

    // Returns the number of bytes transferred or a libusb error code.
    int handle(const Setup& setup, uint8_t* data);

    // Non-zero when the request is not answered yet: the host asks again at this time (the
    // result of handle() is void then); hold_forever: never answered.
    int64_t hold_until() const { return hold_until_ms_; }
    static constexpr int64_t hold_forever = INT64_MAX;
    // How long the answer takes on the wire, spent by the caller outside the store's lock.
    int delay_ms() const { return delay_ms_; }

    // A USB reset: the DFU state machine starts again from dfuIDLE.
    static void bus_reset(UnitState& state);

private:
    int dnload(uint16_t block, const uint8_t* data, uint16_t length);
    int upload(uint16_t block, uint8_t* data, uint16_t length);
    int get_status(uint8_t* data, uint16_t length);
    int clear_status();
    int get_state(uint8_t* data, uint16_t length);
    int abort();
    int stall();

    int execute(); // the pending command; returns its duration in ms
    int erase_sector(uint32_t address, int* duration);
    int erase_all(int* duration);
    bool write_protected(uint32_t address, uint32_t length) const;
    int program(uint32_t address, const uint8_t* data, uint32_t length);
    void complete();
    void disconnect(bool comes_back);
    void reset(); // gone after the answer, back once the work and the return delay are over
    void apply_option_bytes();
    void write_option_rdp(uint8_t rdp);

    const UnitStore& store_;
    UnitState& s_;
    bool timing_;
    int64_t hold_until_ms_ = 0;
    int delay_ms_ = 0;
    bool resets_ = false; // the pending command resets the unit once its answer is out
    int reset_delay_ms_ = 0;
};

} // namespace vu
