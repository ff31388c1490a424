// The origins whose pages may speak to the client: call window.external, receive the saved
// credentials through a page function, and name the game address. They are the login page's
// origin, the portal roots' ([portal] root1, root2) and whatever [portal] trusted lists:
// origins or subdomain patterns ("https://*.example.com"), separated by spaces or commas.
// Scheme, host and port must match (DMOrigin.h); an https origin never trusts its http form.
//
// Main thread (settings access).
// Nothing here can fail: the lists are only split; the origin set reads each entry (DMOrigin.h).
#pragma once

#include <string>
#include <vector>

#include "config/Settings.h"

// loginUrl: the login page's address (its origin is trusted); empty takes [game] url.
std::vector<std::u16string> PortalTrustedOrigins(const ClientSettings& settings, const std::u16string& loginUrl = {});
