#include "platform/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <pwd.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_open.h"
#include "platform/files.h"
#include "platform/strings.h"

namespace platform {

namespace {

std::mutex storeMutex;
std::string storeOverride;

struct Entry {
    std::string Key;
    std::string Name;
    std::vector<uint8_t> Data;
};

std::string Folder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string Name(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The store's folder, opened once for one use of the store (`make`: missing folders made):
// this user's own, written by no one else. Everything the use does in it (the lock, the load,
// the temporary file, the rename, the flush) goes through that descriptor, so the folder
// cannot be exchanged for a link between the check and the use. Said once per folder on
// standard error when it may not be used (the store then holds nothing and takes nothing).
TPrivateFolder StoreFolder(const std::string& path, bool make)
{
    TPrivateFolder folder;
    if (folder.Open(Folder(path), make))
        return folder;
    static std::set<std::string> told;   // under storeMutex (every caller holds it)
    if (told.insert(folder.Path()).second)
        std::cerr << "The settings store is not used: its folder " << folder.Path() << " " << folder.Why() << ".\n";
    return folder;
}

// The store's values; lines that are not "key TAB name TAB binary TAB hex" are skipped.
std::vector<Entry> Load(const TPrivateFolder& folder, const std::string& path)
{
    std::vector<Entry> entries;
    struct stat st{};
    if (!folder.IsOpen() || ::fstatat(folder.Fd(), Name(path).c_str(), &st, 0) != 0)
        return entries;
    std::string text;
    try {
        text = ReadBoundedTextAt(folder.Fd(), Name(path), path, kMaxDataFileBytes);
    } catch (const std::exception&) {
        return entries;
    }
    for (const std::string& line : SplitLines(text)) {
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            parts.push_back(line.substr(start, tab - start));
        parts.push_back(line.substr(start));
        if (parts.size() != 4 || parts[2] != "binary" || parts[3].size() % 2 != 0)
            continue;
        Entry e{parts[0], parts[1], {}};
        bool ok = true;
        for (size_t i = 0; i < parts[3].size() && ok; i += 2) {
            const int hi = HexDigit(parts[3][i]), lo = HexDigit(parts[3][i + 1]);
            ok = hi >= 0 && lo >= 0;
            e.Data.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        if (ok)
            entries.push_back(std::move(e));
    }
    return entries;
}

bool Save(const TPrivateFolder& folder, const std::string& path, const std::vector<Entry>& entries)
{
    std::string text;
    for (const Entry& e : entries) {
        text += e.Key + "\t" + e.Name + "\tbinary\t";
        char hex[3];
        for (uint8_t b : e.Data) {
            std::snprintf(hex, sizeof hex, "%02X", b);
            text += hex;
        }
        text += "\n";
    }
    try {
        WriteFileReplacingAt(folder.Fd(), Name(path), path, reinterpret_cast<const uint8_t*>(text.data()),
                             text.size());
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Holds the store's folder and the lock file beside the store while the store is used (other
// processes too). The lock file is opened like every file the programs write: never through
// a link, never anything but a regular file of its own; a refused one is reported once and no
// change is made.
class StoreLock {
public:
    explicit StoreLock(const std::string& path) : guard_(storeMutex)
    {
        if (path.empty())
            return;
        folder_ = StoreFolder(path, false);
        if (!folder_.IsOpen())
            return;
        const std::string lockPath = path + ".lock";
        try {
            fd_ = OpenFileForWritingAt(folder_.Fd(), Name(lockPath), lockPath, WriteOpen::Append);
        } catch (const EFileRefused& e) {
            ShowFileRefusalOnce(lockPath, e.what());
            return;
        } catch (const EStreamError&) {
            return;
        }
        int rc;
        while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~StoreLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Held() const { return fd_ >= 0; }
    // The store's folder (not open when it may not be used).
    const TPrivateFolder& Folder() const { return folder_; }

private:
    std::lock_guard<std::mutex> guard_;
    TPrivateFolder folder_;
    int fd_ = -1;
};

bool ValidText(const std::string& text) { return text.find_first_of("\t\r\n") == std::string::npos; }

// Whether the folder belongs to another user than the effective one (links followed, as the
// store's walk follows the trusted ones). One that is not there is no one's: the store's walk
// makes nothing in another user's folder on the way to it (TPrivateFolder).
bool BelongsToAnotherUser(const char* path)
{
    struct stat st{};
    return ::stat(path, &st) == 0 && st.st_uid != ::geteuid();
}

} // namespace

std::string RegistryStorePath()
{
    {
        std::lock_guard<std::mutex> lock(storeMutex);
        if (!storeOverride.empty())
            return storeOverride;
    }
    // A program run as root with a user's environment (sudo keeps HOME, "sudo -E" keeps the
    // rest) must make nothing in that user's home: root's folders there would keep the user's
    // own programs from making theirs. So a place that belongs to another user than the one the
    // program runs as is passed over.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/' && !BelongsToAnotherUser(state))
        return std::string(state) + "/mastrel/registry";
    // The home folder from HOME when it is this user's, else the user's entry in the password
    // database; never a relative place, so the store never lands in the working directory. No
    // home: no store.
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/' && !BelongsToAnotherUser(env)) {
        home = env;
    } else {
        struct passwd entry{};
        struct passwd* found = nullptr;
        std::vector<char> buf(16384);
        if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    if (home.empty())
        return "";
    if (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return (home == "/" ? "" : home) + "/.local/state/mastrel/registry";
}

void SetRegistryStorePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(storeMutex);
    storeOverride = path;
}

bool TRegistryKey::Open(const std::string& key, bool write)
{
    open_ = false;
    if (!ValidText(key))
        return false;
    const std::string path = RegistryStorePath();
    if (path.empty())
        return false;
    if (write) {
        // The folder is made where missing, and must be one this user may write in.
        std::lock_guard<std::mutex> lock(storeMutex);
        const TPrivateFolder folder = StoreFolder(path, true);
        if (!folder.IsOpen() || ::faccessat(folder.Fd(), ".", W_OK, 0) != 0)
            return false;
    }
    key_ = key;
    write_ = write;
    open_ = true;
    return true;
}

bool TRegistryKey::ReadValue(const std::string& name, std::vector<uint8_t>& data) const
{
    if (!open_)
        return false;
    const std::string path = RegistryStorePath();
    StoreLock lock(path);
    for (const Entry& e : Load(lock.Folder(), path))
        if (e.Key == key_ && e.Name == name) {
            data = e.Data;
            return true;
        }
    return false;
}

bool TRegistryKey::ValueSize(const std::string& name, size_t& size) const
{
    std::vector<uint8_t> data;
    if (!ReadValue(name, data))
        return false;
    size = data.size();
    return true;
}

bool TRegistryKey::WriteBinary(const std::string& name, const std::vector<uint8_t>& data)
{
    if (!open_ || !write_ || !ValidText(name))
        return false;
    const std::string path = RegistryStorePath();
    StoreLock lock(path);
    if (!lock.Held())
        return false;
    std::vector<Entry> entries = Load(lock.Folder(), path);
    bool replaced = false;
    for (Entry& e : entries)
        if (e.Key == key_ && e.Name == name) {
            e.Data = data;
            replaced = true;
        }
    if (!replaced)
        entries.push_back(Entry{key_, name, data});
    return Save(lock.Folder(), path, entries);
}

bool TRegistryKey::DeleteValue(const std::string& name)
{
    if (!open_ || !write_)
        return false;
    const std::string path = RegistryStorePath();
    StoreLock lock(path);
    if (!lock.Held())
        return false;
    std::vector<Entry> entries = Load(lock.Folder(), path);
    const size_t before = entries.size();
    std::erase_if(entries, [&](const Entry& e) { return e.Key == key_ && e.Name == name; });
    if (entries.size() == before)
        return false;
    return Save(lock.Folder(), path, entries);
}

} // namespace platform
