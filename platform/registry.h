// The settings store that stands in for the system registry: a small text file under the
// user's XDG state directory ($XDG_STATE_HOME/mastrel/registry, by default
// ~/.local/state/mastrel/registry), one line per value: key, name, "binary", hexadecimal
// bytes, separated by tabs. Changes are made under a lock and written through a new file
// renamed over the old one, so programs running at once never lose each other's values. Each
// use opens the store's folder once (file_open.h, TPrivateFolder: this user's own, reached
// through no link others may change) and does the lock, the read, the new file, the rename and
// the folder's flush through that descriptor.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The store file in force (the XDG location unless a test set another): $XDG_STATE_HOME when
// it is absolute and not another user's folder, else the home folder's: HOME when it is
// absolute and this user's own folder, else the password database's home of the user the
// program runs as (the effective user). So root run with a user's HOME or XDG_STATE_HOME
// makes nothing in that user's home.
std::string RegistryStorePath();
// For tests: use this file ("" goes back to the XDG location).
void SetRegistryStorePath(const std::string& path);

// One key of the store, opened for reading or for reading and writing.
class TRegistryKey {
public:
    // Opening for writing needs the store's folder (made when missing) to be writable; a
    // key is there whenever the store can be read.
    bool Open(const std::string& key, bool write);
    // The size of a value; false when it does not exist.
    bool ValueSize(const std::string& name, size_t& size) const;
    bool ReadValue(const std::string& name, std::vector<uint8_t>& data) const;
    // Creates or replaces a binary value (key opened for writing).
    bool WriteBinary(const std::string& name, const std::vector<uint8_t>& data);
    // Deletes a value (key opened for writing); false when it did not exist.
    bool DeleteValue(const std::string& name);

private:
    std::string key_;
    bool open_ = false;
    bool write_ = false;
};

} // namespace platform
