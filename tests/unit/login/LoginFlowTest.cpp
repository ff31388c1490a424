// The login flow played through tables of event sequences. A small stand-in for the window
// answers the commands that ask something back the way the window does (at once): loading the
// plug-in succeeds when the runtime is on disk and loadable, the cookie store answers with
// "sid", and the saved credentials come back when the row names them. Where a row wants an
// answer at a point of its own (late, twice, never), the desk holds it back and the row feeds
// it, naming the request by its order (Nth(1): the first request of that kind).
#include "login/LoginFlow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/Text.h"

namespace {

using Kind = LoginEventKind;
using Step = InstallStep;

// Each password contains "pass", so the check in Feed fails any command whose text quotes one of
// these three passwords. The three accounts have different names, so a row's expected commands
// show whether the saved, the portal or the player's account was saved or offered.
const SavedCredentials kSaved{u"saved one", u"saved pass"};
const SavedCredentials kPortal{u"portal one", u"portal pass"};
const SavedCredentials kPlayer{u"player one", u"player pass"};

// What the stand-in window knows.
struct Desk {
    // Feed answers LoadPlugin with runtimeOnDisk && runtimeLoads. A runtime that comes only from
    // an install is therefore still refused when runtimeLoads is false.
    bool runtimeOnDisk = false;  // becomes true with an Installed report
    bool runtimeLoads = true;  // a runtime on disk that the plug-in loader accepts
    std::optional<SavedCredentials> saved{};  // answered at once to LoadSavedCredentials
    // Leaving LoadPlugin unanswered keeps the flow waiting for the plug-in, so a row can feed a
    // second game request in that gap before it sends Plugin(true).
    bool pluginAnswers = true;  // false: the row feeds PluginLoaded itself
    // With false, Feed still records each CaptureCookies id, so the row's Cookies(Nth(1), ...) or
    // CookiesLate(Nth(1)) reaches the request the flow really made.
    bool cookiesAnswer = true;  // false: the row feeds the store's answer or its bound
    // The ids of the requests the flow made, in order, for the rows' answers.
    std::vector<LoginRequestId> portal{};
    // Ids of LoadSavedCredentials, which Feed records whether or not it answers; a row's
    // Saved(Nth(k), ...) resolves against this list.
    std::vector<LoginRequestId> loads{};
    // Ids of CaptureCookies; both the store's answer and the overdue bound resolve against this
    // list.
    std::vector<LoginRequestId> captures{};
};

// The Nth request of an answer's kind, as a row names it; Feed puts in the flow's id.
constexpr LoginRequestId kNth = 0x80000000u;
// Nth(2) is kNth + 2. IdOf subtracts kNth again and returns the second id in the matching list,
// for example loads[1].
constexpr LoginRequestId Nth(uint32_t n) { return kNth + n; }

// Turns a row's request id into the one the flow sees. Ids below kNth pass through unchanged, and
// ids at or above it are 1-based positions in made.
LoginRequestId IdOf(LoginRequestId request, const std::vector<LoginRequestId>& made)
{
    // A plain id is used as written, as the portal answer with id 999 does, so a row can answer a
    // request the flow never issued.
    if (request < kNth)
        return request;
    const uint32_t n = request - kNth;
    // Nth(0) and any n beyond the recorded count both land here. With kIeLogin, Play records no
    // portal request, so Portal(Nth(1), ...) gets this id and the flow only logs it.
    return n >= 1 && n <= made.size() ? made[n - 1] : 0x7777u;  // a request never made
}

// One scenario. options build a new flow, desk is copied for the row, events are fed in order, and
// the commands, including those the desk's answers cause, must equal commands exactly.
struct Row {
    const char* name;
    LoginFlow::Options options;
    Desk desk;
    std::vector<LoginEvent> events;
    std::vector<std::string> commands;  // every command, in order, as Describe writes it
    // The state after the last event; Play compares it through LoginStateName, so a mismatch
    // prints names and not numbers.
    LoginState final;
};

// Renders a command in the short text the tables use. Only kinds whose payload matters get
// arguments, and every other kind is written by LoginCommandName.
std::string Describe(const LoginCommand& command)
{
    switch (command.kind) {
    case LoginCommandKind::OfferCredentials:
        // The flag is printed as the flow set it; the tables expect 1 for the portal's account and
        // for a login after a portal answer, and 0 for a saved one.
        return "OfferCredentials(" + WideToUtf8(command.name) + "," + WideToUtf8(command.password) + "," +
               WideToUtf8(command.flag) + ")";
    case LoginCommandKind::SaveCredentials:
        return "SaveCredentials(" + WideToUtf8(command.name) + "," + WideToUtf8(command.password) + ")";
    // Empty cookies give "CloseForGame(A,)", which is how the tables show a game opened without a
    // session.
    case LoginCommandKind::CloseForGame:
        return "CloseForGame(" + WideToUtf8(command.address) + "," + WideToUtf8(command.cookies) + ")";
    case LoginCommandKind::ShowLoadingPanel:
        return command.retry ? "ShowLoadingPanel(retry)" : "ShowLoadingPanel";
    case LoginCommandKind::SetProgress:
        // A fixed range is a percentage such as 97/100. Otherwise the values are in KiB: the event
        // (4096*1024, 2048*1024+100) appears as "KiB 2048/4096", so the spare 100 bytes vanish.
        if (command.fixedRange)
            return "SetProgress(" + std::to_string(command.position) + "/" + std::to_string(command.range) + ")";
        return "SetProgress(KiB " + std::to_string(command.position) + "/" + std::to_string(command.range) + ")";
    case LoginCommandKind::Log:
        // Only the level is shown, so tables do not pin log wording; the text is checked
        // separately in Feed.
        return command.level == LoginLogLevel::Warning ? "Log(warning)" : "Log(info)";
    default:
        return LoginCommandName(command.kind);
    }
}

// Feeds one event and answers its commands as the window does, depth first.
void Feed(LoginFlow& flow, Desk& desk, LoginEvent event, std::vector<std::string>& seen)
{
    // Set before Handle, so a LoadPlugin issued in reply to this same Installed report is answered
    // with a runtime that is already on disk. In "request, installed, close" that second
    // LoadPlugin succeeds and leads on to CaptureCookies.
    if (event.kind == Kind::InstallReport && event.step == Step::Installed)
        desk.runtimeOnDisk = true;
    // Each answer kind resolves against the ids of its own request kind; portal ids come from
    // Play, and the other lists fill as Feed sees the commands.
    if (event.kind == Kind::PortalAnswered)
        event.request = IdOf(event.request, desk.portal);
    if (event.kind == Kind::SavedCredentialsLoaded)
        event.request = IdOf(event.request, desk.loads);
    // The overdue bound names the same capture request as the answer, so both resolve against
    // captures.
    if (event.kind == Kind::CookiesCaptured || event.kind == Kind::CookiesOverdue)
        event.request = IdOf(event.request, desk.captures);
    // Each command is recorded before Feed answers it, and the answer is fed recursively. The
    // commands it causes therefore follow the command that asked, as in "LoadPlugin",
    // "CaptureCookies", "CloseForGame(A,sid)".
    for (const LoginCommand& command : flow.Handle(event)) {
        seen.push_back(Describe(command));
        // The text of every command is searched, not only that of Log commands, and any occurrence
        // of "pass" fails the row.
        if (command.text.find("pass") != std::string::npos)
            ADD_FAILURE() << "a log line names a password: " << command.text;
        switch (command.kind) {
        case LoginCommandKind::LoadPlugin:
            // The answer is nested in this loop, so the flow handles it before any later command
            // from the same Handle call is answered.
            if (desk.pluginAnswers)
                Feed(flow, desk, LoginEvent::Plugin(desk.runtimeOnDisk && desk.runtimeLoads), seen);
            break;
        case LoginCommandKind::CaptureCookies:
            // Every cookie capture must carry the flow's bound, whatever the row.
            EXPECT_EQ(command.boundMs, LoginFlow::kCookieBoundMs);
            // Recorded even when the desk stays silent, so the row's own answer can name this
            // request.
            desk.captures.push_back(command.request);
            if (desk.cookiesAnswer)
                Feed(flow, desk, LoginEvent::Cookies(command.request, true, u"sid"), seen);
            break;
        case LoginCommandKind::LoadSavedCredentials:
            // Recorded always, but answered only when the desk holds saved credentials; otherwise
            // the load waits for a Saved event from the row.
            desk.loads.push_back(command.request);
            if (desk.saved)
                Feed(flow, desk, LoginEvent::Saved(command.request, *desk.saved), seen);
            break;
        default:
            break;
        }
    }
}

// Runs every row on a new flow and a new copy of its desk, so request ids and flags never carry
// over from one row to the next.
void Play(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoginFlow flow(row.options);
        // A copy, because Feed sets runtimeOnDisk and appends ids while the rows are const.
        Desk desk = row.desk;
        // An id of 0 is taken as no portal request. The portal list then stays empty and Nth(1)
        // misses, as kIeLogin rows show.
        if (flow.PortalRequest() != 0)
            desk.portal.push_back(flow.PortalRequest());
        std::vector<std::string> seen;
        for (const LoginEvent& event : row.events)
            Feed(flow, desk, event, seen);
        // The whole sequence must match, so an extra log line or a command out of order fails the
        // row.
        EXPECT_EQ(seen, row.commands);
        EXPECT_STREQ(LoginStateName(flow.State()), LoginStateName(row.final));
    }
}

