// Mastrel: the production station. It takes no arguments and works in its working directory.
// Built twice from this file: the English edition, and with MASTREL_ZH_CN defined the
// Simplified Chinese edition (Mastrel_zh_CN), which installs its own texts and captions.
// When MASTREL_SIM names a simulation directory the drives are the simulator's, otherwise
// the machine's. With simulated devices, MASTREL_SIM_NO_PAUSES=1 makes the station's fixed
// pauses instant (a simulated device needs none); real devices always keep them. Only one
// station runs on the machine's devices (on a simulation's under MASTREL_SIM): a second one
// says who holds the station's lock, and ends before it touches a device; so does a station
// that cannot take the lock. Eject All falls back on UDisks2 where the operator may not remove
// a device.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "console/dialogs/bin_form.h"
#include "console/dialogs/option_form.h"
#include "console/main/main_form.h"
#include "console/station/station_lock.h"
#include "console/station/work_dir_check.h"
#include "console/texts/station_texts.h"
#include "platform/clock.h"
#include "platform/drives.h"
#include "platform/forms/application.h"
#include "platform/forms/program_entry.h"
#include "platform/instance_lock.h"
#include "platform/linux/linux_drives.h"
#include "platform/linux/udisks2/udisks2_power_off.h"
#include "platform/messages.h"
#include "sim/backend.h"
#include "sim/simdir.h"
#ifdef MASTREL_ZH_CN
#include "console/zh_cn/forms/zh_cn_edition.h"
#endif

namespace {

#ifdef MASTREL_ZH_CN
const char kProgram[] = "Mastrel_zh_CN";
#else
const char kProgram[] = "Mastrel";
#endif

void Help()
{
    std::cout << "usage: " << kProgram << "\n"
              << "The production station for USB flash disks on the KV740 controller, a window of sixteen\n"
                 "ports. It takes no arguments (an unknown one is refused, exit 2), only the toolkit's own\n"
                 "(-platform NAME, -style NAME, ...). It works in the folder it is started in, its working\n"
                 "directory (Vendor.cfg, 740flash.des, option.cfg, the test programs and firmware images:\n"
                 "mastrel-kit DIR lays one out), and writes option.cfg and its logs there.\n"
                 "Environment:\n"
                 "  MASTREL_SIM=FOLDER        the simulated devices of that simulation folder (mastrel-kit\n"
                 "                            makes one in DIR/sim) instead of the machine's\n"
                 "  MASTREL_SIM_NO_PAUSES=1   with MASTREL_SIM: the station's fixed pauses take no time\n"
                 "  DISPLAY, WAYLAND_DISPLAY  the display the window is shown on (one is needed)\n"
                 "  QT_QPA_PLATFORM           Qt's window system (offscreen: drawn in memory, not shown)\n"
                 "  XDG_RUNTIME_DIR           the operator's runtime folder, for what the programs share\n"
                 "                            while they run\n"
                 "  XDG_STATE_HOME, HOME      where the USB registry flag is kept\n";
}

} // namespace

int main(int argc, char** argv)
{
    // Answered before anything is made, locked or shown: the help; an argument that is none of
    // the toolkit's; a simulation folder that holds none (a mistyped MASTREL_SIM is refused by
    // its name, never made into an empty simulation); no display for the window (the toolkit
    // would abort).
    if (platform::forms::HelpAsked(argc, argv)) {
        Help();
        return 0;
    }
    // An argument that is none of the toolkit's for certain is refused first: without a
    // display the toolkit never starts to refuse it.
    if (const std::string refused = platform::forms::ArgumentRefusedBeforeToolkit(kProgram, argc, argv);
        !refused.empty()) {
        std::cerr << refused;
        return 2;
    }
    const char* simDir = std::getenv("MASTREL_SIM");
    const bool simulated = simDir != nullptr && simDir[0] != '\0';
    if (!sim::CheckProgramSimulation(kProgram, simDir, std::cerr))
        return 1;
    if (const std::string why = platform::forms::NoDisplayReason(argc, argv); !why.empty()) {
        std::cerr << platform::forms::NoDisplayMessage(kProgram, why);
        return 1;
    }
    // Declared before the application: the lock, the drives and the clock outlive it, its
    // forms and the workers it waits for at the end.
    platform::InstanceLock stationLock;
    std::unique_ptr<platform::IDriveBackend> backend;
    std::unique_ptr<platform::ScopedDriveBackend> drives;
    platform::InstantPauseClock instantPauses(platform::Clock());
    std::unique_ptr<platform::ScopedClock> useInstantPauses;

#ifdef MASTREL_ZH_CN
    UseSimplifiedChineseEdition();
#else
    UseStationTexts(EnglishTexts);
#endif
    TApplication app(argc, argv);
    // The toolkit has taken its own options (-platform, -style, ...): anything left is none
    // of this program's, which takes no arguments.
    if (const std::string refused = platform::forms::UnknownArgumentMessage(kProgram, argc, argv); !refused.empty()) {
        std::cerr << refused;
        return 2;
    }

    // One station on the machine's devices (on the simulation's under MASTREL_SIM), taken
    // before any device is looked at and held until the program ends; without it (held, or not
    // to be had: the message says why) the station does not start.
    if (TakeStationLock(stationLock, simulated ? simDir : "") != TStationLock::Taken)
        return 1;

    try {
        // Eject All powers drives off through UDisks2 where the operator may not remove them.
        backend = simulated ? sim::MakeDriveBackend(simDir)
                            : platform::CreateLinuxDriveBackend("/sys", "/dev", platform::linux_drives::DefaultDriveTablePath(),
                                                                platform::CreateUDisks2PowerOff());
    } catch (const std::exception& e) {
        std::cerr << "Mastrel: " << e.what() << "\n";
        return 1;
    }
    drives = std::make_unique<platform::ScopedDriveBackend>(*backend);
    const char* noPauses = std::getenv("MASTREL_SIM_NO_PAUSES");
    if (simulated && noPauses != nullptr && std::strcmp(noPauses, "1") == 0)
        useInstantPauses = std::make_unique<platform::ScopedClock>(instantPauses);

    try {
        app.CreateForm(fmMain);
        app.CreateForm(fmOption);
        app.CreateForm(fmBinSet);
        fmMain->OptionDialog = fmOption;
        app.Run();
    } catch (const std::exception& e) {
        // Shown once, then the program ends with a failure status; started in a folder that is
        // no working directory, the box says so below the missing file.
        std::error_code ec;
        const std::filesystem::path here = std::filesystem::current_path(ec);
        ShowException(e, NotWorkingDirectoryText(ec ? std::string("This folder") : "The folder " + here.string()));
        return 1;
    }
    return 0;
}
