// GetMastrelInfo: the device information viewer. It takes no arguments; when MASTREL_SIM
// names a simulation directory the drives are the simulator's, otherwise the machine's.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "platform/drives.h"
#include "platform/forms/application.h"
#include "platform/linux/linux_drives.h"
#include "sim/backend.h"
#include "viewer/form/main_form.h"

int main(int argc, char** argv)
{
    std::unique_ptr<platform::IDriveBackend> backend;
    try {
        const char* simDir = std::getenv("MASTREL_SIM");
        backend = simDir != nullptr && simDir[0] != '\0' ? sim::MakeDriveBackend(simDir)
                                                         : platform::CreateLinuxDriveBackend();
    } catch (const std::exception& e) {
        std::cerr << "GetMastrelInfo: " << e.what() << "\n";
        return 1;
    }
    platform::ScopedDriveBackend drives(*backend);

    TApplication app(argc, argv);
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
