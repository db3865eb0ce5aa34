/*
 * Answers DFU class requests with a state machine whose state lives in the caller's UnitState, so
 * it outlasts the DfuseUnit object. A download is only recorded by dnload(); the next GETSTATUS
 * runs it through execute(), and a later one, once the busy time is over, publishes the result
 * through complete(). Uploads read the store at once. Refused requests and failed commands lead to
 * dfuERROR, which the host leaves with CLRSTATUS. The object's own fields carry what a single
 * request adds: how long to hold or delay the answer and whether the unit resets after it.
 */
#include "dfuse_unit.h"

#include "descriptors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <libusb.h>
#include <vector>

namespace vu {

namespace {

enum Request : uint8_t {
    dfu_detach = 0,
    dfu_dnload = 1,
    dfu_upload = 2,
    dfu_getstatus = 3,
    dfu_clrstatus = 4,
    dfu_getstate = 5,
    dfu_abort = 6,
};

// First byte of a download to block 0. The length matters as well: dnload() tells a sector erase
// from a mass erase by it.
enum Command : uint8_t {
    cmd_get_commands = 0x00,
    cmd_set_address = 0x21,
    cmd_erase = 0x41,
    cmd_read_unprotect = 0x92,
};

// What the ROM reports for erase and set-address, however long they take.
constexpr int rom_poll_ms = 100;
// What a unit that is stuck busy keeps asking for.
constexpr int stuck_poll_ms = 100;

// Widening each byte before the shift keeps the top one out of the sign bit of an int. The bytes
// 00 00 01 08 give 0x08010000.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

// The limits are inclusive: typically a 16 KB sector takes 250 ms, a 64 KB sector 550 ms and
// anything larger 1000 ms.
int sector_erase_ms(uint32_t sector_size, FlashTimes times) {
    const bool worst = times == FlashTimes::worst;
    if (sector_size <= 16 * 1024)
        return worst ? 800 : 250;
    if (sector_size <= 64 * 1024)
        return worst ? 2400 : 550;
    return worst ? 4000 : 1000;
}

int mass_erase_ms(FlashTimes times) {
    return times == FlashTimes::worst ? 32000 : 8000;
}

// 16 us per 32-bit word, up to 100 us.
int program_ms(uint32_t length, FlashTimes times) {
    const uint32_t per_word_us = times == FlashTimes::worst ? 100 : 16;
    // Rounded up to whole milliseconds: 2048 bytes are 512 words, typically 8192 us, reported as 9
    // ms.
    return int((length / 4 * per_word_us + 999) / 1000);
}

// A variable that is set but empty counts as unset. Any other text except exactly "0" turns timing
// on.
bool timing_enabled(const UnitState& state) {
    const char* env = std::getenv("VIRTUAL_UNIT_TIMING");
    if (env && *env)
        return std::strcmp(env, "0") != 0;
    return state.timing;
}

DfuseUnit::DfuseUnit(const UnitStore& store, UnitState& state)
    : store_(store), s_(state), timing_(timing_enabled(state)) {}

// A downloaded command that has not run yet is dropped. One that has run already changed the
// memories, and only its result is lost. The address pointer and the fault counters stay as they
// are.
void DfuseUnit::bus_reset(UnitState& state) {
    state.dfu_state = dfu_idle;
    state.dfu_status = status_ok;
    state.pending = Pending::none;
    state.busy_until_ms = 0;
    state.hold_next_status = false;
}

// An unknown request, a wrong direction or another interface goes through stall(), so it also
// moves the unit to dfuERROR and the host has to clear that before it goes on.
int DfuseUnit::handle(const Setup& setup, uint8_t* data) {
    if (setup.index != 0)
        return stall();
    const bool in = setup.request_type & LIBUSB_ENDPOINT_IN;
    switch (setup.request) {
    case dfu_dnload:
        return in ? stall() : dnload(setup.value, data, setup.length);
    case dfu_upload:
        return in ? upload(setup.value, data, setup.length) : stall();
    case dfu_getstatus:
        return in ? get_status(data, setup.length) : stall();
    case dfu_clrstatus:
        return in ? stall() : clear_status();
    case dfu_getstate:
        return in ? get_state(data, setup.length) : stall();
    case dfu_abort:
        return in ? stall() : abort();
    case dfu_detach: // only meaningful in run-time mode
    default:
        return stall();
    }
}

// Clearing the pending command matters: what was downloaded before the stall must not run at a
// later GETSTATUS. LIBUSB_ERROR_PIPE is libusb's code for a stalled control request.
int DfuseUnit::stall() {
    s_.dfu_state = dfu_error;
    s_.dfu_status = err_stalled_pkt;
    s_.pending = Pending::none;
    s_.hold_next_status = false;
    return LIBUSB_ERROR_PIPE;
}

int DfuseUnit::dnload(uint16_t block, const uint8_t* data, uint16_t length) {
    // A second download without a GETSTATUS in between finds dfuDNLOAD-SYNC and stalls, so a
    // pending command cannot be overwritten by the next one.
    if (s_.dfu_state != dfu_idle && s_.dfu_state != dfu_dnload_idle)
        return stall();
    // An empty download asks to leave DFU mode. Nothing happens until the GETSTATUS that follows,
    // and an abort before it still cancels the leave.
    if (length == 0) {
        s_.pending = Pending::leave;
        s_.dfu_state = dfu_manifest_sync;
        return 0;
    }
    if (length > transfer_size || !data)
        return stall();
    // Block 0 carries a command, not data. Five bytes are a code and an address, one byte is a
    // code alone.
    if (block == 0) {
        const uint8_t cmd = data[0];
        if (cmd == cmd_set_address && length == 5) {
            s_.pending = Pending::set_address;
        } else if (cmd == cmd_erase && length == 5) {
            s_.pending = Pending::erase;
        } else if (cmd == cmd_erase && length == 1) {
            s_.pending = Pending::mass_erase;
        } else if (cmd == cmd_read_unprotect && length == 1) {
            s_.pending = Pending::read_unprotect;
        } else if (cmd == cmd_get_commands && length == 1) {
            s_.pending = Pending::get_commands;
        } else {
            return stall();
        }
        // 21 00 00 01 08 sets the address 0x08010000. Whether it lies in a memory is checked in
        // execute(), so a bad address shows up in a later status and not as a stall here.
        s_.pending_address = length == 5 ? le32(data + 1) : 0;
        s_.pending_length = 0;
    } else if (block == 1) {
        return stall();
    } else {
        // blocks_written grows in complete(), so with a limit of 3 the fourth block is the one
        // that gets lost. Setting the limit to -1 makes the fault strike once.
        if (s_.detach_after_blocks >= 0 && s_.blocks_written >= s_.detach_after_blocks) {
            // The cable is pulled while this block is on its way.
            s_.detach_after_blocks = -1;
            s_.blocks_written = 0;
            disconnect(false);
            return LIBUSB_ERROR_NO_DEVICE;
        }
        // The bytes are parked in the store because execute() needs them in a later request, when
        // the caller's buffer is no longer at hand.
        if (!store_.write_pending(s_.serial, data, length))
            return LIBUSB_ERROR_IO;
        s_.pending = Pending::data;
        // Data starts at block 2, which lands on the address pointer itself. With the pointer at
        // 0x08000000, block 3 goes to 0x08000800. The step is the full transfer size, whatever the
        // length of the block before.
        s_.pending_address = s_.address_pointer + uint32_t(block - 2) * transfer_size;
        s_.pending_length = length;
    }
    s_.dfu_state = dfu_dnload_sync;
    return length;
}

int DfuseUnit::upload(uint16_t block, uint8_t* data, uint16_t length) {
    // dfuDNLOAD-IDLE is not accepted, so after a set-address the host has to send an abort before
    // it can upload. The abort keeps the address pointer.
    if (s_.dfu_state != dfu_idle && s_.dfu_state != dfu_upload_idle)
        return stall();
    if (length > transfer_size || (length > 0 && !data))
        return stall();
    uint32_t n = 0;
    if (block == 0) {
        const uint8_t commands[] = {cmd_get_commands, cmd_set_address, cmd_erase,
                                    cmd_read_unprotect};
        // Cut to what the host asked for. If it asked for more than the list holds, the answer is
        // a short frame and the state goes back to dfuIDLE below.
        n = std::min<uint32_t>(length, sizeof commands);
        std::memcpy(data, commands, n);
    } else if (block == 1) {
        return stall();
    } else {
        // Not done through stall(), which would report err_stalled_pkt in place of the vendor
        // error.
        if (s_.read_protected()) {
            s_.dfu_state = dfu_error;
            s_.dfu_status = err_vendor;
            return LIBUSB_ERROR_PIPE;
        }
        if (s_.detach_after_uploads >= 0 && s_.uploads_sent >= s_.detach_after_uploads) {
            s_.detach_after_uploads = -1;
            s_.uploads_sent = 0;
            disconnect(false);
            return LIBUSB_ERROR_NO_DEVICE;
        }
        const uint32_t address = s_.address_pointer + uint32_t(block - 2) * transfer_size;
        const Region* r = find_region(address);
        if (!r) {
            s_.dfu_state = dfu_error;
            s_.dfu_status = err_address;
            return LIBUSB_ERROR_PIPE;
        }
        // A frame stops at the end of its region. The shortened frame then ends the upload through
        // the state change below.
        n = std::min<uint32_t>(length, r->base + r->size - address);
        if (!store_.read(s_.serial, r->memory, address - r->base, data, n))
            return LIBUSB_ERROR_IO;
        // Compared in 64 bits, so a negative setting matches no address and address + n cannot
        // wrap. Only the copy sent to the host is altered, by one bit; the stored byte stays
        // intact.
        const int64_t bad = s_.corrupt_read_address;
        if (bad >= address && bad < int64_t(address) + n)
            data[bad - address] ^= 0x01;
        ++s_.uploads_sent;
        delay_ms_ = s_.slow_upload_ms;
    }
    // A short frame ends the upload.
    s_.dfu_state = n < length ? dfu_idle : dfu_upload_idle;
    return int(n);
}

int DfuseUnit::get_status(uint8_t* data, uint16_t length) {
    if (length < 6 || !data)
        return stall();
    // Returns directly and not through stall(): the DFU state and the pending command stay
    // untouched. With N = 2, two requests pass and the third stalls.
    if (s_.stall_getstatus_after >= 0 && s_.getstatus_answered >= s_.stall_getstatus_after)
        return LIBUSB_ERROR_PIPE;
    if (s_.getstatus_timeout_after >= 0 && s_.getstatus_answered >= s_.getstatus_timeout_after) {
        hold_until_ms_ = hold_forever;
        return LIBUSB_ERROR_TIMEOUT;
    }
    // Counts only while one of the two faults is set. A request that passes both checks counts
    // even if it is held further down.
    if (s_.stall_getstatus_after >= 0 || s_.getstatus_timeout_after >= 0)
        ++s_.getstatus_answered;
    const int64_t now = now_ms();
    int64_t poll = 0;
    bool leaves = false, resets = false;
    switch (s_.dfu_state) {
    // The command runs here, yet the answer is dfuDNBUSY even when it takes no time. The host
    // therefore needs at least one more GETSTATUS to learn the result.
    case dfu_dnload_sync:
        s_.dfu_state = dfu_dnbusy;
        // The block is not executed, so its bytes never reach the memory. Pending::stuck keeps the
        // busy branch away from complete() until stall() or bus_reset() clears it.
        if (s_.pending == Pending::data && s_.stuck_busy_after_blocks >= 0 &&
            s_.blocks_written >= s_.stuck_busy_after_blocks) {
            s_.stuck_busy_after_blocks = -1;
            s_.pending = Pending::stuck;
            poll = stuck_poll_ms;
            break;
        }
        poll = execute();
        s_.busy_until_ms = now + poll;
        // Only noted for now: the unit may go away only after the answer has been filled in.
        resets = resets_;
        // A typical 64 KB erase with timing on is busy for 550 ms but reports 100. A GETSTATUS at
        // 100 ms is then held, and the caller repeats it at 550 ms, when it reaches complete().
        if (s_.poll_model == PollModel::rom &&
            (s_.pending == Pending::erase || s_.pending == Pending::mass_erase ||
             s_.pending == Pending::set_address)) {
            poll = rom_poll_ms;
            s_.hold_next_status = true;
        }
        break;
    case dfu_dnbusy:
        if (s_.pending == Pending::stuck) {
            poll = stuck_poll_ms;
        } else if (now < s_.busy_until_ms && s_.hold_next_status) {
            // The ROM does not answer while the flash controller works.
            hold_until_ms_ = s_.busy_until_ms;
            return LIBUSB_ERROR_TIMEOUT;
        } else if (now < s_.busy_until_ms) {
            // In the exact model the host is told just the time that is left: 150 ms after the
            // start of a 550 ms erase it gets 400.
            poll = s_.busy_until_ms - now;
        } else {
            complete();
        }
        break;
    // This is where a finished download closes the write. A host that stops without leaving DFU
    // mode keeps write_open set.
    case dfu_manifest_sync:
        s_.dfu_state = dfu_manifest;
        s_.pending = Pending::none;
        s_.write_open = false;
        if (leave_dropped(s_)) {
            // It jumps to the firmware before the answer goes out.
            disconnect(s_.return_after_leave);
            return LIBUSB_ERROR_IO;
        }
        leaves = true;
        break;
    default:
        break;
    }
    data[0] = uint8_t(s_.dfu_status);
    // The poll time-out is 24 bits, low byte first: 550 ms goes out as 26 02 00 in hex.
    data[1] = uint8_t(poll & 0xFF);
    data[2] = uint8_t((poll >> 8) & 0xFF);
    data[3] = uint8_t((poll >> 16) & 0xFF);
    data[4] = uint8_t(s_.dfu_state);
    data[5] = 0;
    // The answer still goes out; then the unit jumps to the firmware or resets.
    if (leaves)
        disconnect(s_.return_after_leave);
    if (resets)
        reset();
    return 6;
}

// Valid in dfuERROR only; in any other state the request is itself an error and puts the unit
// there.
int DfuseUnit::clear_status() {
    if (s_.dfu_state != dfu_error)
        return stall();
    s_.dfu_state = dfu_idle;
    s_.dfu_status = status_ok;
    return 0;
}

int DfuseUnit::get_state(uint8_t* data, uint16_t length) {
    if (length < 1 || !data)
        return stall();
    data[0] = uint8_t(s_.dfu_state);
    return 1;
}

// In dfuDNLOAD-SYNC this throws away a command that has not run. While busy or in dfuERROR an
// abort stalls, so it is no substitute for CLRSTATUS.
int DfuseUnit::abort() {
    switch (s_.dfu_state) {
    case dfu_idle:
    case dfu_dnload_sync:
    case dfu_dnload_idle:
    case dfu_manifest_sync:
    case dfu_upload_idle:
        s_.dfu_state = dfu_idle;
        s_.dfu_status = status_ok;
        s_.pending = Pending::none;
        s_.hold_next_status = false;
        return 0;
    default:
        return stall();
    }
}

// The memories change here, at the start of the busy time; only the waiting is simulated. The
// result is kept in pending_result until complete() shows it to the host.
int DfuseUnit::execute() {
    int duration = 0;
    int result = status_ok;
    const bool writes = s_.pending == Pending::erase || s_.pending == Pending::mass_erase ||
                        s_.pending == Pending::data;
    // Under read protection an erase or a write touches nothing and takes no time. Set-address and
    // read-unprotect still go through, and the latter is the way out.
    if (s_.read_protected() && writes) {
        s_.pending_result = err_vendor;
        return 0;
    }
    const Region* target = find_region(s_.pending_address);
    // Marked before the work starts, so an erase or write that fails halfway also leaves the write
    // open. Data for memories other than flash does not count.
    if (writes && (s_.pending != Pending::data || (target && target->memory == Memory::flash)))
        s_.write_open = true;
    switch (s_.pending) {
    case Pending::set_address:
        if (find_region(s_.pending_address))
            s_.address_pointer = s_.pending_address;
        else
            result = err_target;
        break;
    case Pending::erase:
        result = erase_sector(s_.pending_address, &duration);
        break;
    case Pending::mass_erase:
        result = erase_all(&duration);
        break;
    case Pending::read_unprotect:
        // Removing the read protection wipes the flash.
        // Removing the read protection wipes the flash, after the answer and before the
        // unit comes back.
        result = erase_all(&duration);
        // The level is changed in the state and in the option bytes together, so that a later
        // apply_option_bytes() does not bring the old protection back.
        if (result == status_ok) {
            s_.read_protection = 0;
            s_.write_open = false;
            write_option_rdp(0xAA);
        }
        // The wipe is moved from the poll time to the time the unit stays away: the status answer
        // reports 0, and reset() adds these milliseconds to the return time.
        reset_delay_ms_ = timing_ ? duration : 0;
        duration = 0;
        resets_ = true;
        break;
    case Pending::data: {
        std::vector<uint8_t> block;
        // If the parked bytes are missing or differ in size from what dnload() recorded, nothing
        // is programmed.
        if (!store_.read_pending(s_.serial, &block) || block.size() != s_.pending_length) {
            result = err_write;
            break;
        }
        result = program(s_.pending_address, block.data(), uint32_t(block.size()));
        duration = program_ms(uint32_t(block.size()), s_.flash_times);
        if (target && target->memory == Memory::option_bytes && result == status_ok) {
            // New option bytes take effect through a reset, as the ROM does it.
            apply_option_bytes();
            resets_ = true;
        }
        // Only the report changes. Whatever program() stored or refused to store stays that way.
        if (s_.silent_write_errors && result != status_ok)
            result = status_ok;
        break;
    }
    case Pending::get_commands:
    case Pending::leave:
    case Pending::stuck:
    case Pending::none:
        break;
    }
    s_.pending_result = result;
    return timing_ ? duration : 0;
}

// An address anywhere in a sector erases all of it; outside the flash it is err_target. The
// duration is set before the fault check, so a failing erase takes as long as a good one.
int DfuseUnit::erase_sector(uint32_t address, int* duration) {
    Sector sector;
    if (!flash_sector(address, &sector))
        return err_target;
    *duration = sector_erase_ms(sector.size, s_.flash_times);
    const int64_t bad = s_.fail_erase_address;
    if (bad == UnitState::fail_erase_all || (bad >= sector.base && bad < sector.base + sector.size))
        return err_erase;
    // The controller skips a protected sector and the ROM reports success all the same.
    if (s_.write_protected & (1u << sector.number))
        return status_ok;
    if (!store_.fill(s_.serial, Memory::flash, sector.base - flash_base, 0xFF, sector.size))
        return err_erase;
    return status_ok;
}

int DfuseUnit::erase_all(int* duration) {
    *duration = mass_erase_ms(s_.flash_times);
    // A mass erase covers every sector, so a fault address in any one of them fails it as a whole,
    // before anything is erased.
    if (s_.fail_erase_address >= 0)
        return err_erase;
    if (s_.write_protected) {
        // Sector by sector, leaving the protected ones.
        for (uint32_t a = flash_base; a < flash_base + flash_size;) {
            Sector sector;
            flash_sector(a, &sector);
            int ignored;
            if (erase_sector(a, &ignored) != status_ok)
                return err_erase;
            // On to the start of the next sector, so the loop works with sectors of unequal size.
            a = sector.base + sector.size;
        }
        return status_ok;
    }
    if (!store_.fill(s_.serial, Memory::flash, 0, 0xFF, flash_size))
        return err_erase;
    return status_ok;
}

// The range may start inside a sector. Stepping to sector starts means that a block across a
// boundary is checked against both sectors.
bool DfuseUnit::write_protected(uint32_t address, uint32_t length) const {
    for (uint32_t a = address; a < address + length;) {
        Sector sector;
        if (!flash_sector(a, &sector))
            return false;
        if (s_.write_protected & (1u << sector.number))
            return true;
        a = sector.base + sector.size;
    }
    return false;
}

int DfuseUnit::program(uint32_t address, const uint8_t* data, uint32_t length) {
    const Region* r = find_region(address);
    // The room left is compared with the length, because address + length could wrap. The
    // subtraction cannot, as find_region() returned the region that holds the address.
    if (!r || length > r->base + r->size - address)
        return err_address;
    const uint32_t offset = address - r->base;
    if (r->memory == Memory::flash && write_protected(address, length))
        return err_write;
    if (r->memory == Memory::option_bytes || r->memory == Memory::device_feature) {
        // Written through their own controller, not as NOR cells.
        return store_.write(s_.serial, r->memory, offset, data, length) ? status_ok : err_write;
    }
    std::vector<uint8_t> cells(length);
    if (!store_.read(s_.serial, r->memory, offset, cells.data(), length))
        return err_write;
    if (r->memory == Memory::otp) {
        uint8_t locks[otp_lock_size];
        if (!store_.read(s_.serial, Memory::otp, otp_data_size, locks, otp_lock_size))
            return err_write;
        // One locked block in the range refuses the whole write before any cell changes. The lock
        // bytes themselves, from otp_data_size on, are not subject to this check.
        for (uint32_t i = offset; i < offset + length && i < otp_data_size; ++i) {
            if (locks[i / otp_block_size] == 0x00)
                return err_write;
        }
    }
    // NOR cells: programming can only clear bits.
    bool unerased = false;
    // A cell holding 0xF0 that should become 0x3C ends as 0x30 and counts as unerased. The loop
    // goes on, so all bytes are still combined and stored, and err_prog is reported afterwards.
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t wanted = data[i];
        if ((cells[i] & wanted) != wanted)
            unerased = true;
        cells[i] &= wanted;
    }
    if (!store_.write(s_.serial, r->memory, offset, cells.data(), length))
        return err_write;
    return unerased ? err_prog : status_ok;
}

// Failed blocks count as well, since the block faults go by blocks finished, not by success. Here
// the result held back by execute() becomes the visible state.
void DfuseUnit::complete() {
    if (s_.pending == Pending::data)
        ++s_.blocks_written;
    if (s_.pending_result != status_ok) {
        s_.dfu_state = dfu_error;
        s_.dfu_status = s_.pending_result;
    } else {
        s_.dfu_state = dfu_dnload_idle;
        s_.dfu_status = status_ok;
    }
    s_.pending = Pending::none;
    s_.pending_result = status_ok;
    s_.hold_next_status = false;
}

// The order matters: disconnect() sets the return time, and the length of the wipe is then added
// to it.
void DfuseUnit::reset() {
    disconnect(true);
    s_.return_at_ms += reset_delay_ms_;
}

void DfuseUnit::apply_option_bytes() {
    uint8_t bytes[option_bytes_size];
    if (!store_.read(s_.serial, Memory::option_bytes, 0, bytes, sizeof bytes))
        return;
    // Byte 1 is RDP (0xAA level 0, 0xCC level 2, anything else level 1); bytes 4 and 5 hold
    // nWRP, a cleared bit protecting its sector.
    s_.read_protection = bytes[1] == 0xAA ? 0 : bytes[1] == 0xCC ? 2 : 1;
    // Bytes FE 0F combine to 0xFFE; inverted within 12 bits that is 0x001, so only sector 0 is
    // protected. With all bits set, no sector is.
    s_.write_protected = ~(uint32_t(bytes[4]) | uint32_t(bytes[5] & 0x0F) << 8) & 0xFFFu;
}

void DfuseUnit::write_option_rdp(uint8_t rdp) {
    store_.write(s_.serial, Memory::option_bytes, 1, &rdp, 1);
}

// A return time of 0 means that the unit does not come back by itself. The minimum of 1 ms keeps
// the return later than the departure even without a delay.
void DfuseUnit::disconnect(bool comes_back) {
    s_.attached = false;
    s_.return_at_ms = comes_back ? now_ms() + std::max(1, s_.return_delay_ms) : 0;
}

} // namespace vu
