// mastrel-kit DIR [options]: lays out a working directory for the station, with simulated
// devices in DIR/sim.
#include <cstring>
#include <iostream>
#include <string>

#include "kit/layout.h"
#include "platform/strconv.h"

#ifndef MASTREL_KIT_FLASH_DES
#define MASTREL_KIT_FLASH_DES ""
#endif

namespace {

int Usage()
{
    std::cerr << "usage: mastrel-kit DIR [--flash-des FILE] [--brand Tavo|DN4417|BRELK] [--devices N]\n"
                 "                   [--channels N] [--part NAME] [--foreign] [--no-sim] [--fresh-sim]\n"
                 "Lays out a working directory for Mastrel in DIR: Vendor.cfg, the brand icons,\n"
                 "740flash.des (default " MASTREL_KIT_FLASH_DES "), placeholder test programs,\n"
                 "LED code, module and code-bank images, and simulated devices in DIR/sim.\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    kit::KitOptions o;
    o.FlashDes = MASTREL_KIT_FLASH_DES;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        try {
            if (a == "--flash-des") o.FlashDes = value();
            else if (a == "--brand") o.Brand = value();
            else if (a == "--devices") o.Devices = StrToInt(value());
            else if (a == "--channels") o.Channels = StrToInt(value());
            else if (a == "--part") o.PartName = value();
            else if (a == "--foreign") o.Foreign = true;
            else if (a == "--no-sim") o.Sim = false;
            else if (a == "--fresh-sim") o.FreshSim = true;
            else if (a == "-h" || a == "--help") return Usage();
            else if (!a.empty() && a[0] != '-' && dir.empty()) dir = a;
            else return Usage();
        } catch (const std::exception& e) {
            std::cerr << "mastrel-kit: " << e.what() << "\n";
            return Usage();
        }
    }
    if (dir.empty())
        return Usage();
    try {
        kit::LayOutWorkingDirectory(dir, o, std::cout);
    } catch (const std::exception& e) {
        std::cerr << "mastrel-kit: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
