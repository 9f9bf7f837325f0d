// What the dialogs read of the main window's state. In the program the main window defines
// it; the dialogs' tests set it themselves.
#include <cstdint>

uint8_t SameFamily = 1;
