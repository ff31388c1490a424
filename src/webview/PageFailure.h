// What the player hears when a page of a client window keeps breaking: its web process ended
// (crash, memory limit) or it did not finish loading, and the engine's one automatic reload
// did not help. One plain text for every window.
// Failures are results: ReportPageFailures answers false for a view without an engine; nothing throws.
#pragma once

#include <functional>
#include <string>

#include "dm/DMMessageBox.h"
#include "dm/IDUIWeb.h"
#include "dm/web/DMWebEngine.h"
#include "util/ClientEvent.h"
#include "util/Log.h"

inline constexpr char16_t kPageFailedText[] = u"页面加载失败，请检查网络后重试";
inline constexpr char16_t kPageFailedTitle[] = u"错误";

// Makes view's engine show the message box, owned by owner, after beforeBox (e.g. showing a
// window that is still hidden) has run. False when view runs on no engine of this library.
inline bool ReportPageFailures(DM::IDUIWeb* view, DM::HWND owner, std::function<void()> beforeBox = {})
{
    DM::DMWebEngine* engine = DM::DMWebEngine::FromView(view);
    if (engine == nullptr)
        return false;
    engine->SetPageReloadHandler([](const std::string& reason) { EmitClientEvent(ClientEvent::PageReloaded, reason); });
    engine->SetPageFailureHandler([owner, beforeBox = std::move(beforeBox)](const std::string& reason) {
        LogError("page: %s; told the player", reason.c_str());
        EmitClientEvent(ClientEvent::PageGivenUp, reason);
        if (beforeBox)
            beforeBox();
        // No loop of its own: nothing waits for the player's answer.
        DM::ShowMessageBox(owner, kPageFailedText, kPageFailedTitle, DM::MB_OK | DM::MB_ICONERROR);
    });
    return true;
}