// Shorthands for the tables.
const LoginEvent kLoaded = LoginEvent::Of(Kind::PageLoaded);
// PageReady is what makes the flow offer an account; PageLoaded is what makes it show the window.
const LoginEvent kReady = LoginEvent::Of(Kind::PageReady);
// The address comes back as the first argument of CloseForGame, so "A" or "B" shows which request
// the game opened on.
const LoginEvent kGame = LoginEvent::Game(u"A");
const LoginEvent kGameB = LoginEvent::Game(u"B");
const LoginEvent kConfirmed = LoginEvent::Of(Kind::CloseConfirmed);
const LoginEvent kClosed = LoginEvent::Of(Kind::WindowClosed);
// In these tables TransferEnded and Verifying each draw 97/100 and Installed draws 100/100, but
// only once a game request has come.
const LoginEvent kTransferEnded = LoginEvent::Install(Step::TransferEnded);
const LoginEvent kVerifying = LoginEvent::Install(Step::Verifying);
const LoginEvent kInstalled = LoginEvent::Install(Step::Installed);
// Ends the install with a failure; the tables then expect the panel with a retry and the
// download-failed message.
const LoginEvent kInstallFailed = LoginEvent::Install(Step::Failed);
// Asks for the download again; it is acted on only after a failure, and only while no retry is
// running.
const LoginEvent kRetry = LoginEvent::Of(Kind::RetryInstall);

