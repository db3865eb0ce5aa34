/*
 * Keeps virtual units on disk: a unit's folder holds its state as text, one file for each memory
 * region and the data of a pending request. State goes through UnitState's text form and is
 * replaced whole, while memory contents are read and written in place at an offset. Plugging in,
 * returning after a leave and renaming all pass through attach, which restarts the boot loader
 * state and draws a new device number. Those calls change the caller's UnitState without saving
 * it, so the caller must save afterwards. Methods do not take the Lock themselves; callers that
 * load, change and save hold it throughout.
 */
#include "unit_store.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#ifdef _WIN32
#include "posix_win.h"
#else
#include <sys/file.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace vu {

namespace {

bool read_file(const std::string& path, std::string* content) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    content->clear();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        content->append(buf, n);
    std::fclose(f);
    return true;
}

// Writes a temporary file beside the target and then renames it over, so a reader finds either the
// old contents or the new, not a part. Staying in the same folder keeps the rename within one file
// system.
bool write_file(const std::string& path, const void* data, size_t length) {
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, length, f) == length;
    // fclose flushes the last buffered bytes, so its failure is a failed write too. It comes first
    // in the condition so that the file is closed even when fwrite fell short.
    if (std::fclose(f) != 0 || !ok) {
        ::unlink(tmp.c_str());
        return false;
    }
#ifdef _WIN32
    return replace_file(tmp.c_str(), path.c_str()) == 0;
#else
    return ::rename(tmp.c_str(), path.c_str()) == 0;
#endif
}

// A single pread may return fewer bytes than asked, so this continues until all have come. End of
// file returns 0 and counts as failure, so a file that is too short is reported.
bool full_pread(int fd, uint8_t* data, size_t length, off_t offset) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, data, length, offset);
        if (n <= 0)
            return false;
        data += n, length -= size_t(n), offset += n;
    }
    return true;
}

bool full_pwrite(int fd, const uint8_t* data, size_t length, off_t offset) {
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, data, length, offset);
        if (n <= 0)
            return false;
        data += n, length -= size_t(n), offset += n;
    }
    return true;
}

} // namespace

// Makes a reversible folder name: "A/1" becomes "A%2F1". The percent sign is itself escaped, and
// so is the dot, so a result cannot be ".." or clash with ".lock".
std::string file_name_of(const std::string& serial) {
    std::string name;
    for (const char c : serial) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_') {
            name += c;
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", u);
            name += buf;
        }
    }
    return name;
}

bool serial_of_file_name(const std::string& name, std::string* serial) {
    serial->clear();
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            *serial += name[i];
            continue;
        }
        // Refuses an escape cut off by the end of the name, such as "%2", before the digits are
        // looked at.
        if (i + 2 >= name.size() || !std::isxdigit(static_cast<unsigned char>(name[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(name[i + 2])))
            return false;
        *serial += char(std::stoi(name.substr(i + 1, 2), nullptr, 16));
        // Skips the two digits; the loop's own increment then moves past the second one.
        i += 2;
    }
    return !serial->empty();
}

// Tells whether the unit would run its firmware. An unfinished write rules it out, and so do eight
// leading 0xFF bytes, the look of erased flash; a Cortex-M keeps its initial stack pointer and
// reset vector there.
bool firmware_starts(const UnitStore& store, const UnitState& state) {
    if (state.write_open)
        return false;
    uint8_t vectors[8];
    if (!store.read(state.serial, Memory::flash, 0, vectors, sizeof vectors))
        return false;
    return std::any_of(std::begin(vectors), std::end(vectors), [](uint8_t b) { return b != 0xFF; });
}

// Uses wall-clock time because deadlines are saved in the state and compared by later processes,
// so they need a common origin.
int64_t now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

