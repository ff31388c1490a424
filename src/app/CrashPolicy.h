// What happens when the process faults: it ends at once with status 255 (the -1 of the
// original exit codes as a Linux status), showing and writing nothing.
#pragma once

void InstallCrashPolicy();
