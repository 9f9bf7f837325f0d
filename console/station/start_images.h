// START's look at the images it is about to send, before any command goes to any device: with
// real devices, the LED code of the settings and the firmware module and code bank of every
// port to be started must be the controller maker's, never the working-directory kit's
// placeholders (which only the simulator runs). The test programs were looked at when they
// were loaded, before the first device was identified. Files that are missing or cannot be
// read are left to the loaders, which refuse them in START's own order.
#pragma once
#include <vector>

#include "records/option_settings.h"
#include "records/port_record.h"

// Raises EPlaceholderImageFile (workdir/image_file.h) naming the first placeholder: the LED
// code first, then per port in the order given its module and its code bank, each chosen as
// LoadModules chooses it. Does nothing when the drive backend is the simulator.
void RefusePlaceholderImages(const TOptionSettings& settings, const std::vector<const TPortRecord*>& ports,
                             bool mixedFlash);
