// The client's icon (resource 101 of the original): kelp-client.png beside the executable,
// else in the resource pack. Both windows wear it, big at 128 px and small at 32 px.
// Nothing here fails visibly: without a readable icon the window keeps the desktop's own.
#pragma once

#include "dm/DMHWnd.h"

// Sets the window's big and small icons; does nothing when the image cannot be found or read.
void SetClientIcons(DM::DMHWnd& window);
