// The libusb-1.0 functions dfu-util calls, answered by the virtual units of the folder named
// by VIRTUAL_UNIT_DIR instead of real USB devices.
#pragma GCC visibility push(default)
#include <libusb.h>
#pragma GCC visibility pop

#include "descriptors.h"
#include "dfuse_unit.h"
#include "unit_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#ifdef _WIN32
#include "posix_win.h"
#else
#include <sys/file.h>
#endif
#include <thread>
#include <unistd.h>
#include <vector>

// Holds no data of its own: the units live in the store folder, so the functions below ignore the
// context they are given. It exists so that libusb_init has something to hand out and libusb_exit
// something to delete.
struct libusb_context {
    int unused = 0;
};

// A snapshot of one unit, taken when the list was built. It is not updated later: with_unit loads
// the current state by serial and compares devnum, so a device object from before a re-enumeration
// stops working instead of reaching the unit under its new address.
struct libusb_device {
    // Starts at 1 for the reference the device list owns. An open handle adds one of its own, and
    // the object is deleted when the count reaches 0.
    int refs = 1;
    std::string serial;
    uint8_t bus = 0;
    uint8_t port = 0;
    uint8_t devnum = 0;
};

// One opening of a unit. Both descriptors are -1 while nothing is held; closing them is what lets
// go of the locks.
struct libusb_device_handle {
    libusb_device* dev = nullptr;
    bool claimed = false;
    int claim_fd = -1; // holds an exclusive lock, so other processes cannot claim the unit
    int open_fd = -1;  // the same for opening, where a unit is opened exclusively
    // The alternate setting chosen through this handle, by libusb_set_interface_alt_setting or by
    // a raw SET_INTERFACE request. GET_INTERFACE reports it; it is not part of the unit's saved
    // state.
    int alt = 0;
};

