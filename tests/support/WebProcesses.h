// The web engine's page processes that this test process started, counted from outside (from
// /proc): whether a view started one, shares one, or has let its own end.
#pragma once

namespace kelptest {

// WebKit's web processes below root (0: this process), started directly or through the
// sandbox's launcher; with sandboxed set, only those whose parent is that launcher.
int WebProcessCount(bool sandboxed = false, int root = 0);

}  // namespace kelptest
