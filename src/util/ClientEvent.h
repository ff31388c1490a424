// The client's events for tests and benchmarks: the points of a run that they wait for and
// time, as typed records rather than log text, so that rewording a log line breaks nothing and
// nothing is logged only for them.
//
// Written only when the environment variable KELP_EVENT_FILE names a file when the first
// event comes: one line per event, appended with one write so that threads and processes do
// not interleave, "<CLOCK_MONOTONIC µs> <name>[ <detail>]\n". A detail never holds a secret;
// line breaks in it become spaces. Emitting never fails visibly and never throws; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

enum class ClientEvent : uint8_t {
    LoginPageRequested,  // the login view was sent to the login page
    LoginPageLoaded,  // a page of the portal finished loading in the login view
    AnimationPagesRequested,  // every side view that gets a page has asked for it
    GameRequested,  // detail: the game address a trusted page asked for
    GameRequestRefused,  // a page named a game address outside the portal's origins
    MarkerNavigationLeft,  // a play-marker navigation was left to the page as an ordinary one
    WaitingForRuntime,  // the loading panel waits for the core component
    RetryOffered,  // the panel offers to try a failed download again
    PageRestored,  // the core component is in place after a retry; the login page is back
    NoDownloadToStart,  // the start decided that no core component download runs
    DownloadStarted,  // the core component's archive is being fetched
    DownloadComplete,  // every byte of the archive is on disk
    DigestVerified,  // the downloaded archive matches its digest
    RuntimeUnpacked,  // the core component is in place
    PluginLoaded,  // the game's engine (the plug-in) is loaded
    GameOpens,  // detail: the address the login window closes for
    PageReloaded,  // detail: why a page that broke was loaded again
    PageGivenUp,  // detail: why a page that broke again was given up and the player told
    GamePageLoaded,  // detail: the address of a page that finished loading in the game window
    GameWindowPlaced,  // detail: "maximised WxH", "minimised WxH" or "restored WxH"
};

const char* ClientEventName(ClientEvent event);
std::optional<ClientEvent> ClientEventFromName(std::string_view name);

// Whether events are written at all: a caller whose detail costs something to make asks first.
bool ClientEventsOn();
void EmitClientEvent(ClientEvent event, std::string_view detail = {});