const LoginFlow::Options kIeLogin{};  // the plug-in is not loaded; no portal account service
// A flow built with these options makes its portal request at construction, and Play records that
// id so the row's Nth(1) finds it.
const LoginFlow::Options kPortalLogin{.pluginLoaded = false, .portalAsked = true};
// All defaults: no runtime, a loadable one once installed, no saved account, and every plug-in and
// cookie request answered at once.
const Desk kNoRuntime{};
const Desk kRuntimeOnDisk{.runtimeOnDisk = true};

// Every row that feeds kLoaded first sees these two commands; rows without it, such as a request
// before the page loaded, list their commands without them.
const char* const kShown[] = {"ShowWindow", "ShowAnimationPages"};

// kShown followed by more.
std::vector<std::string> Shown(std::vector<std::string> more)
{
    // The prefix comes first, then the row's own commands.
    std::vector<std::string> all(std::begin(kShown), std::end(kShown));
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// Every order of the game request, the install's end and the player's close, for both ends.
// The window asks for the runtime at the request; before the install it is not there yet.
TEST(LoginFlowTable, GameRequestInstallEndAndCloseInEveryOrder)
{
    // With kNoRuntime the first LoadPlugin answers false, so the loading panel waits. After
    // Installed the second LoadPlugin answers true and the game opens. A confirmed close gives
    // CloseWindow, while a close with no confirmation gives nothing. After the window closed,
    // later install ends and requests only log or do nothing.
    Play({
            {"request, installed, close",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kGame, kTransferEnded, kVerifying, kInstalled, kConfirmed, kClosed},
             Shown({"LoadPlugin", "ShowLoadingPanel", "SetProgress(97/100)", "SetProgress(97/100)",
                    "SetProgress(100/100)", "LoadPlugin", "CaptureCookies", "CloseForGame(A,sid)", "Log(info)"}),
             LoginState::Done},
            {"request, close, installed",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kGame, kConfirmed, kClosed, kTransferEnded, kInstalled},
             Shown({"LoadPlugin", "ShowLoadingPanel", "CloseWindow"}),
             LoginState::UserLeft},
            {"installed, request, close",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kTransferEnded, kVerifying, kInstalled, kGame, kClosed},
             Shown({"LoadPlugin", "CaptureCookies", "CloseForGame(A,sid)"}),
             LoginState::Done},
            {"installed, close, request",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kInstalled, kConfirmed, kClosed, kGame},
             Shown({"CloseWindow", "Log(info)"}),
             LoginState::UserLeft},
            {"close, request, installed",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kConfirmed, kClosed, kGame, kInstalled},
             Shown({"CloseWindow", "Log(info)"}),
             LoginState::UserLeft},
            {"close, installed, request",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kClosed, kInstalled, kGame},
             Shown({"Log(info)"}),
             LoginState::UserLeft},
            {"request, failed, close",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kGame, kTransferEnded, kInstallFailed, kConfirmed, kClosed},
             Shown({"LoadPlugin", "ShowLoadingPanel", "SetProgress(97/100)", "ShowLoadingPanel(retry)", "ShowDownloadFailed", "CloseWindow"}),
             LoginState::UserLeft},
            {"request, close, failed",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kGame, kConfirmed, kClosed, kTransferEnded, kInstallFailed},
             Shown({"LoadPlugin", "ShowLoadingPanel", "CloseWindow"}),
             LoginState::UserLeft},
            // A failed background download takes the page off the screen before any request;
            // a request that still comes finds no runtime and waits on the loading panel.
            {"failed, request, close",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kTransferEnded, kInstallFailed, kGame, kConfirmed, kClosed},
             Shown({"ShowLoadingPanel(retry)", "ShowDownloadFailed", "LoadPlugin", "ShowLoadingPanel(retry)",
                    "CloseWindow"}),
             LoginState::UserLeft},
            {"failed, close, request",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kInstallFailed, kConfirmed, kClosed, kGame},
             Shown({"ShowLoadingPanel(retry)", "ShowDownloadFailed", "CloseWindow", "Log(info)"}),
             LoginState::UserLeft},
            {"close, request, failed",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kConfirmed, kClosed, kGame, kInstallFailed},
             Shown({"CloseWindow", "Log(info)"}),
             LoginState::UserLeft},
            {"close, failed, request",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kConfirmed, kClosed, kInstallFailed, kGame},
             Shown({"CloseWindow", "Log(info)"}),
             LoginState::UserLeft},
    });
}

