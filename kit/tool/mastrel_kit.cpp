// mastrel-kit DIR [options]: lays out a working directory for the station, with simulated
// devices in DIR/sim.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "kit/layout.h"
#include "platform/files.h"
#include "platform/strconv.h"

#ifndef MASTREL_KIT_FLASH_DES
// Empty unless the build defines a path; DefaultFlashDes falls back to it when no installed copy
// is found.
#define MASTREL_KIT_FLASH_DES ""
#endif
#ifndef MASTREL_KIT_DATA_DIR
// Must stay a string literal: it is joined to neighbouring literals by concatenation when the
// installed path is built.
#define MASTREL_KIT_DATA_DIR "share/mastrel"
#endif

namespace {

// The description file the kit copies: the installed one beside the program
// (<prefix>/bin/mastrel-kit and <prefix>/share/mastrel/740flash.des), else the one of the
// source tree the program was built from. Named as the help shows it, without "bin/..".
std::string DefaultFlashDes()
{
    char self[PATH_MAX];
    // readlink does not terminate the buffer, so the length n is used instead; a failure (n of -1)
    // skips the installed lookup.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string exe(self, static_cast<size_t>(n));
        const size_t slash = exe.rfind('/');
        // Example: "/usr/local/bin/mastrel-kit" gives bin "/usr/local/bin", prefix "/usr/local"
        // and "/usr/local/share/mastrel/740flash.des"; a bin with no slash becomes bin + "/..".
        const std::string bin = slash == std::string::npos ? "." : exe.substr(0, slash);
        const size_t up = bin.rfind('/');
        const std::string prefix = up == std::string::npos ? bin + "/.." : bin.substr(0, up);
        const std::string installed = prefix + "/" MASTREL_KIT_DATA_DIR "/740flash.des";
        if (FileExists(installed))
            return installed;
    }
    return MASTREL_KIT_FLASH_DES;
}

void Help(std::ostream& out)
{
    out << "usage: mastrel-kit DIR [--flash-des FILE] [--brand Tavo|DN4417|BRELK] [--devices 0..16]\n"
           "                   [--channels 1..8] [--part NAME] [--foreign] [--no-sim] [--fresh-sim]\n"
           "Lays out a working directory for Mastrel in DIR: Vendor.cfg, the brand icons,\n"
           "740flash.des (default: "
        << DefaultFlashDes()
        << "),\n"
           "placeholder test programs, LED code, module and code-bank images, and simulated\n"
           "devices in DIR/sim. Only missing files are written: a file already in DIR (the\n"
           "maker's image in place of a placeholder, an edited 740flash.des or Vendor.cfg) is\n"
           "kept as it is, and the tool says how many were kept and where. New simulated devices\n"
           "take their flash parts from DIR's 740flash.des.\n";
}

int Usage()
{
    // Help goes to stderr here and the caller exits with 2, the status of every usage error.
    Help(std::cerr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    kit::KitOptions o;
    // Set before parsing so that a later --flash-des overrides it.
    o.FlashDes = DefaultFlashDes();
    std::string dir;
    // Every argument is read and checked before anything is written.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the next argument by advancing i, so the loop skips it; an option given last
        // throws.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        // A number option: anything but a whole number names the option.
        auto number = [&]() -> int {
            const std::string v = value();
            int32_t n = 0;
            // Only the form is checked here; a number out of range comes back from
            // LayOutWorkingDirectory as std::invalid_argument.
            if (!TryStrToInt(v, n))
                throw std::invalid_argument(a + " takes a number, not \"" + v + "\"");
            return n;
        };
        try {
            if (a == "--flash-des") o.FlashDes = value();
            else if (a == "--brand") o.Brand = value();
            else if (a == "--devices") o.Devices = number();
            else if (a == "--channels") o.Channels = number();
            else if (a == "--part") o.PartName = value();
            else if (a == "--foreign") o.Foreign = true;
            else if (a == "--no-sim") o.Sim = false;
            else if (a == "--fresh-sim") o.FreshSim = true;
            else if (a == "-h" || a == "--help") {
                // Help ends the run with status 0 at once, even if later arguments are wrong.
                Help(std::cout);
                return 0;
            }
            else if (!a.empty() && a[0] != '-' && dir.empty()) dir = a;
            else if (!a.empty() && a[0] != '-') throw std::invalid_argument("one working directory only, not also " + a);
            else throw std::invalid_argument("unknown option " + a);
        } catch (const std::invalid_argument& e) {
            std::cerr << "mastrel-kit: " << e.what() << "\n";
            return Usage();
        }
    }
    // No DIR prints usage and exits 2.
    if (dir.empty())
        return Usage();
    try {
        // std::invalid_argument must be caught before std::exception, which it derives from: a bad
        // option gives usage and 2, while any other failure gives only the message and 1.
        kit::LayOutWorkingDirectory(dir, o, std::cout);
    } catch (const std::invalid_argument& e) {
        std::cerr << "mastrel-kit: " << e.what() << "\n";
        return Usage();
    } catch (const std::exception& e) {
        std::cerr << "mastrel-kit: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
