#pragma once

#include "memory_map.h"
#include "unit_state.h"

#include <cstdint>
#include <string>
#include <vector>

// The folder that holds the virtual units: one sub-folder per unit, named by its serial, with
// its state file and one file per memory. Every access is made under one lock file so that
// concurrent processes (dfu-util runs, the helper) see consistent units.
namespace vu {

int64_t now_ms();

// A serial as a file name: letters, digits, '-' and '_' as they are, every other byte as %XX,
// so that any printable serial names one folder.
std::string file_name_of(const std::string& serial);
bool serial_of_file_name(const std::string& name, std::string* serial);

class UnitStore {
public:
    explicit UnitStore(std::string dir) : dir_(std::move(dir)) {}

    const std::string& dir() const { return dir_; }

    // Holds the store's exclusive lock while it lives.
    class Lock {
    public:
        explicit Lock(const UnitStore& store);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        bool ok() const { return fd_ >= 0; }

    private:
        int fd_ = -1;
    };

    std::vector<std::string> serials() const;
    bool exists(const std::string& serial) const;
    bool load(const std::string& serial, UnitState* state, std::string* error) const;
    bool save(const UnitState& state, std::string* error) const;
    // Writes a new unit; the memories are filled with 0xFF beyond the given contents.
    bool create(const UnitState& state, const std::vector<uint8_t>& flash,
                const std::vector<uint8_t>& otp, std::string* error) const;
    bool remove(const std::string& serial, std::string* error) const;

    bool read(const std::string& serial, Memory memory, uint32_t offset, uint8_t* data,
              uint32_t length) const;
    bool write(const std::string& serial, Memory memory, uint32_t offset, const uint8_t* data,
               uint32_t length) const;
    bool fill(const std::string& serial, Memory memory, uint32_t offset, uint8_t value,
              uint32_t length) const;

    // The data of the last DNLOAD block, kept until the unit executes it.
    bool write_pending(const std::string& serial, const uint8_t* data, uint32_t length) const;
    bool read_pending(const std::string& serial, std::vector<uint8_t>* data) const;

    // Plugging in: the boot loader starts afresh and the unit gets a new device address.
    void attach(UnitState* state) const;
    // A unit that left DFU mode and whose return time has come is attached again; true if so.
    // A unit wired for entry by its firmware only comes back while that firmware starts.
    bool refresh(UnitState* state, int64_t now) const;
    // The user's way into the boot loader (button combination, power-on): false when the
    // unit's wiring leaves it in a firmware that cannot get there.
    bool enter_bootloader(UnitState* state) const;
    // Another unit in its place: the folder takes the new serial and the unit is plugged in.
    bool rename(UnitState* state, const std::string& serial, std::string* error) const;

private:
    std::string unit_dir(const std::string& serial) const {
        return dir_ + "/" + file_name_of(serial);
    }
    std::string memory_path(const std::string& serial, Memory memory) const;
    int next_devnum() const;

    std::string dir_;
};

// The firmware is whole enough to start: no write left open and a vector table in place.
bool firmware_starts(const UnitStore& store, const UnitState& state);

} // namespace vu
