// virtual-unit: creates and inspects the virtual units that the virtual libusb serves.
#include "memory_map.h"
#include "unit_state.h"
#include "unit_store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vu::UnitState;
using vu::UnitStore;

// Keep this in step with the options parsed in create() and the commands in main(). The keys
// listed under set are interpreted by UnitState::set(), not in this program's option parsing.
const char usage_text[] =
    "usage: virtual-unit [--dir DIR] COMMAND [ARGS]\n"
    "DIR defaults to $VIRTUAL_UNIT_DIR.\n"
    "\n"
    "  create SERIAL [options]   a new unit in DFU mode, attached\n"
    "      --type T              OTP record of product type T (0..255)\n"
    "      --tail HEX            its 8 further record bytes (default 16 zeros)\n"
    "      --blank-otp           OTP area never programmed (the default)\n"
    "      --otp FILE            OTP contents from FILE (at most 528 bytes)\n"
    "      --lock-otp            lock OTP block 0\n"
    "      --flash FILE          flash contents from 0x08000000 on (rest erased)\n"
    "      --bus N --port N      where it is plugged in (default bus 1, next free port)\n"
    "      --detached            created unplugged\n"
    "  remove SERIAL\n"
    "  list                      one line per unit\n"
    "  show SERIAL               the unit's state\n"
    "  attach SERIAL             plug in (boot loader starts afresh)\n"
    "  enter-bootloader SERIAL   put into DFU mode again (BOOT0 held, reset), like attach;\n"
    "                            wiring=firmware: stays out when its firmware cannot start\n"
    "  another-identity SERIAL NEW [--type T]   replugged as another unit: serial NEW,\n"
    "                            and with --type a new OTP record of product type T\n"
    "  detach SERIAL             unplug\n"
    "  set SERIAL KEY=VALUE...   behaviour and faults:\n"
    "      after_leave=gone|return   after leaving DFU mode: run the firmware until put\n"
    "                                into DFU mode again (default), or come back\n"
    "      return_delay_ms=MS        how long until it comes back\n"
    "      timing=0|1                STM32F4 erase and programming times\n"
    "      flash_times=typical|worst the datasheet's typical or worst-case times\n"
    "      wiring=boot_pin|firmware  how it reaches the boot loader after power-on: a boot\n"
    "                                pin always does; firmware only while the image is\n"
    "                                whole (no write left open, a vector table in place)\n"
    "      poll_model=exact|rom      rom: erase and set-address report 100 ms and hold\n"
    "                                the next GETSTATUS until done\n"
    "      refuse_open=0|1           opening fails with LIBUSB_ERROR_ACCESS\n"
    "      detach_after_blocks=N     unplugged when data block N+1 arrives (once)\n"
    "      detach_after_uploads=N    unplugged when upload block N+1 is asked for (once)\n"
    "      corrupt_read=ADDR|off     uploads return the byte at ADDR flipped\n"
    "      fail_erase=ADDR|all|off   erasing the sector at ADDR (or any) fails\n"
    "      stall_getstatus=N|-1      GETSTATUS stalls after N answers\n"
    "      getstatus_timeout=N|-1    GETSTATUS goes unanswered (time-out) after N answers\n"
    "      leave_unanswered=0|1      leaves DFU mode without answering the GETSTATUS\n"
    "                                after the zero-length download (I/O error);\n"
    "                                VIRTUAL_UNIT_LEAVE=dropped|answered overrides it\n"
    "      read_protect=0|1|2        read-out protection level 1: uploads stall with\n"
    "                                errVENDOR, erase and write report errVENDOR;\n"
    "                                level 2: the unit never enumerates\n"
    "      power_on_error=0|1        the boot loader starts in dfuERROR/errFIRMWARE\n"
    "      write_protect=N,..|all|off  protected sectors: erase reports success without\n"
    "                                erasing, writes fail\n"
    "      stuck_busy_after_blocks=N  dfuDNBUSY for ever from data block N+1 on (once)\n"
    "      slow_listing_ms=MS        every open of the unit takes MS longer\n"
    "      slow_upload_ms=MS         every upload block takes MS longer\n"
    "      write_errors=reported|silent  silent: failed programming (protected sector,\n"
    "                                cells not erased) reports success, bytes left as they are\n"
    "      exclusive_open=0|1        Windows: a second open fails while a handle is open\n"
    "      claim_after_plug_ms=MS    another program holds the interface for MS after\n"
    "                                every plug-in (claims get LIBUSB_ERROR_BUSY)\n"
    "  clear-faults SERIAL\n"
    "  dump-flash SERIAL FILE [--size N]   flash from 0x08000000 (default: all of it)\n"
    "  dump-otp SERIAL FILE                the 528 bytes of the OTP area\n";