namespace {

using vu::UnitState;
using vu::UnitStore;

// Reads the environment at each call and treats an empty value like a missing one. The hint goes
// to stderr once per process, since a program that polls for devices would otherwise repeat it
// endlessly. On null, callers report no device or an empty list.
const char* store_dir() {
    const char* dir = std::getenv("VIRTUAL_UNIT_DIR");
    if (!dir || !*dir) {
        static bool told = false;
        if (!told)
            std::fprintf(stderr, "libusb (virtual unit): VIRTUAL_UNIT_DIR is not set\n");
        told = true;
        return nullptr;
    }
    return dir;
}

// Appends one line to the file named by VIRTUAL_UNIT_TRACE, or does nothing if that is unset or
// empty. Pass a null s when no unit state was obtained; the line then ends after the result.
// Opening and closing the file for each line gets the line written out at once.
void trace(const std::string& serial, const char* what, int result, const UnitState* s) {
    const char* path = std::getenv("VIRTUAL_UNIT_TRACE");
    if (!path || !*path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        // Milliseconds of the wall clock, to line the trace up with the program's log.
        const int64_t t = vu::now_ms();
        // Seconds and zero-padded milliseconds: t = 12045 prints as 12.045.
        const long long sec = t / 1000, ms = t % 1000;
        if (s)
            std::fprintf(f, "%lld.%03lld %s %s -> %d state=%d status=%d\n", sec, ms, serial.c_str(),
                         what, result, s->dfu_state, s->dfu_status);
        else
            std::fprintf(f, "%lld.%03lld %s %s -> %d\n", sec, ms, serial.c_str(), what, result);
        std::fclose(f);
    }
}

// Runs fn on the unit's state under the store's lock and saves the state afterwards. The
// unit must still be attached with the device address the handle was opened with.
int with_unit(const libusb_device* dev, const std::function<int(UnitStore&, UnitState&)>& fn) {
    const char* dir = store_dir();
    if (!dir)
        return LIBUSB_ERROR_NO_DEVICE;
    // The lock is a local, so it is held through load, fn and save, and released on return. This
    // makes each call one read-modify-write step towards other processes. For that reason fn must
    // be short: callers copy waiting times out of it and sleep after with_unit has returned.
    UnitStore store(dir);
    UnitStore::Lock lock(store);
    if (!lock.ok())
        return LIBUSB_ERROR_IO;
    UnitState state;
    std::string error;
    if (!store.load(dev->serial, &state, &error))
        return LIBUSB_ERROR_NO_DEVICE;
    // A unit that was unplugged, that came back under another address, or whose read protection is
    // at level 2 looks the same to the caller: the device is gone, and fn is not run.
    if (!state.attached || state.devnum != dev->devnum || state.read_protection >= 2)
        return LIBUSB_ERROR_NO_DEVICE;
    // The state is saved even when fn returns an error, because a refused request may still have
    // changed the unit. A failed save replaces fn's result, so success is not reported for a
    // change that was not stored.
    const int result = fn(store, state);
    if (!store.save(state, &error)) {
        std::fprintf(stderr, "libusb (virtual unit): %s\n", error.c_str());
        return LIBUSB_ERROR_IO;
    }
    return result;
}

// One allocation for the whole descriptor tree. The pointers in config and interface lead to other
// members of the same object, so it must not be copied or moved, and a single delete frees
// everything. config has to stay the first member, because libusb_free_config_descriptor casts its
// address back to the holder.
struct ConfigHolder {
    libusb_config_descriptor config;
    libusb_interface interface;
    libusb_interface_descriptor alts[vu::alt_count];
    unsigned char extra[64];
};

// USB sends 16-bit fields low byte first: the bytes 34 12 give 0x1234, whatever the byte order of
// the host.
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Splits the raw configuration the way libusb does: descriptors that follow an interface
// descriptor become that alternate setting's "extra" bytes.
libusb_config_descriptor* make_config() {
    const std::vector<uint8_t> raw = vu::configuration_descriptor();
    // The braces zero every field. The loop below relies on it: a null extra marks an alternate
    // setting without extra bytes yet, and extra_length is counted up from 0.
    auto* h = new ConfigHolder{};
    libusb_config_descriptor& c = h->config;
    c.bLength = raw[0];
    c.bDescriptorType = raw[1];
    c.wTotalLength = le16(&raw[2]);
    c.bNumInterfaces = raw[4];
    c.bConfigurationValue = raw[5];
    c.iConfiguration = raw[6];
    c.bmAttributes = raw[7];
    c.MaxPower = raw[8];
    c.interface = &h->interface;
    h->interface.altsetting = h->alts;
    int alts = 0;
    size_t extra_used = 0;
    // Starts behind the configuration header and steps by each descriptor's own length byte. The
    // size check keeps both the length and the type byte readable; a length below 2 ends the walk,
    // as a zero would otherwise keep it on the same spot forever.
    for (size_t p = raw[0]; p + 2 <= raw.size() && raw[p] >= 2; p += raw[p]) {
        const uint8_t* d = &raw[p];
        if (d[1] == LIBUSB_DT_INTERFACE && alts < vu::alt_count) {
            libusb_interface_descriptor& a = h->alts[alts++];
            a.bLength = d[0];
            a.bDescriptorType = d[1];
            a.bInterfaceNumber = d[2];
            a.bAlternateSetting = d[3];
            a.bNumEndpoints = d[4];
            a.bInterfaceClass = d[5];
            a.bInterfaceSubClass = d[6];
            a.bInterfaceProtocol = d[7];
            a.iInterface = d[8];
        } else if (alts > 0 && extra_used + d[0] <= sizeof h->extra) {
            // Descriptors are taken in order, so those of one alternate setting lie next to each
            // other in the shared buffer. A pointer to the first and a summed length are enough:
            // two of 9 bytes give extra_length 18. One that no longer fits into the buffer is left
            // out.
            libusb_interface_descriptor& a = h->alts[alts - 1];
            if (!a.extra)
                a.extra = h->extra + extra_used;
            std::memcpy(h->extra + extra_used, d, d[0]);
            extra_used += d[0];
            a.extra_length += d[0];
        }
    }
    h->interface.num_altsetting = alts;
    return &h->config;
}

// Answers an IN request. An empty vector means there is no such descriptor and becomes
// LIBUSB_ERROR_PIPE, libusb's code for a stalled request. Otherwise the answer is cut to what the
// host asked for, which is no error: 18 bytes with length 8 copy 8 and return 8.
int copy_out(const std::vector<uint8_t>& bytes, unsigned char* data, uint16_t length) {
    if (bytes.empty())
        return LIBUSB_ERROR_PIPE;
    const size_t n = std::min<size_t>(bytes.size(), length);
    if (n > 0)
        std::memcpy(data, bytes.data(), n);
    return int(n);
}

// Standard requests to the device or the interface (what libusb_get_descriptor and
// libusb_get_string_descriptor send).
int standard_request(libusb_device_handle* h, UnitState& s, const vu::Setup& setup,
                     unsigned char* data) {
    // Bit 7 of the request type is the direction. A request sent in the wrong direction is
    // stalled, like an unknown one.
    const bool in = setup.request_type & LIBUSB_ENDPOINT_IN;
    switch (setup.request) {
    case LIBUSB_REQUEST_GET_DESCRIPTOR: {
        if (!in)
            return LIBUSB_ERROR_PIPE;
        // wValue carries the descriptor type in its high byte and the index in its low byte:
        // 0x0302 asks for string 2.
        const uint8_t type = setup.value >> 8, index = setup.value & 0xFF;
        switch (type) {
        case LIBUSB_DT_DEVICE:
            return copy_out(vu::device_descriptor(), data, setup.length);
        case LIBUSB_DT_CONFIG:
            return index == 0 ? copy_out(vu::configuration_descriptor(), data, setup.length)
                              : LIBUSB_ERROR_PIPE;
        case LIBUSB_DT_STRING:
            return copy_out(vu::string_descriptor(index, s.serial), data, setup.length);
        case vu::dfu_functional_type:
            return copy_out(vu::dfu_functional_descriptor(), data, setup.length);
        default:
            return LIBUSB_ERROR_PIPE;
        }
    }
    case LIBUSB_REQUEST_GET_STATUS:
        return in ? copy_out({0, 0}, data, setup.length) : LIBUSB_ERROR_PIPE;
    case LIBUSB_REQUEST_GET_CONFIGURATION:
        return in ? copy_out({1}, data, setup.length) : LIBUSB_ERROR_PIPE;
    case LIBUSB_REQUEST_SET_CONFIGURATION:
        return !in && setup.value == 1 ? 0 : LIBUSB_ERROR_PIPE;
    case LIBUSB_REQUEST_GET_INTERFACE:
        return in ? copy_out({uint8_t(h->alt)}, data, setup.length) : LIBUSB_ERROR_PIPE;
    case LIBUSB_REQUEST_SET_INTERFACE:
        // For this request wIndex is the interface number, and interface 0 is the only one
        // accepted. Checking the value against alt_count keeps h->alt a valid setting.
        if (in || setup.index != 0 || setup.value >= vu::alt_count)
            return LIBUSB_ERROR_PIPE;
        h->alt = setup.value;
        return 0;
    default:
        return LIBUSB_ERROR_PIPE;
    }
}

// Takes a time on the clock of vu::now_ms and returns at once if it has already passed.
void sleep_until_ms(int64_t when) {
    const int64_t left = when - vu::now_ms();
    if (left > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(left));
}

// An exclusive lock on the file KIND-SERIAL-DEVNUM of the store, or busy.
int take_lock(const libusb_device* dev, const char* kind, int busy, int* out) {
    const char* dir = store_dir();
    if (!dir)
        return LIBUSB_ERROR_NO_DEVICE;
    // The device address is part of the name, so a lock still held on a unit's old address does
    // not block the unit after it has come back under a new one. With kind "claim" and address 7
    // the name starts with ".claim-" and ends with "-7".
    const std::string path = std::string(dir) + "/." + kind + "-" + vu::file_name_of(dev->serial) +
                             "-" + std::to_string(dev->devnum);
    // Close-on-exec keeps a program started by this process from inheriting the descriptor, and
    // with it the lock, which would then outlive the close here.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return LIBUSB_ERROR_IO;
    // flock ties the lock to this opening of the file, so a second open conflicts even within the
    // same process. The system drops it when the process ends, so a crashed program leaves no unit
    // blocked. LOCK_NB makes a held lock fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close, which may overwrite errno. Only EWOULDBLOCK means that someone else
        // holds the lock.
        const int e = errno;
        ::close(fd);
        return e == EWOULDBLOCK ? busy : LIBUSB_ERROR_IO;
    }
    *out = fd;
    return LIBUSB_SUCCESS;
}