// A flow built with pluginLoaded skips LoadPlugin and CaptureCookies and closes with empty
// cookies. A runtime on disk that refuses to load only keeps the panel (AwaitingRuntime), whereas
// one refused after an install brings ShowLoadFailed and the state Failed.
TEST(LoginFlowTable, RuntimeAtStartAndItsLoad)
{
    Play({
            {"runtime on disk at start: loaded, cookies taken, closed for the game",
             kIeLogin,
             kRuntimeOnDisk,
             {kLoaded, kGame},
             Shown({"LoadPlugin", "CaptureCookies", "CloseForGame(A,sid)"}),
             LoginState::Done},
            {"plug-in loaded at start: its engine ran the login, nothing is handed over",
             LoginFlow::Options{.pluginLoaded = true, .portalAsked = false},
             kNoRuntime,
             {kLoaded, kGame},
             Shown({"CloseForGame(A,)"}),
             LoginState::Done},
            {"runtime on disk that does not load at the request: the panel, no message",
             kIeLogin,
             Desk{.runtimeOnDisk = true, .runtimeLoads = false},
             {kLoaded, kGame},
             Shown({"LoadPlugin", "ShowLoadingPanel"}),
             LoginState::AwaitingRuntime},
            {"installed runtime that does not load: the load-failed message, the window stays",
             kIeLogin,
             Desk{.runtimeOnDisk = false, .runtimeLoads = false},
             {kLoaded, kGame, kInstalled},
             Shown({"LoadPlugin", "ShowLoadingPanel", "SetProgress(100/100)", "LoadPlugin", "ShowLoadFailed"}),
             LoginState::Failed},
            {"a second request while waiting asks for the runtime again",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kGame, kGameB},
             Shown({"LoadPlugin", "ShowLoadingPanel", "LoadPlugin", "ShowLoadingPanel"}),
             LoginState::AwaitingRuntime},
            {"a request before the page has loaded counts as well",
             kIeLogin,
             kRuntimeOnDisk,
             {kGame},
             {"LoadPlugin", "CaptureCookies", "CloseForGame(A,sid)"},
             LoginState::Done},
            {"the window closed without a confirmation (the window manager)",
             kIeLogin,
             kNoRuntime,
             {kClosed},
             {},
             LoginState::UserLeft},
            {"a page still loading: nothing shown yet",
             kIeLogin,
             kNoRuntime,
             {},
             {},
             LoginState::PageLoading},
    });
}