// Returns 1 so that a command can end with "return fail(...)" and have that become the exit code.
int fail(const std::string& message) {
    std::fprintf(stderr, "virtual-unit: %s\n", message.c_str());
    return 1;
}

// Replaces what *data held, so when an option is repeated the last file wins. An empty file is a
// success with no bytes.
bool read_binary(const std::string& path, std::vector<uint8_t>* data) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    data->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data->insert(data->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

bool write_binary(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts too, because buffered data may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// Spaces and colons are dropped before the digits are paired, so "01:02 0a" gives three bytes and
// "1 23 4" gives 12 34. Empty text succeeds with no bytes; a caller that needs a certain number
// checks the size itself. On false, *bytes is unchanged.
bool parse_hex(const std::string& text, std::vector<uint8_t>* bytes) {
    std::string digits;
    for (const char c : text) {
        // The cast is needed because isxdigit() is undefined for negative values, which a plain
        // char can have.
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
        else if (c != ' ' && c != ':')
            return false;
    }
    if (digits.size() % 2 != 0)
        return false;
    bytes->clear();
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes->push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

// Any printable ASCII, as a USB serial string may hold.
bool valid_serial(const std::string& s) {
    // Applied to serials that are about to be given to a unit. Spaces are printable and therefore
    // allowed, so such a serial has to be quoted in the shell.
    if (s.empty() || s.size() > 32)
        return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isprint(static_cast<unsigned char>(c)); });
}

// The product type is the fifth byte, and the tail follows the first eight, so a tail of 8 bytes
// makes a 16-byte record. Callers check the type for 0 to 255 beforehand, as the cast would cut
// off anything larger.
std::vector<uint8_t> otp_record(int64_t type, const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> otp = {0x11, 0x47, 0x23, 0x01, uint8_t(type), 0xFF, 0xFF, 0xFF};
    otp.resize(8 + tail.size());
    std::copy(tail.begin(), tail.end(), otp.begin() + 8);
    return otp;
}

// All options are parsed and all input files read before the lock is taken, so a bad command line
// changes nothing and other users of the store do not wait for the reading.
int create(const UnitStore& store, const std::vector<std::string>& args) {
    if (args.empty() || !valid_serial(args[0]))
        return fail("create needs a serial of at most 32 printable characters");
    UnitState s;
    s.serial = args[0];
    // -1 stands for no product type, in which case no record is built and the OTP contents come
    // from --otp or stay empty.
    int64_t type = -1;
    std::vector<uint8_t> tail(8, 0x00), otp, flash;
    bool lock = false, port_given = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that needs a value but stands last matches none of the branches and is
        // reported as unknown.
        const bool has_value = i + 1 < args.size();
        int64_t n = 0;
        if (a == "--type" && has_value) {
            // The index moves on inside the condition, so args[i] in the message below is already
            // the value and not the option name.
            if (!vu::parse_number(args[++i], &type) || type < 0 || type > 255)
                return fail("bad product type " + args[i]);
        } else if (a == "--tail" && has_value) {
            if (!parse_hex(args[++i], &tail) || tail.size() != 8)
                return fail("--tail needs 8 bytes in hex");
        } else if (a == "--blank-otp") {
            // Undoes a --type or --otp given earlier, while one given later still takes effect:
            // here the order of the options matters.
            type = -1;
            otp.clear();
        } else if (a == "--otp" && has_value) {
            if (!read_binary(args[++i], &otp))
                return fail("cannot read " + args[i]);
        } else if (a == "--lock-otp") {
            lock = true;
        } else if (a == "--flash" && has_value) {
            if (!read_binary(args[++i], &flash))
                return fail("cannot read " + args[i]);
        } else if ((a == "--bus" || a == "--port") && has_value) {
            if (!vu::parse_number(args[++i], &n) || n < 1 || n > 127)
                return fail("bad " + a.substr(2) + " " + args[i]);
            (a == "--bus" ? s.bus : s.port) = int(n);
            // Only --port switches off the automatic choice. With --bus 2 alone the unit gets the
            // next port on bus 2.
            port_given = port_given || a == "--port";
        } else if (a == "--detached") {
            s.attached = false;
        } else {
            return fail("unknown create option " + a);
        }
    }
    // Decided after the loop, so --type wins over --otp whichever of them comes first.
    if (type >= 0)
        otp = otp_record(type, tail);
    if (lock) {
        // The lock bytes sit behind the data, so the area is first filled up with 0xFF to its full
        // size. The first lock byte is then cleared, which is the value DfuseUnit::program() takes
        // as locked.
        otp.resize(vu::otp_data_size + vu::otp_lock_size, 0xFF);
        otp[vu::otp_data_size] = 0x00;
    }
    // Held until the function returns, so that no other holder of the lock can take the same
    // serial or port between the checks and the creation.
    UnitStore::Lock guard(store);
    if (!guard.ok())
        return fail("cannot lock " + store.dir());
    if (store.exists(s.serial))
        return fail("unit " + s.serial + " exists already");
    // One above the highest port in use on the same bus: with ports 1 and 3 taken the new unit
    // gets 4, as gaps are not filled. The first unit on a bus gets 1, and units that cannot be
    // loaded are passed over.
    if (!port_given) {
        int port = 0;
        for (const std::string& other : store.serials()) {
            UnitState o;
            std::string error;
            if (store.load(other, &o, &error) && o.bus == s.bus)
                port = std::max(port, o.port);
        }
        s.port = port + 1;
    }
    std::string error;
    if (!store.create(s, flash, otp, &error))
        return fail(error);
    return 0;
}