// The interface's claim, one per unit and device address, as the kernel keeps it: a second
// handle, in this process or another, gets LIBUSB_ERROR_BUSY until the first lets go.
int take_claim(libusb_device_handle* h) {
    return take_lock(h->dev, "claim", LIBUSB_ERROR_BUSY, &h->claim_fd);
}

// Closing the descriptor releases the lock. Calling this without a claim is harmless, and
// libusb_close relies on that.
void drop_claim(libusb_device_handle* h) {
    if (h->claim_fd >= 0)
        ::close(h->claim_fd);
    h->claim_fd = -1;
    h->claimed = false;
}

// Runs fn and turns any exception into on_error, because the callers are C code that an exception
// must not reach. The return type is deduced, so all returns of a lambda passed in must have the
// same type; hence the int(...) around the LIBUSB_ constants there.
template <typename F> auto guarded(F fn, decltype(fn()) on_error) noexcept {
    try {
        return fn();
    } catch (...) {
        return on_error;
    }
}

} // namespace

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    // A null ctx asks for libusb's default context. Nothing needs creating for it, as no function
    // here uses the context.
    if (ctx)
        *ctx = new libusb_context;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
    delete ctx;
}

void LIBUSB_CALL libusb_set_debug(libusb_context*, int) {}

// Options are accepted and ignored, so a program that sets a log level carries on.
int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option, ...) {
    return LIBUSB_SUCCESS;
}

