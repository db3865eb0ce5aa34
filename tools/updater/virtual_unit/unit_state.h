#pragma once

#include <cstdint>
#include <string>

// Everything a virtual unit keeps between processes, apart from its memories.
namespace vu {

enum DfuState : int {
    app_idle = 0,
    app_detach = 1,
    dfu_idle = 2,
    dfu_dnload_sync = 3,
    dfu_dnbusy = 4,
    dfu_dnload_idle = 5,
    dfu_manifest_sync = 6,
    dfu_manifest = 7,
    dfu_manifest_wait_reset = 8,
    dfu_upload_idle = 9,
    dfu_error = 10,
};

enum DfuStatus : int {
    status_ok = 0x00,
    err_target = 0x01,
    err_write = 0x03,
    err_erase = 0x04,
    err_prog = 0x06,
    err_address = 0x08,
    err_firmware = 0x0a,
    err_vendor = 0x0b,
    err_stalled_pkt = 0x0f,
};

// What the unit was asked to do by the last DNLOAD, executed on the GETSTATUS after it.
enum class Pending {
    none,
    set_address,
    erase,
    mass_erase,
    read_unprotect,
    get_commands,
    data,
    leave,
    stuck // busy for ever, until a stall, a reset or a power cycle
};

// How a busy unit answers GETSTATUS: with the time its work takes (exact), or as the ROM does
// for erase and set-address: about 100 ms, with the next GETSTATUS held until the work is done.
enum class PollModel { exact, rom };

// Which flash times the unit takes when timing is on: the datasheet's typical or worst case.
enum class FlashTimes { typical, worst };

// How the unit reaches its boot loader after power-on: a boot pin always starts the ROM; a
// unit wired for entry by its firmware only gets there while that firmware is whole.
enum class Wiring { boot_pin, firmware };

const char* to_string(Pending p);
bool pending_from_string(const std::string& s, Pending* p);

struct UnitState {
    std::string serial;
    int bus = 1;
    int port = 1;
    int devnum = 2;
    bool attached = true;

    int dfu_state = dfu_idle;
    int dfu_status = status_ok;
    uint32_t address_pointer = 0x08000000;
    Pending pending = Pending::none;
    uint32_t pending_address = 0;
    uint32_t pending_length = 0;
    int pending_result = status_ok;
    int64_t busy_until_ms = 0;

    bool timing = false;
    PollModel poll_model = PollModel::exact;
    FlashTimes flash_times = FlashTimes::typical;
    Wiring wiring = Wiring::boot_pin;
    bool write_open = false; // a write began and no leave request followed
    bool hold_next_status = false;
    bool return_after_leave = false; // false: runs its firmware until put into DFU mode again
    int return_delay_ms = 1000;
    int64_t return_at_ms = 0; // when a unit that left comes back; 0: never

    // Faults
    bool refuse_open = false;
    int detach_after_blocks = -1; // one-shot; -1: off
    int blocks_written = 0;
    int64_t corrupt_read_address = -1; // -1: off
    int64_t fail_erase_address = -1;   // -1: off, fail_erase_all: every erase
    int stall_getstatus_after = -1;    // -1: off
    int getstatus_timeout_after = -1;  // -1: off
    int getstatus_answered = 0;
    bool leave_unanswered = false;
    int read_protection = 0;          // read-out protection level 0, 1 or 2
    bool power_on_error = false;      // starts in dfuERROR with errFIRMWARE
    uint32_t write_protected = 0;     // one bit per flash sector
    int stuck_busy_after_blocks = -1; // one-shot; -1: off
    int detach_after_uploads = -1;    // one-shot; -1: off
    int uploads_sent = 0;
    int slow_listing_ms = 0;          // added to every open of the unit
    int slow_upload_ms = 0;           // added to every upload block
    bool silent_write_errors = false; // failed programming reports success all the same
    bool exclusive_open = false;      // Windows: a second open fails while one handle is open
    int claim_after_plug_ms = 0;      // another program holds the interface after each plug-in
    int64_t claimed_until_ms = 0;

    static constexpr int64_t fail_erase_all = 0x100000000LL;

    std::string to_text() const;
    // Reads the text form; unknown keys are an error so typos in tests show up.
    static bool from_text(const std::string& text, UnitState* state, std::string* error);
    // Sets one behaviour or fault setting as the helper's "set" command does.
    bool set(const std::string& key, const std::string& value, std::string* error);
    void clear_faults();
    // Power-on of the boot loader: a fresh DFU state machine.
    void power_on();
    bool read_protected() const { return read_protection > 0; }
};

// The leave request dropped or answered for this run (VIRTUAL_UNIT_LEAVE=dropped or answered),
// whatever the unit's own setting.
bool leave_dropped(const UnitState& state);

bool parse_number(const std::string& s, int64_t* value);

} // namespace vu