// Loads the unit, lets fn change it and saves it.
template <typename F> int change(const UnitStore& store, const std::string& serial, F fn) {
    // The lock spans load, change and save. Without that, a change made by another process in
    // between would be overwritten by the save.
    UnitStore::Lock guard(store);
    if (!guard.ok())
        return fail("cannot lock " + store.dir());
    UnitState s;
    std::string error;
    if (!store.load(serial, &s, &error))
        return fail(error);
    // If fn returns false, save() is not called and the stored unit stays as it was. fn must then
    // have filled in error, since that text is what the user sees.
    if (!fn(s, &error) || !store.save(s, &error))
        return fail(error);
    return 0;
}

int dump(const UnitStore& store, vu::Memory memory, const std::vector<std::string>& args) {
    if (args.size() < 2)
        return fail("dump needs a serial and a file");
    // Starts as the whole region, and --size can only make it smaller. A size of 0 is accepted and
    // writes an empty file.
    uint32_t size = vu::region_of(memory).size;
    for (size_t i = 2; i < args.size(); ++i) {
        int64_t n = 0;
        if (args[i] == "--size" && i + 1 < args.size() && vu::parse_number(args[i + 1], &n) &&
            n >= 0 && n <= size) {
            size = uint32_t(n);
            ++i;
        } else {
            return fail("bad dump option " + args[i]);
        }
    }
    UnitStore::Lock guard(store);
    if (!store.exists(args[0]))
        return fail("no unit " + args[0] + " in " + store.dir());
    // Read in one piece while the lock is held, so the dump does not mix contents from before and
    // after another process's write.
    std::vector<uint8_t> data(size);
    if (!store.read(args[0], memory, 0, data.data(), size))
        return fail("cannot read the memory of " + args[0]);
    if (!write_binary(args[1], data))
        return fail("cannot write " + args[1]);
    return 0;
}

