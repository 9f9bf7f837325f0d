// start_then_kill SIMDIR: the station's main window, built as the program entry builds it, in
// the current working directory on the simulation directory's devices, is shown (which maps
// and prepares the ports) and START is pressed; then the process kills itself with SIGKILL,
// as a crash or a power cut would end it: no destructor, no exit handler, no save at exit.
// Before it dies it prints "loaded N" (the serial counter option.cfg gave at start-up),
// "serial P TEXT" for every port START began, "counter N" (the counter START left) and
// "message TEXT" for every message shown. The tests run it twice on one working directory
// to see that the second start goes on from where the first START left the counter.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "console/main/main_form.h"
#include "console/texts/station_texts.h"
#include "platform/clock.h"
#include "platform/drives.h"
#include "platform/forms/application.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "sim/backend.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: start_then_kill SIMDIR\n");
        return 2;
    }
    std::unique_ptr<platform::IDriveBackend> backend = sim::MakeDriveBackend(argv[1]);
    platform::ScopedDriveBackend drives(*backend);
    platform::InstantPauseClock instantPauses(platform::Clock());
    platform::ScopedClock useInstantPauses(instantPauses);
    platform::SetRegistryStorePath("state/registry");
    UseStationTexts(EnglishTexts);
    int qtArgc = 1;
    TApplication app(qtArgc, argv);
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink useSink(sink);
    try {
        app.CreateForm(fmMain);
        std::printf("loaded %u\n", static_cast<unsigned>(fmMain->SerialCounter));
        fmMain->Show();
        fmMain->btnStart->Click();
        for (int p = 0; p < kPortCount; p++)
            if (fmMain->Running(p))
                std::printf("serial %d %s\n", p, FieldText(fmMain->Ports[p].SerialNo).c_str());
        std::printf("counter %u\n", static_cast<unsigned>(fmMain->SerialCounter));
    } catch (const std::exception& e) {
        std::printf("message %s\n", e.what());
    }
    for (const std::string& text : sink.Texts())
        std::printf("message %s\n", text.c_str());
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL);
    return 1;   // not reached
}