UnitStore::Lock::Lock(const UnitStore& store) {
    ::mkdir(store.dir().c_str(), 0777);
    // The folder must exist before its lock file can be opened. On failure fd_ stays negative and
    // nothing is thrown, so holding a Lock object alone does not prove that the lock was obtained.
    fd_ = ::open((store.dir() + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return;
    // Waits until the other holder lets go. A signal can interrupt the wait, and only that case is
    // retried.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

UnitStore::Lock::~Lock() {
    if (fd_ >= 0)
        ::close(fd_); // releases the lock
}

std::string UnitStore::memory_path(const std::string& serial, Memory memory) const {
    return unit_dir(serial) + "/" + region_of(memory).file;
}

std::vector<std::string> UnitStore::serials() const {
    std::vector<std::string> result;
    DIR* d = ::opendir(dir_.c_str());
    if (!d)
        return result;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        std::string serial;
        // Only names that file_name_of would produce are listed: "%41" decodes to "A", which
        // encodes as "A", so it is passed over. The devnum file has a valid name but no state file
        // under it, so exists drops it.
        if (name[0] != '.' && serial_of_file_name(name, &serial) && file_name_of(serial) == name &&
            exists(serial))
            result.push_back(serial);
    }
    ::closedir(d);
    std::sort(result.begin(), result.end());
    return result;
}

// The state file is what makes a folder a unit. create writes it last, so a new folder whose
// creation failed midway does not count as one.
bool UnitStore::exists(const std::string& serial) const {
    struct stat st {};
    return ::stat((unit_dir(serial) + "/state").c_str(), &st) == 0;
}

bool UnitStore::load(const std::string& serial, UnitState* state, std::string* error) const {
    std::string text;
    if (!read_file(unit_dir(serial) + "/state", &text)) {
        *error = "no unit " + serial + " in " + dir_;
        return false;
    }
    if (!UnitState::from_text(text, state, error)) {
        *error = unit_dir(serial) + "/state: " + *error;
        return false;
    }
    return true;
}

bool UnitStore::save(const UnitState& state, std::string* error) const {
    const std::string text = state.to_text();
    if (!write_file(unit_dir(state.serial) + "/state", text.data(), text.size())) {
        *error = "cannot write " + unit_dir(state.serial) + "/state: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool UnitStore::create(const UnitState& state, const std::vector<uint8_t>& flash,
                       const std::vector<uint8_t>& otp, std::string* error) const {
    ::mkdir(dir_.c_str(), 0777);
    // An existing folder is accepted, and its files are then overwritten.
    if (::mkdir(unit_dir(state.serial).c_str(), 0777) != 0 && errno != EEXIST) {
        *error = "cannot create " + unit_dir(state.serial) + ": " + std::strerror(errno);
        return false;
    }
    for (const Region& r : regions) {
        // Starts out erased, so shorter contents leave the rest at 0xFF: a 100 KiB flash image is
        // followed by 924 KiB of it.
        std::vector<uint8_t> content(r.size, 0xFF);
        const std::vector<uint8_t>* given = r.memory == Memory::flash ? &flash
                                            : r.memory == Memory::otp ? &otp
                                                                      : nullptr;
        if (given) {
            if (given->size() > r.size) {
                *error = std::string(r.file) + ": contents larger than the memory";
                return false;
            }
            std::copy(given->begin(), given->end(), content.begin());
        } else if (r.memory == Memory::option_bytes) {
            // Factory option bytes: read protection level 0, no write protection.
            const uint8_t factory[] = {0xED, 0xAA, 0x12, 0x55, 0xFF, 0x0F, 0x00, 0xF0,
                                       0xED, 0xAA, 0x12, 0x55, 0xFF, 0x0F, 0x00, 0xF0};
            std::copy(std::begin(factory), std::end(factory), content.begin());
        }
        if (!write_file(unit_dir(state.serial) + "/" + r.file, content.data(), content.size())) {
            *error = std::string("cannot write ") + r.file + ": " + std::strerror(errno);
            return false;
        }
    }
    // attach works on a copy, so the new device number reaches the saved state but not the
    // caller's.
    UnitState s = state;
    if (s.attached)
        attach(&s);
    return save(s, error);
}

bool UnitStore::remove(const std::string& serial, std::string* error) const {
    if (!exists(serial)) {
        *error = "no unit " + serial + " in " + dir_;
        return false;
    }
    // pending.bin may be absent, so unlink results are ignored. rmdir removes only an empty
    // folder, so a new kind of file in it has to be added to this list.
    for (const char* name :
         {"state", "pending.bin", "flash.bin", "otp.bin", "option_bytes.bin", "device_feature.bin"})
        ::unlink((unit_dir(serial) + "/" + name).c_str());
    ::rmdir(unit_dir(serial).c_str());
    return true;
}

bool UnitStore::read(const std::string& serial, Memory memory, uint32_t offset, uint8_t* data,
                     uint32_t length) const {
    // Compares with the space left instead of adding, since offset + length could wrap: 0xFFFFFFF0
    // + 0x20 is 0x10 in 32 bits.
    if (offset > region_of(memory).size || length > region_of(memory).size - offset)
        return false;
    const int fd = ::open(memory_path(serial, memory).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = full_pread(fd, data, length, off_t(offset));
    ::close(fd);
    return ok;
}

// Overwrites bytes as given, without the flash rule that programming only clears bits. The file
// must exist already, as open is not asked to create it.
bool UnitStore::write(const std::string& serial, Memory memory, uint32_t offset,
                      const uint8_t* data, uint32_t length) const {
    if (offset > region_of(memory).size || length > region_of(memory).size - offset)
        return false;
    const int fd = ::open(memory_path(serial, memory).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = full_pwrite(fd, data, length, off_t(offset));
    ::close(fd);
    return ok;
}

bool UnitStore::fill(const std::string& serial, Memory memory, uint32_t offset, uint8_t value,
                     uint32_t length) const {
    const std::vector<uint8_t> bytes(length, value);
    return write(serial, memory, offset, bytes.data(), length);
}

bool UnitStore::write_pending(const std::string& serial, const uint8_t* data,
                              uint32_t length) const {
    return write_file(unit_dir(serial) + "/pending.bin", data, length);
}

bool UnitStore::read_pending(const std::string& serial, std::vector<uint8_t>* data) const {
    std::string content;
    if (!read_file(unit_dir(serial) + "/pending.bin", &content))
        return false;
    data->assign(content.begin(), content.end());
    return true;
}

// Counts through 2 to 127 and then starts at 2 again, 127 being the highest USB device address. A
// missing or unreadable counter also gives 2. The caller needs the lock, or two processes could
// draw the same number.
int UnitStore::next_devnum() const {
    const std::string path = dir_ + "/devnum";
    std::string text;
    int64_t last = 1;
    if (read_file(path, &text)) {
        // The number is stored with a newline, which parse_number would refuse as trailing text.
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        if (!parse_number(text, &last))
            last = 1;
    }
    const int next = last >= 127 || last < 1 ? 2 : int(last) + 1;
    const std::string out = std::to_string(next) + "\n";
    write_file(path, out.data(), out.size());
    return next;
}

void UnitStore::attach(UnitState* state) const {
    state->power_on();
    state->devnum = next_devnum();
    // A desktop daemon that probes every new DFU device holds its interface for a moment.
    state->claimed_until_ms =
        state->claim_after_plug_ms > 0 ? now_ms() + state->claim_after_plug_ms : 0;
}

// Brings back a unit whose return time has come, and returns true only if it attached. With
// return_at_ms at 5000, a call at 4999 does nothing and one at 5000 attaches.
bool UnitStore::refresh(UnitState* state, int64_t now) const {
    if (state->attached || state->return_at_ms == 0 || now < state->return_at_ms)
        return false;
    if (state->wiring == Wiring::firmware && !firmware_starts(*this, *state)) {
        // Firmware that cannot start will not reach the boot loader, so the planned return is
        // cancelled.
        state->return_at_ms = 0;
        return false;
    }
    attach(state);
    return true;
}

// Acts at once, whatever return_at_ms says. A unit that relies on its firmware and cannot start it
// ends up detached with no return planned.
bool UnitStore::enter_bootloader(UnitState* state) const {
    if (state->wiring == Wiring::firmware && !firmware_starts(*this, *state)) {
        state->attached = false;
        state->return_at_ms = 0;
        return false;
    }
    attach(state);
    return true;
}

bool UnitStore::rename(UnitState* state, const std::string& serial, std::string* error) const {
    if (exists(serial)) {
        *error = "unit " + serial + " exists already";
        return false;
    }
    // Moves the whole folder, memories included. The state file inside still names the old serial
    // until the caller saves the updated state.
    if (::rename(unit_dir(state->serial).c_str(), unit_dir(serial).c_str()) != 0) {
        *error = "cannot rename " + unit_dir(state->serial) + ": " + std::strerror(errno);
        return false;
    }
    state->serial = serial;
    attach(state);
    return true;
}

} // namespace vu
