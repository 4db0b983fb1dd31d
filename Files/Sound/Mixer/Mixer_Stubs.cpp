// Stand-ins for the mixer calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Sound/Mixer/Mixer_Device.h"

namespace mixer {

// No capture endpoints yet: an empty list, and no device opens.
const char* Capture_ListDevices() { return "\0"; }
ALCdevice_struct* Capture_OpenByName(const char*) { return nullptr; }

}  // namespace mixer
