// What happens when the process faults: it ends at once with status 255 (the -1 of the
// original exit codes as a Linux status), showing and writing nothing.
// Installing the policy reports nothing and cannot fail visibly.
#pragma once

void InstallCrashPolicy();