// Progress events carry the total first and the done bytes second. The one before kGame draws
// nothing, (8192, 4096) draws "KiB 4/8", and the one with a total of 0 draws nothing at all.
TEST(LoginFlowTable, ProgressIsDrawnOnlyAfterTheRequestAndReachesNinetySevenOnEveryEnding)
{
    Play({
            {"bytes before the request are not drawn, after it in KiB; an unknown size is not drawn",
             kIeLogin,
             kNoRuntime,
             {kLoaded, LoginEvent::Install(Step::Progress, 4096 * 1024, 1024 * 1024), kGame,
              LoginEvent::Install(Step::Progress, 4096 * 1024, 2048 * 1024 + 100),
              LoginEvent::Install(Step::Progress, 0, 10)},
             Shown({"LoadPlugin", "ShowLoadingPanel", "SetProgress(KiB 2048/4096)"}),
             LoginState::AwaitingRuntime},
            {"a transfer that failed still ends at 97 before the message",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kGame, LoginEvent::Install(Step::Progress, 8192, 4096), kTransferEnded, kInstallFailed},
             Shown({"LoadPlugin", "ShowLoadingPanel", "SetProgress(KiB 4/8)", "SetProgress(97/100)",
                    "ShowLoadingPanel(retry)", "ShowDownloadFailed"}),
             LoginState::Failed},
            {"an archive that fails its check after a complete transfer: 97, then the message",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kGame, kTransferEnded, kVerifying, kInstallFailed},
             Shown({"LoadPlugin", "ShowLoadingPanel", "SetProgress(97/100)", "SetProgress(97/100)",
                    "ShowLoadingPanel(retry)", "ShowDownloadFailed"}),
             LoginState::Failed},
            {"an ending before the request moves no bar",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kTransferEnded, kVerifying, kInstalled},
             Shown({}),
             LoginState::AwaitingGame},
    });
}

// At PageReady the flow offers the portal account with flag 1 when it has one; otherwise it loads
// the saved account and offers it with flag 0. A name with a line break is never saved and only
// gives a warning, and saved credentials that arrive after the close are dropped.
TEST(LoginFlowTable, AccountOffer)
{
    Play({
            {"no portal service: the saved account with flag 0",
             kIeLogin,
             Desk{.saved = kSaved},
             {kLoaded, kReady},
             Shown({"LoadSavedCredentials", "OfferCredentials(saved one,saved pass,0)"}),
             LoginState::AwaitingGame},
            {"only a name saved: no offer",
             kIeLogin,
             Desk{.saved = SavedCredentials{u"saved one", u""}},
             {kLoaded, kReady},
             Shown({"LoadSavedCredentials"}),
             LoginState::AwaitingGame},
            {"the portal answers before the page is ready: its account with flag 1, saved first",
             kPortalLogin,
             Desk{.saved = kSaved},
             {LoginEvent::Portal(Nth(1), true, kPortal), kLoaded, kReady},
             {"SaveCredentials(portal one,portal pass)", "ShowWindow", "ShowAnimationPages",
              "OfferCredentials(portal one,portal pass,1)"},
             LoginState::AwaitingGame},
            {"the portal answers after the page is ready: the offer waited for it",
             kPortalLogin,
             Desk{.saved = kSaved},
             {kLoaded, kReady, LoginEvent::Portal(Nth(1), true, kPortal)},
             Shown({"SaveCredentials(portal one,portal pass)", "OfferCredentials(portal one,portal pass,1)"}),
             LoginState::AwaitingGame},
            {"the portal fails before the page is ready: the saved account with flag 0",
             kPortalLogin,
             Desk{.saved = kSaved},
             {LoginEvent::Portal(Nth(1), false), kLoaded, kReady},
             Shown({"LoadSavedCredentials", "OfferCredentials(saved one,saved pass,0)"}),
             LoginState::AwaitingGame},
            {"the portal fails after the page is ready: the saved account with flag 0",
             kPortalLogin,
             Desk{.saved = kSaved},
             {kLoaded, kReady, LoginEvent::Portal(Nth(1), false)},
             Shown({"LoadSavedCredentials", "OfferCredentials(saved one,saved pass,0)"}),
             LoginState::AwaitingGame},
            {"the portal answers before the player's login: the login is saved and offered next",
             kPortalLogin,
             Desk{.saved = kSaved},
             {kLoaded, LoginEvent::Portal(Nth(1), true, kPortal), kReady, LoginEvent::Login(kPlayer), kReady},
             Shown({"SaveCredentials(portal one,portal pass)", "OfferCredentials(portal one,portal pass,1)",
                    "SaveCredentials(player one,player pass)", "OfferCredentials(player one,player pass,1)"}),
             LoginState::AwaitingGame},
            {"a name that cannot be stored is not saved",
             kIeLogin,
             kNoRuntime,
             {kLoaded, LoginEvent::Login(SavedCredentials{u"two\nlines", u"x"})},
             Shown({"Log(warning)"}),
             LoginState::AwaitingGame},
            {"saved credentials that arrive after the window closed are not offered",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kReady, kClosed, LoginEvent::Saved(Nth(1), kSaved)},
             Shown({"LoadSavedCredentials"}),
             LoginState::UserLeft},
    });
}

