// Moved to Base/Base_Array.h; this forwarding header goes once every caller includes the new path.
#pragma once
#include "Base/Base_Array.h"
