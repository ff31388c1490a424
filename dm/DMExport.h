// What libDmMain.so shows to the programs and plug-ins that link it. The library is built
// with hidden visibility, so only declarations marked DM_API are part of its interface: the
// client and the plug-in cannot come to depend on the library's internals by accident, and
// the library's helpers never interpose on same-named functions of the program.
// Nothing here can fail: it only marks declarations.
#pragma once

#define DM_API __attribute__((visibility("default")))
