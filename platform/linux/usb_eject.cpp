#include "platform/linux/usb_eject.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/lasterror.h"

namespace platform::linux_drives {
namespace fs = std::filesystem;

namespace {

// An ID attribute: its first line, which must be four hexadecimal digits.
bool ReadIdAttribute(const fs::path& path, std::string& value)
{
    std::ifstream in(path);
    char line[8] = {};
    if (!in || !in.getline(line, sizeof line))
        return false;
    value = line;
    return value.size() == 4 && std::all_of(value.begin(), value.end(), [](char c) { return std::isxdigit(c) != 0; });
}

class SysfsEject : public IEjectService {
public:
    explicit SysfsEject(std::string sysfsRoot) : root_(std::move(sysfsRoot)) {}

    bool PresentDevices(std::vector<UsbDevice>& devices) override
    {
        devices.clear();
        std::error_code ec;
        fs::directory_iterator it(fs::path(root_) / "bus" / "usb" / "devices", ec);
        if (ec) {
            SetLastError(static_cast<uint32_t>(ec.value()));
            return false;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) {
                SetLastError(static_cast<uint32_t>(ec.value()));
                return false;
            }
            if (it->path().filename().string().find(':') != std::string::npos)
                continue;
            // A device that went away since the folder was read has no path left.
            const fs::path dir = fs::canonical(it->path(), ec);
            if (ec) {
                ec.clear();
                continue;
            }
            UsbDevice device;
            device.Path = dir.string();
            std::string vendor, product, revision;
            device.HasHardwareId = ReadIdAttribute(dir / "idVendor", vendor) &&
                                   ReadIdAttribute(dir / "idProduct", product) &&
                                   ReadIdAttribute(dir / "bcdDevice", revision);
            if (device.HasHardwareId)
                device.HardwareId = UsbHardwareId(vendor, product, revision);
            devices.push_back(std::move(device));
        }
        std::sort(devices.begin(), devices.end(),
                  [](const UsbDevice& a, const UsbDevice& b) { return a.Path < b.Path; });
        return true;
    }

    bool RemoveDevice(const UsbDevice& device) override
    {
        const std::string attribute = device.Path + "/remove";
        const int fd = ::open(attribute.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            SetLastError(static_cast<uint32_t>(errno));
            return false;
        }
        const bool written = ::write(fd, "1", 1) == 1;
        const int error = errno;
        ::close(fd);
        if (!written) {
            SetLastError(static_cast<uint32_t>(error));
            return false;
        }
        return true;
    }

private:
    std::string root_;
};

} // namespace

std::unique_ptr<IEjectService> CreateSysfsEjectService(const std::string& sysfsRoot)
{
    return std::make_unique<SysfsEject>(sysfsRoot);
}

} // namespace platform::linux_drives