// The newest login wins: a portal answer after the player's own login or after the game
// request neither saves nor offers.
TEST(LoginFlowTable, LatePortalAnswerIsOnlyLogged)
{
    // In the first row the desk holds kPlayer, so the offer after the ignored portal answer comes
    // from LoadSavedCredentials with flag 0, not from the portal's account.
    Play({
            {"after a reported login, with the page waiting for the answer",
             kPortalLogin,
             Desk{.saved = kPlayer},
             {kLoaded, kReady, LoginEvent::Login(kPlayer), LoginEvent::Portal(Nth(1), true, kPortal), kReady},
             Shown({"SaveCredentials(player one,player pass)", "Log(info)", "LoadSavedCredentials",
                    "OfferCredentials(player one,player pass,0)"}),
             LoginState::AwaitingGame},
            {"after a reported login, the page not ready yet",
             kPortalLogin,
             kNoRuntime,
             {kLoaded, LoginEvent::Login(kPlayer), LoginEvent::Portal(Nth(1), true, kPortal)},
             Shown({"SaveCredentials(player one,player pass)", "Log(info)"}),
             LoginState::AwaitingGame},
            {"after a game request",
             kPortalLogin,
             kNoRuntime,
             {kLoaded, kReady, kGame, LoginEvent::Portal(Nth(1), true, kPortal)},
             Shown({"LoadPlugin", "ShowLoadingPanel", "Log(info)"}),
             LoginState::AwaitingRuntime},
            {"a failed answer after a login changes nothing either",
             kPortalLogin,
             kNoRuntime,
             {kLoaded, kReady, LoginEvent::Login(kPlayer), LoginEvent::Portal(Nth(1), false)},
             Shown({"SaveCredentials(player one,player pass)", "Log(info)"}),
             LoginState::AwaitingGame},
    });
}

