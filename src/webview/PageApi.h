// The page API: the calls a page makes to the client (window.external.<name>(...)), in one
// table that both script routes serve. The IE route (the login window's own engine) reaches
// it through PageApiGetIDsOfNames and PageApiInvoke; the Chromium route (the plug-in's
// engine, in the login and the game window) through CefExternal. A call that the table
// refuses is refused on both routes, before anything reaches the client:
//
// - fewer arguments than the function takes (more are ignored, unchecked);
// - an argument that is not a string (the plug-in already refuses these on its route);
// - a text argument whose first character is blank (a space or a tab); the empty string
//   passes. Why a password may start with a blank: it is handed on unchanged, never taken
//   for an address or a settings value.
//
// The routes differ only where the engine decides: the IE route finds names as they are
// spelled, the plug-in ignores letter case.
//
// Main thread only; no state of its own. Results, not exceptions: refusals are HRESULTs.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dm/DMVariant.h"
#include "webview/ICefJSCallback.h"

// What a function expects of one argument.
enum class PageArg {
    kText,  // a string whose first character is not blank
    kSecret,  // any string, handed on as it is
};

// One argument as it arrived: its text, or nothing when it was not a string.
using PageValue = std::optional<std::u16string>;

struct PageFunction {
    const char16_t* name;
    DM::DISPID id;  // the IE route's dispatch id
    std::span<const PageArg> args;
    // Hands the checked arguments (at least args.size() of them) to the client.
    int (*call)(ICefJSCallback& client, const std::vector<std::u16string>& args);
    // The Chromium route's result text after an accepted call and after a refused one (or one
    // without a client); null leaves the page's result as it was.
    const char16_t* acceptedText;
    const char16_t* refusedText;
};

inline constexpr DM::DISPID DISPID_LOGIN_SUCCESS = 0x400101;
inline constexpr DM::DISPID DISPID_OPEN_GAME_WINDOW_NEW = 0x400102;
inline constexpr DM::DISPID DISPID_LOGIN_PAGE_READY = 0x400103;

// Fixed for the life of the process; its order is the order the plug-in is told the names.
std::span<const PageFunction> PageFunctions();

// The entry named name (spelled as listed, or in any letter case); null when none is.
const PageFunction* FindPageFunction(std::u16string_view name, bool ignoreCase);
const PageFunction* FindPageFunction(DM::DISPID id);

// S_OK when args fit function (texts then holds every argument, in order), otherwise
// DISP_E_BADPARAMCOUNT or DISP_E_BADVARTYPE.
DM::HRESULT CheckPageCall(const PageFunction& function, std::span<const PageValue> args,
                          std::vector<std::u16string>& texts);

// The IE route. Names are matched as spelled: DISP_E_UNKNOWNNAME (ids[0] = DISPID_UNKNOWN)
// for any other.
DM::HRESULT PageApiGetIDsOfNames(const char16_t** names, unsigned count, DM::DISPID* ids);
// A member read answers true (the page tests for a function); a call is checked, then
// handed to client, whose answer becomes the HRESULT. result is left alone by calls.
DM::HRESULT PageApiInvoke(ICefJSCallback& client, DM::DISPID id, uint16_t flags, const DM::DISPPARAMS* params,
                          DM::DMVariant* result);