// A unit that cannot be loaded gets a line of its own and the listing goes on; the exit code stays
// 0.
int list(const UnitStore& store) {
    UnitStore::Lock guard(store);
    for (const std::string& serial : store.serials()) {
        UnitState s;
        std::string error;
        if (!store.load(serial, &s, &error)) {
            std::printf("%s invalid: %s\n", serial.c_str(), error.c_str());
            continue;
        }
        // Listing can write to the store: when refresh() reports true, the updated state is saved
        // so that the next reader finds it too.
        if (store.refresh(&s, vu::now_ms()))
            store.save(s, &error);
        std::printf("%s bus=%d port=%d devnum=%d %s state=%d status=%d\n", s.serial.c_str(), s.bus,
                    s.port, s.devnum, s.attached ? "attached" : "detached", s.dfu_state,
                    s.dfu_status);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string dir = std::getenv("VIRTUAL_UNIT_DIR") ? std::getenv("VIRTUAL_UNIT_DIR") : "";
    // Recognised only in front of the command, where it overrides the environment. Both words are
    // removed so that the command is args[0] from here on.
    if (args.size() >= 2 && args[0] == "--dir") {
        dir = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    // Checked before the folder, so help works without one. A missing command prints the same text
    // to stderr and exits with 2, as against 1 for a command that fails.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(usage_text, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    if (dir.empty())
        return fail("no folder: give --dir or set VIRTUAL_UNIT_DIR");
    const UnitStore store(dir);
    const std::string command = args[0];
    args.erase(args.begin());
    // The serial also stays in args as element 0. That is why create() reads its options from
    // index 1 and dump() from index 2.
    const std::string serial = args.empty() ? "" : args[0];

    // The commands down to dump-otp come before the check for a serial: list takes none, and the
    // others report a missing one in their own words.
    if (command == "create")
        return create(store, args);
    if (command == "list")
        return list(store);
    if (command == "dump-flash")
        return dump(store, vu::Memory::flash, args);
    if (command == "dump-otp")
        return dump(store, vu::Memory::otp, args);
    if (serial.empty())
        return fail(command + " needs a serial");
    // Does not go through change(), which would save the unit again after the removal.
    if (command == "remove") {
        UnitStore::Lock guard(store);
        std::string error;
        return store.remove(serial, &error) ? 0 : fail(error);
    }
    if (command == "show") {
        UnitStore::Lock guard(store);
        UnitState s;
        std::string error;
        if (!store.load(serial, &s, &error))
            return fail(error);
        // Brings the unit up to the present first, so that the printed state is the one a program
        // opening it now would meet.
        if (store.refresh(&s, vu::now_ms()))
            store.save(s, &error);
        std::fputs(s.to_text().c_str(), stdout);
        return 0;
    }
    if (command == "attach")
        return change(store, serial, [&](UnitState& s, std::string*) {
            store.attach(&s);
            return true;
        });
    if (command == "enter-bootloader")
        return change(store, serial, [&](UnitState& s, std::string*) {
            // Not reaching the boot loader is an outcome, not a failure: the lambda returns true,
            // so the state is saved and the exit code is 0.
            if (!store.enter_bootloader(&s))
                std::printf("%s: its firmware does not start, the boot loader is not reached\n",
                            s.serial.c_str());
            return true;
        });
    if (command == "another-identity") {
        int64_t type = -1;
        // Exactly two or four arguments are valid. The type is checked here, before change() takes
        // the lock, so a bad one leaves the unit with its old serial.
        if (args.size() == 4 && args[2] == "--type") {
            if (!vu::parse_number(args[3], &type) || type < 0 || type > 255)
                return fail("bad product type " + args[3]);
        } else if (args.size() != 2) {
            return fail("another-identity needs a serial, a new serial and perhaps --type T");
        }
        if (!valid_serial(args[1]))
            return fail("bad serial " + args[1]);
        return change(store, serial, [&](UnitState& s, std::string* error) {
            // The rename comes first, and if it fails neither the OTP area nor the saved state is
            // touched. The write further down addresses the unit through s.serial as it is after
            // this step.
            if (!store.rename(&s, args[1], error))
                return false;
            if (type < 0)
                return true;
            // The rest of the data area is filled with 0xFF, so nothing of the old record remains.
            // The lock bytes lie beyond otp_data_size and keep their values. The store is written
            // directly, without the bit-clearing and lock rules of DfuseUnit::program().
            std::vector<uint8_t> otp = otp_record(type, std::vector<uint8_t>(8, 0x00));
            otp.resize(vu::otp_data_size, 0xFF);
            if (!store.write(s.serial, vu::Memory::otp, 0, otp.data(), uint32_t(otp.size()))) {
                *error = "cannot write the OTP area of " + s.serial;
                return false;
            }
            return true;
        });
    }
    if (command == "detach")
        return change(store, serial, [](UnitState& s, std::string*) {
            s.attached = false;
            // Cancels a return that is still due, for instance after leaving DFU mode; otherwise
            // the unit would plug itself in again.
            s.return_at_ms = 0;
            return true;
        });
    if (command == "clear-faults")
        return change(store, serial, [](UnitState& s, std::string*) {
            s.clear_faults();
            return true;
        });
    if (command == "set") {
        if (args.size() < 2)
            return fail("set needs KEY=VALUE");
        // The pairs are applied to the loaded copy one after the other. If one is refused,
        // change() does not save, so the pairs before it have no effect either.
        return change(store, serial, [&](UnitState& s, std::string* error) {
            for (size_t i = 1; i < args.size(); ++i) {
                // Split at the first equals sign: "timing=1" gives the key "timing" and the value
                // "1", and any further equals sign belongs to the value.
                const auto eq = args[i].find('=');
                if (eq == std::string::npos) {
                    *error = "set needs KEY=VALUE, not " + args[i];
                    return false;
                }
                if (!s.set(args[i].substr(0, eq), args[i].substr(eq + 1), error))
                    return false;
            }
            return true;
        });
    }
    // Reached only when a serial was given; an unknown command without one has already ended with
    // the message that it needs a serial.
    return fail("unknown command " + command + " (see --help)");
}
