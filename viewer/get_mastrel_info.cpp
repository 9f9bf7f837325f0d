// GetMastrelInfo: the device information viewer. It takes no arguments; when MASTREL_SIM
// names a simulation directory the drives are the simulator's, otherwise the machine's.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "platform/drives.h"
#include "platform/forms/application.h"
#include "platform/forms/program_entry.h"
#include "platform/linux/linux_drives.h"
#include "sim/backend.h"
#include "sim/simdir.h"
#include "viewer/form/main_form.h"

namespace {

void Help()
{
    std::cout << "usage: GetMastrelInfo\n"
                 "Lists the removable drives; a double-click on one shows a produced device's identity,\n"
                 "capacity and production record. It takes no arguments (an unknown one is refused, exit 2),\n"
                 "only the toolkit's own (-platform NAME, ...).\n"
                 "Environment:\n"
                 "  MASTREL_SIM=FOLDER          the simulated devices of that simulation folder instead of\n"
                 "                              the machine's removable disks\n"
                 "  LC_ALL, LC_MESSAGES, LANG   the language: Traditional Chinese for zh_TW, else Simplified\n"
                 "  DISPLAY, WAYLAND_DISPLAY    the display the window is shown on (one is needed)\n"
                 "  QT_QPA_PLATFORM             Qt's window system (offscreen: drawn in memory, not shown)\n"
                 "  XDG_RUNTIME_DIR             the operator's runtime folder, for what the programs share\n"
                 "                              while they run\n";
}

} // namespace

int main(int argc, char** argv)
{
    // Answered before anything is made or shown: the help; an argument that is none of the
    // toolkit's; a simulation folder that holds none (a mistyped MASTREL_SIM is refused by its
    // name, never made into an empty simulation); no display for the window (the toolkit
    // would abort).
    if (platform::forms::HelpAsked(argc, argv)) {
        Help();
        return 0;
    }
    // An argument that is none of the toolkit's for certain is refused first: without a
    // display the toolkit never starts to refuse it.
    if (const std::string refused = platform::forms::ArgumentRefusedBeforeToolkit("GetMastrelInfo", argc, argv);
        !refused.empty()) {
        std::cerr << refused;
        return 2;
    }
    const char* simDir = std::getenv("MASTREL_SIM");
    const bool simulated = simDir != nullptr && simDir[0] != '\0';
    if (!sim::CheckProgramSimulation("GetMastrelInfo", simDir, std::cerr))
        return 1;
    if (const std::string why = platform::forms::NoDisplayReason(argc, argv); !why.empty()) {
        std::cerr << platform::forms::NoDisplayMessage("GetMastrelInfo", why);
        return 1;
    }
    std::unique_ptr<platform::IDriveBackend> backend;
    try {
        backend = simulated ? sim::MakeDriveBackend(simDir) : platform::CreateLinuxDriveBackend();
    } catch (const std::exception& e) {
        std::cerr << "GetMastrelInfo: " << e.what() << "\n";
        return 1;
    }
    platform::ScopedDriveBackend drives(*backend);

    TApplication app(argc, argv);
    // The toolkit has taken its own options: anything left is refused.
    if (const std::string refused = platform::forms::UnknownArgumentMessage("GetMastrelInfo", argc, argv);
        !refused.empty()) {
        std::cerr << refused;
        return 2;
    }
    try {
        app.CreateForm(Form1);
        app.Run();
    } catch (const std::exception& e) {
        // Shown once, then the program ends with a failure status.
        app.ShowException(e);
        return 1;
    }
    return 0;
}
