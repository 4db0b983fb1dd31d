// Moved to Graphics/Graphics_EmbeddedImage.h; this forwarding header goes once every caller includes the new path.
#pragma once
#include "Graphics/Graphics_EmbeddedImage.h"
#include "Function/Function_Platform.h"