const struct libusb_version* LIBUSB_CALL libusb_get_version(void) {
    // Static, because the caller gets a pointer it neither copies nor frees.
    static const libusb_version version = {1, 0, 26, 11724, "", "virtual unit"};
    return &version;
}

int LIBUSB_CALL libusb_has_capability(uint32_t capability) {
    // Only the capability query itself is reported. A program that asks for hotplug support gets 0
    // and has to look for devices by listing them.
    return capability == LIBUSB_CAP_HAS_CAPABILITY ? 1 : 0;
}

const char* LIBUSB_CALL libusb_error_name(int code) {
    switch (code) {
    case LIBUSB_SUCCESS:
        return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
        return "LIBUSB_ERROR_OTHER";
    default:
        return "**UNKNOWN**";
    }
}

const char* LIBUSB_CALL libusb_strerror(int code) {
    switch (code) {
    case LIBUSB_SUCCESS:
        return "Success";
    case LIBUSB_ERROR_IO:
        return "Input/Output Error";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "Invalid parameter";
    case LIBUSB_ERROR_ACCESS:
        return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE:
        return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND:
        return "Entity not found";
    case LIBUSB_ERROR_PIPE:
        return "Pipe error";
    default:
        return "Other error";
    }
}

// Builds the list from the store: each unit is loaded, brought up to date and, if visible, copied
// into a new libusb_device. An unset folder or a failed lock gives an empty list with result 0,
// not an error. A unit that cannot be loaded is reported and skipped, so the others still appear.
ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list) {
    return guarded(
        [&]() -> ssize_t {
            std::vector<libusb_device*> found;
            if (const char* dir = store_dir()) {
                UnitStore store(dir);
                UnitStore::Lock lock(store);
                if (!lock.ok())
                    std::fprintf(stderr, "libusb (virtual unit): cannot lock %s\n", dir);
                for (const std::string& serial :
                     lock.ok() ? store.serials() : std::vector<std::string>()) {
                    UnitState s;
                    std::string error;
                    if (!store.load(serial, &s, &error)) {
                        std::fprintf(stderr, "libusb (virtual unit): %s\n", error.c_str());
                        continue;
                    }
                    // Time-dependent changes are applied before the unit is judged, so that
                    // attached and devnum below are current. The state is written back only if
                    // refresh reports a change.
                    if (store.refresh(&s, vu::now_ms()))
                        store.save(s, &error);
                    // At read-out protection level 2 the boot loader is gone for good.
                    if (!s.attached || s.read_protection >= 2)
                        continue;
                    auto* dev = new libusb_device;
                    dev->serial = s.serial;
                    dev->bus = uint8_t(s.bus);
                    dev->port = uint8_t(s.port);
                    dev->devnum = uint8_t(s.devnum);
                    found.push_back(dev);
                }
            }
            // Orders by bus, then port, independent of the order in which the store names its
            // units: bus 1 port 3 comes before bus 2 port 1. The lock is already released here.
            std::sort(found.begin(), found.end(),
                      [](const libusb_device* a, const libusb_device* b) {
                          return a->bus != b->bus ? a->bus < b->bus : a->port < b->port;
                      });
            // One entry more than there are devices, for the null that ends the list;
            // libusb_free_device_list finds the end by it.
            auto** out = new libusb_device*[found.size() + 1];
            std::copy(found.begin(), found.end(), out);
            out[found.size()] = nullptr;
            *list = out;
            return ssize_t(found.size());
        },
        ssize_t(LIBUSB_ERROR_NO_MEM));
}