// The address travels in the request, and only a request the flow accepts replaces it.
TEST(LoginFlowTable, TheGameOpensOnTheAddressTheFlowAccepted)
{
    // A request that comes while the flow waits for a runtime replaces the address. One that comes
    // while the plug-in loads or the cookies are captured is only logged and the first address
    // stays.
    Play({
            {"a second request while waiting for the runtime: the second address wins",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kGame, kGameB, kInstalled},
             Shown({"LoadPlugin", "ShowLoadingPanel", "LoadPlugin", "ShowLoadingPanel", "SetProgress(100/100)",
                    "LoadPlugin", "CaptureCookies", "CloseForGame(B,sid)"}),
             LoginState::Done},
            {"a second request while the plug-in loads: the first address wins",
             kIeLogin,
             Desk{.runtimeOnDisk = true, .pluginAnswers = false},
             {kLoaded, kGame, kGameB, LoginEvent::Plugin(true)},
             Shown({"LoadPlugin", "Log(info)", "CaptureCookies", "CloseForGame(A,sid)"}),
             LoginState::Done},
            {"a second request while the session is handed over: the first address wins",
             kIeLogin,
             Desk{.runtimeOnDisk = true, .cookiesAnswer = false},
             {kLoaded, kGame, kGameB, LoginEvent::Cookies(Nth(1), true, u"sid")},
             Shown({"LoadPlugin", "CaptureCookies", "Log(info)", "CloseForGame(A,sid)"}),
             LoginState::Done},
            {"a request after the window closed for the game changes nothing",
             kIeLogin,
             kRuntimeOnDisk,
             {kLoaded, kGame, kGameB},
             Shown({"LoadPlugin", "CaptureCookies", "CloseForGame(A,sid)", "Log(info)"}),
             LoginState::Done},
    });
}

// Every answer names its request: one that a newer fact or request has overtaken is dropped,
// and a cookie store that never answers does not keep the game waiting.
TEST(LoginFlowTable, LateAnswersNeverOverwriteNewerFacts)
{
    // A load is overtaken by a newer load or by the player's login, and a portal answer counts
    // only when it names the request the flow made. After CookiesLate the game opens with empty
    // cookies and a warning, and any later cookie answer does nothing.
    Play({
            {"the saved account read before the player's own login is not offered",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kReady, LoginEvent::Login(kPlayer), LoginEvent::Saved(Nth(1), kSaved)},
             Shown({"LoadSavedCredentials", "SaveCredentials(player one,player pass)", "Log(info)"}),
             LoginState::AwaitingGame},
            {"an older load's answer after a newer load was asked: only the newer one is offered",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kReady, kReady, LoginEvent::Saved(Nth(1), kSaved), LoginEvent::Saved(Nth(2), kSaved)},
             Shown({"LoadSavedCredentials", "LoadSavedCredentials", "Log(info)",
                    "OfferCredentials(saved one,saved pass,0)"}),
             LoginState::AwaitingGame},
            {"a portal answer to a request the window did not make is not used; the real one is",
             kPortalLogin,
             Desk{.saved = kSaved},
             {kLoaded, kReady, LoginEvent::Portal(999, true, kPortal), LoginEvent::Portal(Nth(1), false)},
             Shown({"Log(info)", "LoadSavedCredentials", "OfferCredentials(saved one,saved pass,0)"}),
             LoginState::AwaitingGame},
            {"a portal answer to a window that never asked is not used",
             kIeLogin,
             kNoRuntime,
             {kLoaded, LoginEvent::Portal(Nth(1), true, kPortal)},
             Shown({"Log(info)"}),
             LoginState::AwaitingGame},
            {"a cookie store that never answers: after its bound the game opens without cookies, and "
             "a late answer is dropped",
             kIeLogin,
             Desk{.runtimeOnDisk = true, .cookiesAnswer = false},
             {kLoaded, kGame, LoginEvent::CookiesLate(Nth(1)), LoginEvent::Cookies(Nth(1), true, u"late")},
             Shown({"LoadPlugin", "CaptureCookies", "Log(warning)", "CloseForGame(A,)"}),
             LoginState::Done},
            {"a bound that passes after the store answered changes nothing",
             kIeLogin,
             kRuntimeOnDisk,
             {kLoaded, kGame, LoginEvent::CookiesLate(Nth(1))},
             Shown({"LoadPlugin", "CaptureCookies", "CloseForGame(A,sid)"}),
             LoginState::Done},
            {"a store that cannot be read: the game opens without cookies",
             kIeLogin,
             Desk{.runtimeOnDisk = true, .cookiesAnswer = false},
             {kLoaded, kGame, LoginEvent::Cookies(Nth(1), false)},
             Shown({"LoadPlugin", "CaptureCookies", "Log(warning)", "CloseForGame(A,)"}),
             LoginState::Done},
    });
}

