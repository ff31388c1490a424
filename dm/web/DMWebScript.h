// Text helpers of the web engines: the boundary between the library's UTF-16 text and the
// engine's UTF-8, script literals built from outside text. Pure functions; no GTK or WebKit state.
// Nothing here can fail: malformed text comes out as U+FFFD.
#pragma once

#include "dm/DMExport.h"

#include <string>
#include <string_view>
#include <vector>

#include "dm/DMVariant.h"

namespace DM::web {

// Lossless for valid text; a lone surrogate (to UTF-8) or a malformed sequence (to UTF-16)
// becomes U+FFFD, as the engine itself does.
DM_API std::string ToUtf8(std::u16string_view text);
DM_API std::u16string ToUtf16(std::string_view text);

// A double-quoted script string literal that evaluates to exactly text, whatever text holds:
// quotes, backslashes and control characters are escaped, and so are U+2028/U+2029 (line
// terminators in older script grammars), '<' (so "</script>" cannot end an inline script)
// and lone surrogates (kept as \uXXXX escapes, so even malformed text arrives unchanged).
DM_API std::string JsStringLiteral(std::u16string_view text);

// True for a plain script identifier: ASCII letter, '_' or '$' first, then letters, digits,
// '_' or '$'; at most 256 characters. Only such names may be called as page functions, so a
// name can never carry script of its own.
DM_API bool IsScriptIdentifier(std::u16string_view name);

// "0x80020006": the text a page receives when a window.external call fails.
DM_API std::string HResultText(HRESULT hr);

}  // namespace DM::web