// With unref_devices set, the list's own references are dropped, and devices without an open
// handle disappear. With 0 they pass to the caller, who must unref each device.
void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices) {
    if (!list)
        return;
    if (unref_devices) {
        for (libusb_device** d = list; *d; ++d)
            libusb_unref_device(*d);
    }
    delete[] list;
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
    ++dev->refs;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
    if (dev && --dev->refs == 0)
        delete dev;
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device*,
                                             struct libusb_device_descriptor* desc) {
    // The raw bytes are unpacked field by field, because the two-byte fields need le16. The device
    // argument is not used: all units share one device descriptor and differ in their serial
    // string.
    const std::vector<uint8_t> d = vu::device_descriptor();
    desc->bLength = d[0];
    desc->bDescriptorType = d[1];
    desc->bcdUSB = le16(&d[2]);
    desc->bDeviceClass = d[4];
    desc->bDeviceSubClass = d[5];
    desc->bDeviceProtocol = d[6];
    desc->bMaxPacketSize0 = d[7];
    desc->idVendor = le16(&d[8]);
    desc->idProduct = le16(&d[10]);
    desc->bcdDevice = le16(&d[12]);
    desc->iManufacturer = d[14];
    desc->iProduct = d[15];
    desc->iSerialNumber = d[16];
    desc->bNumConfigurations = d[17];
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device*, uint8_t config_index,
                                             struct libusb_config_descriptor** config) {
    // There is one configuration, at index 0. The result is newly allocated for each call and
    // belongs to the caller until libusb_free_config_descriptor.
    if (config_index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    return guarded(
        [&] {
            *config = make_config();
            return int(LIBUSB_SUCCESS);
        },
        int(LIBUSB_ERROR_NO_MEM));
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device* dev,
                                                    struct libusb_config_descriptor** config) {
    return libusb_get_config_descriptor(dev, 0, config);
}

int LIBUSB_CALL libusb_get_config_descriptor_by_value(libusb_device* dev, uint8_t value,
                                                      struct libusb_config_descriptor** config) {
    // Takes the configuration's value, not its index: 1 is the value that libusb_get_configuration
    // reports as well, and it leads to index 0.
    if (value != 1)
        return LIBUSB_ERROR_NOT_FOUND;
    return libusb_get_config_descriptor(dev, 0, config);
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
    // config is the first member of its holder.
    delete reinterpret_cast<ConfigHolder*>(config);
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev) {
    return dev->bus;
}

uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device* dev) {
    return dev->port;
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers,
                                        int port_numbers_len) {
    // The path from the root is a single port, in keeping with libusb_get_parent returning null,
    // so room for one entry is enough.
    if (port_numbers_len < 1)
        return LIBUSB_ERROR_OVERFLOW;
    port_numbers[0] = dev->port;
    return 1;
}

