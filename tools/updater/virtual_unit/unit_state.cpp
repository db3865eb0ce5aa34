/*
 * Turns a unit's state into key=value text and back, and changes single settings by name. Reading
 * starts from a default state, handles identity, protocol and counter keys directly and hands the
 * remaining keys to the same setter that serves single changes, so both accept the same spellings.
 * Writer and reader must stay in step: a key written here but not known to the reader makes the
 * saved text unreadable. Two further methods reset parts of the state, one the faults and the
 * other the boot loader's protocol fields.
 */
#include "unit_state.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <type_traits>

namespace vu {

namespace {

// One table serves both directions, so a name that is written can be read back. It is built on
// first use and then kept for the life of the process.
const std::map<Pending, const char*>& pending_names() {
    static const std::map<Pending, const char*> names = {
        {Pending::none, "none"},
        {Pending::set_address, "set_address"},
        {Pending::erase, "erase"},
        {Pending::mass_erase, "mass_erase"},
        {Pending::read_unprotect, "read_unprotect"},
        {Pending::get_commands, "get_commands"},
        {Pending::data, "data"},
        {Pending::leave, "leave"},
        {Pending::stuck, "stuck"},
    };
    return names;
}

// Pads to at least eight digits, so the flash base prints as 0x08000000; larger values simply grow
// longer. The prefix lets parse_number read the text back as hexadecimal.
std::string hex(int64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08" PRIx64, v);
    return buf;
}

std::string optional_address(int64_t v) {
    return v < 0 ? "off" : hex(v);
}

// Matching is case-sensitive. Text outside the two lists returns false and leaves *b as it was.
bool parse_bool(const std::string& s, bool* b) {
    if (s == "1" || s == "on" || s == "yes" || s == "true") {
        *b = true;
        return true;
    }
    if (s == "0" || s == "off" || s == "no" || s == "false") {
        *b = false;
        return true;
    }
    return false;
}

// The upper limit keeps a typed number from reaching fail_erase_all, which is 0x100000000, one
// past the last 32-bit address.
bool parse_optional_address(const std::string& s, int64_t* v) {
    if (s == "off" || s == "none" || s == "-1") {
        *v = -1;
        return true;
    }
    return parse_number(s, v) && *v >= 0 && *v <= 0xFFFFFFFFLL;
}

// Admits -1 because the fault counters use it for off; settings that hold a duration add their own
// test for negative values. The upper limit is the largest 32-bit int, so the cast loses nothing.
bool parse_int(const std::string& s, int* v) {
    int64_t n;
    if (!parse_number(s, &n) || n < -1 || n > 0x7FFFFFFF)
        return false;
    *v = int(n);
    return true;
}

// Must equal the number of sectors that flash_sector can return: 4 + 1 + 7, numbered 0 to 11.
constexpr int sector_count = 12;

// Writes the form parse_sector_list reads: mask 0x21 has bits 0 and 5 set and becomes "0,5". An
// empty mask needs the word "off", since an empty list would be refused on reading.
std::string sector_list(uint32_t mask) {
    if (mask == 0)
        return "off";
    std::string text;
    for (int i = 0; i < sector_count; ++i) {
        if (mask & (1u << i))
            text += (text.empty() ? "" : ",") + std::to_string(i);
    }
    return text;
}

// "off", "all" or sector numbers separated by commas.
bool parse_sector_list(const std::string& s, uint32_t* mask) {
    if (s == "off" || s == "none") {
        *mask = 0;
        return true;
    }
    // With 12 sectors this is 0xFFF, one set bit for each sector.
    if (s == "all") {
        *mask = (1u << sector_count) - 1;
        return true;
    }
    uint32_t m = 0;
    std::istringstream in(s);
    std::string item;
    // "0,5" collects 1 and then 32, giving 0x21. A repeated number sets the same bit again and
    // does no harm, while an empty item, as in "1,,2", fails in parse_number.
    while (std::getline(in, item, ',')) {
        int64_t n;
        if (!parse_number(item, &n) || n < 0 || n >= sector_count)
            return false;
        m |= 1u << n;
    }
    *mask = m;
    // Empty text yields no items and so counts as an error; clearing the mask takes "off" or
    // "none".
    return m != 0;
}

} // namespace

// A value absent from the table makes at() throw, so a new Pending value needs its entry there
// too.
const char* to_string(Pending p) {
    return pending_names().at(p);
}

bool pending_from_string(const std::string& s, Pending* p) {
    for (const auto& [value, name] : pending_names()) {
        if (s == name) {
            *p = value;
            return true;
        }
    }
    return false;
}

// Base 0 lets the prefix choose the radix: "0x10" is 16, "10" is 10 and "010" is octal 8. *value
// is written only on success, which callers use to keep a default.
bool parse_number(const std::string& s, int64_t* value) {
    if (s.empty())
        return false;
    // strtoll reports overflow through errno but does not clear it, so an older error would
    // otherwise look like a bad number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 0);
    // Text left over after the digits, as in "12ms", is refused. Text without digits fails here
    // too, because end then stays at the start.
    if (errno != 0 || *end != '\0')
        return false;
    *value = v;
    return true;
}

// Keys must be ones that from_text handles or set accepts. fail_erase_all is tested before
// optional_address because as a number it would exceed the address limit and fail on reading, so
// it is written as "all".
std::string UnitState::to_text() const {
    std::ostringstream o;
    o << "serial=" << serial << "\n"
      << "bus=" << bus << "\n"
      << "port=" << port << "\n"
      << "devnum=" << devnum << "\n"
      << "attached=" << (attached ? 1 : 0) << "\n"
      << "dfu_state=" << dfu_state << "\n"
      << "dfu_status=" << dfu_status << "\n"
      << "address_pointer=" << hex(address_pointer) << "\n"
      << "pending=" << to_string(pending) << "\n"
      << "pending_address=" << hex(pending_address) << "\n"
      << "pending_length=" << pending_length << "\n"
      << "pending_result=" << pending_result << "\n"
      << "busy_until_ms=" << busy_until_ms << "\n"
      << "timing=" << (timing ? 1 : 0) << "\n"
      << "poll_model=" << (poll_model == PollModel::rom ? "rom" : "exact") << "\n"
      << "flash_times=" << (flash_times == FlashTimes::worst ? "worst" : "typical") << "\n"
      << "wiring=" << (wiring == Wiring::firmware ? "firmware" : "boot_pin") << "\n"
      << "write_open=" << (write_open ? 1 : 0) << "\n"
      << "hold_next_status=" << (hold_next_status ? 1 : 0) << "\n"
      << "after_leave=" << (return_after_leave ? "return" : "gone") << "\n"
      << "return_delay_ms=" << return_delay_ms << "\n"
      << "return_at_ms=" << return_at_ms << "\n"
      << "refuse_open=" << (refuse_open ? 1 : 0) << "\n"
      << "detach_after_blocks=" << detach_after_blocks << "\n"
      << "blocks_written=" << blocks_written << "\n"
      << "corrupt_read=" << optional_address(corrupt_read_address) << "\n"
      << "fail_erase="
      << (fail_erase_address == fail_erase_all ? std::string("all")
                                               : optional_address(fail_erase_address))
      << "\n"
      << "stall_getstatus=" << stall_getstatus_after << "\n"
      << "getstatus_timeout=" << getstatus_timeout_after << "\n"
      << "getstatus_answered=" << getstatus_answered << "\n"
      << "leave_unanswered=" << (leave_unanswered ? 1 : 0) << "\n"
      << "read_protect=" << read_protection << "\n"
      << "power_on_error=" << (power_on_error ? 1 : 0) << "\n"
      << "write_protect=" << sector_list(write_protected) << "\n"
      << "stuck_busy_after_blocks=" << stuck_busy_after_blocks << "\n"
      << "detach_after_uploads=" << detach_after_uploads << "\n"
      << "uploads_sent=" << uploads_sent << "\n"
      << "slow_listing_ms=" << slow_listing_ms << "\n"
      << "slow_upload_ms=" << slow_upload_ms << "\n"
      << "write_errors=" << (silent_write_errors ? "silent" : "reported") << "\n"
      << "exclusive_open=" << (exclusive_open ? 1 : 0) << "\n"
      << "claim_after_plug_ms=" << claim_after_plug_ms << "\n"
      << "claimed_until_ms=" << claimed_until_ms << "\n";
    return o.str();
}

// Each branch leaves its verdict in ok, and a refused value gets a common message at the end. An
// unknown key returns early with a message of its own. *error is untouched on success.
bool UnitState::set(const std::string& key, const std::string& value, std::string* error) {
    bool ok = false;
    if (key == "timing") {
        ok = parse_bool(value, &timing);
    } else if (key == "poll_model") {
        ok = value == "exact" || value == "rom";
        if (ok)
            poll_model = value == "rom" ? PollModel::rom : PollModel::exact;
    } else if (key == "flash_times") {
        ok = value == "typical" || value == "worst";
        if (ok)
            flash_times = value == "worst" ? FlashTimes::worst : FlashTimes::typical;
    } else if (key == "wiring") {
        ok = value == "boot_pin" || value == "firmware";
        if (ok)
            wiring = value == "firmware" ? Wiring::firmware : Wiring::boot_pin;
    } else if (key == "after_leave") {
        ok = value == "gone" || value == "return";
        if (ok)
            return_after_leave = value == "return";
    } else if (key == "return_delay_ms") {
        ok = parse_int(value, &return_delay_ms) && return_delay_ms >= 0;
    } else if (key == "refuse_open") {
        ok = parse_bool(value, &refuse_open);
    } else if (key == "detach_after_blocks") {
        ok = parse_int(value, &detach_after_blocks);
        // Restarts the block count along with the limit. The count is shared with
        // stuck_busy_after_blocks, so setting either one restarts it for both.
        blocks_written = 0;
    } else if (key == "corrupt_read") {
        ok = parse_optional_address(value, &corrupt_read_address);
    } else if (key == "fail_erase") {
        if (value == "all") {
            fail_erase_address = fail_erase_all;
            ok = true;
        } else {
            ok = parse_optional_address(value, &fail_erase_address);
        }
    } else if (key == "stall_getstatus") {
        ok = parse_int(value, &stall_getstatus_after);
        // stall_getstatus and getstatus_timeout share this counter, so setting either begins the
        // count again.
        getstatus_answered = 0;
    } else if (key == "getstatus_timeout") {
        ok = parse_int(value, &getstatus_timeout_after);
        getstatus_answered = 0;
    } else if (key == "leave_unanswered") {
        ok = parse_bool(value, &leave_unanswered);
    } else if (key == "read_protect") {
        bool on = false;
        // Level 2 is not a boolean spelling and needs its own test. The boolean words give level 1
        // or 0, so "1" and "on" mean the same.
        if (value == "2") {
            read_protection = 2;
            ok = true;
        } else if (parse_bool(value, &on)) {
            read_protection = on ? 1 : 0;
            ok = true;
        }
    } else if (key == "power_on_error") {
        ok = parse_bool(value, &power_on_error);
    } else if (key == "write_protect") {
        ok = parse_sector_list(value, &write_protected);
    } else if (key == "stuck_busy_after_blocks") {
        ok = parse_int(value, &stuck_busy_after_blocks);
        blocks_written = 0;
    } else if (key == "detach_after_uploads") {
        ok = parse_int(value, &detach_after_uploads);
        uploads_sent = 0;
    } else if (key == "slow_listing_ms") {
        ok = parse_int(value, &slow_listing_ms) && slow_listing_ms >= 0;
    } else if (key == "slow_upload_ms") {
        ok = parse_int(value, &slow_upload_ms) && slow_upload_ms >= 0;
    } else if (key == "write_errors") {
        ok = value == "reported" || value == "silent";
        if (ok)
            silent_write_errors = value == "silent";
    } else if (key == "exclusive_open") {
        ok = parse_bool(value, &exclusive_open);
    } else if (key == "claim_after_plug_ms") {
        ok = parse_int(value, &claim_after_plug_ms) && claim_after_plug_ms >= 0;
    } else {
        *error = "unknown setting '" + key + "'";
        return false;
    }
    if (!ok)
        *error = "bad value '" + value + "' for " + key;
    return ok;
}

// Returns the fault fields and their counters to their defaults and ends a running interface
// claim. Timing, wiring and the behaviour after leaving stay as set. The protocol state stays too,
// so a unit that started in dfu_error remains there until something else changes it.
void UnitState::clear_faults() {
    refuse_open = false;
    detach_after_blocks = -1;
    blocks_written = 0;
    corrupt_read_address = -1;
    fail_erase_address = -1;
    stall_getstatus_after = -1;
    getstatus_timeout_after = -1;
    getstatus_answered = 0;
    leave_unanswered = false;
    read_protection = 0;
    power_on_error = false;
    write_protected = 0;
    stuck_busy_after_blocks = -1;
    detach_after_uploads = -1;
    uploads_sent = 0;
    slow_listing_ms = 0;
    slow_upload_ms = 0;
    silent_write_errors = false;
    exclusive_open = false;
    claim_after_plug_ms = 0;
    claimed_until_ms = 0;
}

// Resets only what the boot loader would lose with its power. Identity, settings, faults and their
// counters survive, and so does write_open: a power cycle does not complete an interrupted write,
// and firmware_starts still has to see it.
void UnitState::power_on() {
    attached = true;
    // State and status must change together, so that an error state comes with an error code and
    // dfu_idle with status_ok.
    dfu_state = power_on_error ? dfu_error : dfu_idle;
    dfu_status = power_on_error ? err_firmware : status_ok;
    address_pointer = 0x08000000;
    pending = Pending::none;
    pending_address = 0;
    pending_length = 0;
    pending_result = status_ok;
    busy_until_ms = 0;
    hold_next_status = false;
    return_at_ms = 0;
}

// An unset variable, or one with any other value, falls through to the unit's setting. getenv
// returns null when unset, hence the test before each strcmp.
bool leave_dropped(const UnitState& state) {
    const char* env = std::getenv("VIRTUAL_UNIT_LEAVE");
    if (env && std::strcmp(env, "dropped") == 0)
        return true;
    if (env && std::strcmp(env, "answered") == 0)
        return false;
    return state.leave_unanswered;
}

// Parses into a local state and copies it out only at the end, so a failure leaves *state
// unchanged. Keys missing from the text keep their default values, and if a key is repeated the
// later line wins.
bool UnitState::from_text(const std::string& text, UnitState* state, std::string* error) {
    UnitState s;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // Splits at the first equals sign, so a value may itself contain more of them.
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            *error = "bad line '" + line + "'";
            return false;
        }
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        int64_t n = 0;
        // Tried on every line, even where the value is a word; the result matters only to the
        // branches that call num.
        const bool is_number = parse_number(value, &n);
        // Casts to the type of the field it is given, so one helper serves int, uint32_t and
        // int64_t. The field is written even when the value is no number, which is harmless
        // because the whole local state is then dropped.
        auto num = [&](auto* field) {
            *field = static_cast<std::remove_pointer_t<decltype(field)>>(n);
            return is_number;
        };
        bool ok = true;
        if (key == "serial") {
            s.serial = value;
        } else if (key == "bus") {
            ok = num(&s.bus);
        } else if (key == "port") {
            ok = num(&s.port);
        } else if (key == "devnum") {
            ok = num(&s.devnum);
        } else if (key == "attached") {
            ok = parse_bool(value, &s.attached);
        } else if (key == "dfu_state") {
            ok = num(&s.dfu_state);
        } else if (key == "dfu_status") {
            ok = num(&s.dfu_status);
        } else if (key == "address_pointer") {
            ok = num(&s.address_pointer);
        } else if (key == "pending") {
            ok = pending_from_string(value, &s.pending);
        } else if (key == "pending_address") {
            ok = num(&s.pending_address);
        } else if (key == "pending_length") {
            ok = num(&s.pending_length);
        } else if (key == "pending_result") {
            ok = num(&s.pending_result);
        } else if (key == "busy_until_ms") {
            ok = num(&s.busy_until_ms);
        } else if (key == "return_at_ms") {
            ok = num(&s.return_at_ms);
        } else if (key == "blocks_written") {
            ok = num(&s.blocks_written);
        } else if (key == "getstatus_answered") {
            ok = num(&s.getstatus_answered);
        } else if (key == "uploads_sent") {
            ok = num(&s.uploads_sent);
        } else if (key == "claimed_until_ms") {
            ok = num(&s.claimed_until_ms);
        } else if (key == "write_open") {
            ok = parse_bool(value, &s.write_open);
        } else if (key == "hold_next_status") {
            ok = parse_bool(value, &s.hold_next_status);
        } else {
            // Counters that "set" resets are restored above, after it.
            const int blocks = s.blocks_written, answered = s.getstatus_answered,
                      uploads = s.uploads_sent;
            // set has already filled in *error, so this returns without the general message below.
            if (!s.set(key, value, error))
                return false;
            // to_text writes stuck_busy_after_blocks after blocks_written. Without this restore,
            // reading a state saved with blocks_written=3 would bring the count back as 0.
            s.blocks_written = blocks;
            s.getstatus_answered = answered;
            s.uploads_sent = uploads;
        }
        if (!ok) {
            *error = "bad value in line '" + line + "'";
            return false;
        }
    }
    // The store finds a unit's folder by its serial, so a state without one could not be saved
    // again.
    if (s.serial.empty()) {
        *error = "no serial";
        return false;
    }
    *state = s;
    return true;
}

} // namespace vu
