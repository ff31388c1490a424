// The client's string table: texts that describe the portal's pages for this deployment,
// compiled in under the numeric ids the configuration refers to.
// Nothing here can fail: an unknown id gives an empty text.
#pragma once

#include <string>

// Ids of the texts the client reads itself.
inline constexpr unsigned IDS_PLAY_MARKER = 105;  // default of [game] play
inline constexpr unsigned IDS_GAME_ID = 110;  // default of [game] gameid

// The text of id, or an empty text for an id the table lacks.
std::u16string LoadResString(unsigned id);