libusb_device* LIBUSB_CALL libusb_get_parent(libusb_device*) {
    return nullptr;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) {
    return dev->devnum;
}

int LIBUSB_CALL libusb_get_device_speed(libusb_device*) {
    return LIBUSB_SPEED_FULL;
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** handle) {
    return guarded(
        [&] {
            // Both are filled inside with_unit and used after it. They keep these defaults if the
            // unit is gone, so such an open fails without a delay.
            int slow_ms = 0;
            bool exclusive = false;
            int r = with_unit(dev, [&](UnitStore&, UnitState& s) {
                slow_ms = s.slow_listing_ms;
                exclusive = s.exclusive_open;
                return s.refuse_open ? int(LIBUSB_ERROR_ACCESS) : int(LIBUSB_SUCCESS);
            });
            // Slept with the store unlocked, so a slow unit does not hold up access to the others.
            // A refused open is delayed too, since slow_ms is set before the refusal.
            if (slow_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
            // WinUSB opens a device for one handle at a time.
            int open_fd = -1;
            if (r == LIBUSB_SUCCESS && exclusive)
                r = take_lock(dev, "open", LIBUSB_ERROR_ACCESS, &open_fd);
            trace(dev->serial, "open", r, nullptr);
            if (r != LIBUSB_SUCCESS)
                return r;
            auto* h = new libusb_device_handle;
            h->open_fd = open_fd;
            // The handle's own reference keeps the device alive after the caller frees the list it
            // came from.
            h->dev = libusb_ref_device(dev);
            *handle = h;
            return int(LIBUSB_SUCCESS);
        },
        int(LIBUSB_ERROR_NO_MEM));
}

libusb_device_handle* LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context* ctx,
                                                                  uint16_t vendor_id,
                                                                  uint16_t product_id) {
    // All units carry the same IDs, so one comparison settles the question before the store is
    // read.
    if (vendor_id != vu::vendor_id || product_id != vu::product_id)
        return nullptr;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    libusb_device_handle* handle = nullptr;
    // Takes the first unit that can be opened, in bus and port order, passing over those that
    // refuse. If listing failed, n is negative and the loop does not run.
    for (ssize_t i = 0; i < n && !handle; ++i) {
        if (libusb_open(list[i], &handle) != LIBUSB_SUCCESS)
            handle = nullptr;
    }
    // Drops the list's references; the opened device survives through the handle's own.
    libusb_free_device_list(list, 1);
    return handle;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* handle) {
    if (!handle)
        return;
    // Also covers a program that closes without releasing the interface. The device is
    // unreferenced before the handle is deleted, as the pointer to it is read from the handle.
    drop_claim(handle);
    if (handle->open_fd >= 0)
        ::close(handle->open_fd);
    libusb_unref_device(handle->dev);
    delete handle;
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* handle) {
    return handle->dev;
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle* handle, int* config) {
    // The empty function is there for the checks in with_unit: an unplugged unit gives an error,
    // and *config is then left alone.
    const int r = with_unit(handle->dev, [](UnitStore&, UnitState&) { return 0; });
    if (r == LIBUSB_SUCCESS)
        *config = 1;
    return r;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* handle, int configuration) {
    return guarded(
        [&] {
            return with_unit(handle->dev, [&](UnitStore&, UnitState&) {
                // -1 is libusb's way of asking for the unconfigured state. Both values are merely
                // accepted; no configuration is recorded.
                return configuration == 1 || configuration == -1 ? int(LIBUSB_SUCCESS)
                                                                 : int(LIBUSB_ERROR_NOT_FOUND);
            });
        },
        int(LIBUSB_ERROR_OTHER));
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* handle, int interface_number) {
    return guarded(
        [&] {
            if (interface_number != 0)
                return int(LIBUSB_ERROR_NOT_FOUND);
            // Claiming again through the same handle succeeds, as in libusb. Without this check
            // the second attempt would run into the handle's own lock and report busy.
            if (handle->claimed)
                return int(LIBUSB_SUCCESS);
            // Another program probing a freshly plugged unit holds its interface meanwhile.
            int r = with_unit(handle->dev, [](UnitStore&, UnitState& s) {
                // With claimed_until_ms at 5200, a claim at 5000 is busy and one at 5200 goes on
                // to the lock. This simulated holder is checked first, so a claim refused here
                // leaves no lock behind.
                return vu::now_ms() < s.claimed_until_ms ? int(LIBUSB_ERROR_BUSY) : 0;
            });
            if (r == LIBUSB_SUCCESS)
                r = take_claim(handle);
            if (r == LIBUSB_SUCCESS)
                handle->claimed = true;
            trace(handle->dev->serial, "claim", r, nullptr);
            return r;
        },
        int(LIBUSB_ERROR_OTHER));
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* handle, int interface_number) {
    // The store is not consulted, so an interface can be released even after its unit was
    // unplugged.
    if (interface_number != 0 || !handle->claimed)
        return LIBUSB_ERROR_NOT_FOUND;
    drop_claim(handle);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle* handle, int interface_number,
                                                 int alternate_setting) {
    return guarded(
        [&] {
            if (!handle->claimed || interface_number != 0)
                return int(LIBUSB_ERROR_NOT_FOUND);
            const int r = with_unit(handle->dev, [&](UnitStore&, UnitState&) {
                return alternate_setting >= 0 && alternate_setting < vu::alt_count
                           ? int(LIBUSB_SUCCESS)
                           : int(LIBUSB_ERROR_NOT_FOUND);
            });
            // Changed only after the unit was found present and the number in range, so a failed
            // call keeps the previous setting.
            if (r == LIBUSB_SUCCESS)
                handle->alt = alternate_setting;
            return r;
        },
        int(LIBUSB_ERROR_OTHER));
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle* handle) {
    return guarded(
        [&] {
            const int r = with_unit(handle->dev, [](UnitStore&, UnitState& s) {
                vu::DfuseUnit::bus_reset(s);
                return int(LIBUSB_SUCCESS);
            });
            trace(handle->dev->serial, "reset", r, nullptr);
            // libusb_reset_device answers NOT_FOUND when the device has to be found and opened
            // anew, so a vanished unit is reported that way. The trace above keeps the code as
            // with_unit returned it.
            return r == LIBUSB_ERROR_NO_DEVICE ? int(LIBUSB_ERROR_NOT_FOUND) : r;
        },
        int(LIBUSB_ERROR_OTHER));
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle*, int) {
    // No kernel driver is ever bound to a virtual unit. Detaching and attaching therefore answer
    // NOT_FOUND, while the automatic mode can be switched without effect.
    return 0;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle*, int) {
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle*, int) {
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) {
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* handle, uint8_t request_type,
                                        uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        unsigned char* data, uint16_t wLength,
                                        unsigned int timeout) {
    return guarded(
        [&] {
            const vu::Setup setup{request_type, bRequest, wValue, wIndex, wLength};
            UnitState after;
            bool known = false;
            // A unit that holds its answer back is asked again once it is ready, outside the
            // store's lock, until the transfer's time-out (0: none) has passed.
            const int64_t deadline =
                timeout > 0 ? vu::now_ms() + timeout : vu::DfuseUnit::hold_forever;
            int r = 0;
            int delay = 0;
            for (;;) {
                // Set back to 0 in each round. If the unit disappears during a wait, with_unit
                // fails without running the function, hold stays 0 and the loop ends with that
                // error instead of waiting on.
                int64_t hold = 0;
                r = with_unit(handle->dev, [&](UnitStore& store, UnitState& s) {
                    int result = LIBUSB_ERROR_PIPE;
                    // Bits 5 and 6 of the request type are the kind of request, the low five bits
                    // the recipient: 0x21 and 0xA1 are both class requests to the interface.
                    // Anything that is neither standard nor of this sort keeps LIBUSB_ERROR_PIPE.
                    const int type = request_type & (0x03 << 5);
                    const int recipient = request_type & 0x1F;
                    if (type == LIBUSB_REQUEST_TYPE_STANDARD) {
                        result = standard_request(handle, s, setup, data);
                    } else if (type == LIBUSB_REQUEST_TYPE_CLASS &&
                               recipient == LIBUSB_RECIPIENT_INTERFACE) {
                        vu::DfuseUnit unit(store, s);
                        result = unit.handle(setup, data);
                        hold = unit.hold_until();
                        delay = unit.delay_ms();
                    }
                    // A copy for the trace, which is written after the lock is gone. Without any
                    // such copy, known stays false and the trace line shows no state.
                    after = s;
                    known = true;
                    return result;
                });
                if (hold == 0)
                    break;
                if (hold >= deadline) {
                    sleep_until_ms(deadline);
                    r = LIBUSB_ERROR_TIMEOUT;
                    break;
                }
                sleep_until_ms(hold);
            }
            // The time the request itself takes is spent after the store is unlocked, so other
            // processes can use their units meanwhile.
            if (delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            char what[128];
            int n = std::snprintf(what, sizeof what, "control %02x %02x %04x %04x %u", request_type,
                                  bRequest, wValue, wIndex, unsigned(wLength));
            // DfuSe commands show their command byte and address.
            if (request_type == 0x21 && bRequest == 1 && wValue == 0 && wLength >= 1 && data)
                n += std::snprintf(what + n, sizeof what - size_t(n), " cmd=%02x", data[0]);
            // The four bytes after the command are the address, low byte first: 00 40 00 08 gives
            // 0x08004000. The text is appended behind the command byte at n.
            if (request_type == 0x21 && bRequest == 1 && wValue == 0 && wLength == 5 && data)
                std::snprintf(what + n, sizeof what - size_t(n), " address=0x%08x",
                              unsigned(data[1] | data[2] << 8 | data[3] << 16 | data[4] << 24));
            trace(handle->dev->serial, what, r, known ? &after : nullptr);
            return r;
        },
        int(LIBUSB_ERROR_OTHER));
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t desc_index,
                                                   unsigned char* data, int length) {
    return guarded(
        [&] {
            // String 0 is the table of languages, not text, so it is refused. At least one byte of
            // room is needed for the terminating null.
            if (desc_index == 0 || length < 1)
                return int(LIBUSB_ERROR_INVALID_PARAM);
            std::string text;
            const int r = with_unit(handle->dev, [&](UnitStore&, UnitState& s) {
                return vu::string_text(desc_index, s.serial, &text) ? int(LIBUSB_SUCCESS)
                                                                    : int(LIBUSB_ERROR_PIPE);
            });
            if (r != LIBUSB_SUCCESS)
                return r;
            // Text that is too long is cut, not refused: seven characters with length 5 store four
            // and the null, and the result is 4. The count leaves the null out.
            const size_t n = std::min(text.size(), size_t(length - 1));
            std::memcpy(data, text.data(), n);
            data[n] = '\0';
            return int(n);
        },
        int(LIBUSB_ERROR_OTHER));
}

} // extern "C"