// A failed download offers to try again, from the message and from the panel; the retry goes
// on as the first install would have: the page comes back, or the game opens if it was asked for.
TEST(LoginFlowTable, AFailedDownloadCanBeTriedAgain)
{
    // What every failure shows: the panel with its retry, then the message.
    const std::vector<std::string> kFailed = {"ShowLoadingPanel(retry)", "ShowDownloadFailed"};
    // What a retry that is accepted shows: the install starts again and the panel returns without
    // its retry.
    const std::vector<std::string> kRetried = {"RestartInstall", "ShowLoadingPanel"};
    // What a finished install shows when a request is waiting: 100, a successful load, the
    // cookies, and the close for the game on address A.
    const std::vector<std::string> kOpened = {"SetProgress(100/100)", "LoadPlugin", "CaptureCookies",
                                              "CloseForGame(A,sid)"};
    // Joins the pieces of a row's expectation after the kShown prefix.
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return Shown(all);
    };
    // Without a pending request, a finished retry brings ShowPage back. A retry with nothing
    // failed, or while one runs, only logs, and after a confirmed close a retry does nothing, not
    // even a log.
    Play({
            {"failure before a request, retry, installed: the page is back; a request then opens the game",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kInstallFailed, kRetry, LoginEvent::Install(Step::Progress, 8192, 4096), kTransferEnded,
              kInstalled, kGame},
             join({kFailed, kRetried,
                   {"SetProgress(KiB 4/8)", "SetProgress(97/100)", "SetProgress(100/100)", "ShowPage", "LoadPlugin",
                    "CaptureCookies", "CloseForGame(A,sid)"}}),
             LoginState::Done},
            {"request, failure, retry from the message, installed: the game opens",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kGame, kInstallFailed, kRetry, kInstalled},
             join({{"LoadPlugin", "ShowLoadingPanel"}, kFailed, kRetried, kOpened}),
             LoginState::Done},
            {"failure, then a request: the panel offers the retry; retried from it, the game opens",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kInstallFailed, kGame, kRetry, kInstalled},
             join({kFailed, {"LoadPlugin", "ShowLoadingPanel(retry)"}, kRetried, kOpened}),
             LoginState::Done},
            {"failure, retry, a request while it runs, a second failure, retry again, installed",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kInstallFailed, kRetry, kGame, kInstallFailed, kRetry, kInstalled},
             join({kFailed, kRetried, {"LoadPlugin", "ShowLoadingPanel"}, kFailed, kRetried, kOpened}),
             LoginState::Done},
            {"two failures before any request, each retried: the page is back after the install",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kInstallFailed, kRetry, kInstallFailed, kRetry, kInstalled},
             join({kFailed, kRetried, kFailed, kRetried, {"SetProgress(100/100)", "ShowPage"}}),
             LoginState::AwaitingGame},
            {"a second failure after a request: the message and the panel's retry again",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kGame, kInstallFailed, kRetry, kTransferEnded, kInstallFailed},
             join({{"LoadPlugin", "ShowLoadingPanel"}, kFailed, kRetried, {"SetProgress(97/100)"}, kFailed}),
             LoginState::Failed},
            {"a newer request after the failure names the address the game opens",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kGame, kInstallFailed, kGameB, kRetry, kInstalled},
             join({{"LoadPlugin", "ShowLoadingPanel"}, kFailed, {"LoadPlugin", "ShowLoadingPanel(retry)"}, kRetried,
                   {"SetProgress(100/100)", "LoadPlugin", "CaptureCookies", "CloseForGame(B,sid)"}}),
             LoginState::Done},
            {"a retry while nothing failed, and a second retry while one runs, are only logged",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kRetry, kInstallFailed, kRetry, kRetry},
             join({{"Log(info)"}, kFailed, kRetried, {"Log(info)"}}),
             LoginState::Reinstalling},
            {"a runtime that does not load after the install: the load failure, no retry of the download",
             kIeLogin,
             Desk{.runtimeOnDisk = false, .runtimeLoads = false},
             {kLoaded, kGame, kInstalled, kRetry},
             join({{"LoadPlugin", "ShowLoadingPanel", "SetProgress(100/100)", "LoadPlugin", "ShowLoadFailed",
                    "Log(info)"}}),
             LoginState::Failed},
            {"closed after the failure: a retry does nothing",
             kIeLogin,
             kNoRuntime,
             {kLoaded, kInstallFailed, kConfirmed, kRetry},
             join({kFailed, {"CloseWindow"}}),
             LoginState::UserLeft},
    });
}

}  // namespace
