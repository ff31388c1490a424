// Owners of the GLib values the web engines handle: a g_malloc'ed string and a parsed URI.
// Header-only, for the library and its plug-in.
// Nothing here can fail.
#pragma once

#include <glib.h>

#include <memory>

namespace DM::web {

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

}  // namespace DM::web
