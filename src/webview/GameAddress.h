// Which game address a page may pick: the one rule for OpenGameWindowNew and for play-marker
// navigations, on both engines' routes.
//
// The address is read once, as the engine will load it (DM::NormalizeWebAddress), and the
// origin of that reading decides; the caller then uses only the returned text, so the address
// whose origin was checked is the address the game window loads.
//
// Pure function; any thread.
// Failures are results: an address that may not be picked gives an empty optional; nothing throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dm/web/DMOrigin.h"

// The address in its loaded form when it is an http(s) address of one of trusted's origins;
// nullopt for anything else, and for every address with user information.
std::optional<std::u16string> TrustedGameAddress(const DM::DMOriginSet& trusted, std::u16string_view url);
