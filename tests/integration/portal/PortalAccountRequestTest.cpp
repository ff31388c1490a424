// The account request off the owner's thread: its answer comes on the owner's main context,
// the record follows it, a cancelled request never answers but still sends the record, and a
// host that never replies keeps the owner's end waiting no longer than one request's limit.
#include "login/PortalAccountRequest.h"

#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "portal/PortalServer.h"
#include "support/MainLoop.h"
#include "support/Ports.h"
#include "util/Text.h"

namespace {

using namespace std::chrono_literals;

const char kSignKey[] = "kelp-demo-sign-key-22c";

// Runs the thread-default main context until condition holds or timeout passes.
bool IterateUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return kelptest::PumpUntil(condition, static_cast<int>(timeout.count()));
}

struct Answer {
    bool ok = false;
    SavedCredentials account;
    std::thread::id thread;
};

// A demo portal on loopback that hands out account (with the password "secret pass"), or none;
// null when it cannot start.
std::unique_ptr<portal::PortalServer> StartPortal(std::optional<std::string> account)
{
    portal::PortalOptions options;
    options.account = std::move(account);
    options.password = "secret pass";
    options.signKey = kSignKey;
    auto portal = std::make_unique<portal::PortalServer>(options);
    std::string error;
    if (!portal->Start(error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    return portal;
}

// Asks portal for the account of game 4667; the answer lands in answer.
void StartRequest(PortalAccountRequest& request, const portal::PortalServer& portal, std::optional<Answer>& answer)
{
    PortalServiceSettings settings;
    settings.apiBase = Utf8ToWide(portal.BaseUrl());
    settings.signKey = Utf8ToWide(kSignKey);
    request.Start(u"4667", settings, [&answer](bool ok, SavedCredentials account) {
        answer = Answer{ok, std::move(account), std::this_thread::get_id()};
    });
}

TEST(PortalAccountRequest, AnswersOnTheOwnersContextAndTheRecordFollows)
{
    std::unique_ptr<portal::PortalServer> portal = StartPortal("player one");
    ASSERT_TRUE(portal);
    std::optional<Answer> answer;
    PortalAccountRequest request;
    StartRequest(request, *portal, answer);
    EXPECT_FALSE(answer.has_value()) << "never inside Start";
    EXPECT_TRUE(request.Pending());
    ASSERT_TRUE(IterateUntil([&] { return answer.has_value(); }, 15s));
    EXPECT_FALSE(request.Pending());
    EXPECT_EQ(answer->thread, std::this_thread::get_id());
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->account.name, u"player one");
    EXPECT_EQ(answer->account.password, u"secret pass");

    // The portal keeps the statistics record in its handler and logs the request as the reply
    // leaves, so the test waits for both, not for the first.
    ASSERT_TRUE(
            IterateUntil([&] { return !portal->FlashRecords().empty() && portal->Requests().size() >= 2; }, 15s));
    EXPECT_TRUE(portal->FlashRecords().front().accepted);
    std::vector<std::string> paths;
    for (const portal::RequestRecord& record : portal->Requests())
        paths.push_back(record.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/user_info_box.php", "/api/tj_flash.php"}));
}

TEST(PortalAccountRequest, FailureIsAnAnswerWithoutAccountOrRecord)
{
    // No account: the portal answers with a failure status.
    std::unique_ptr<portal::PortalServer> portal = StartPortal(std::nullopt);
    ASSERT_TRUE(portal);
    std::optional<Answer> answer;
    PortalAccountRequest request;
    StartRequest(request, *portal, answer);
    ASSERT_TRUE(IterateUntil([&] { return answer.has_value(); }, 15s));
    EXPECT_FALSE(answer->ok);
    EXPECT_TRUE(answer->account.name.empty());
    EXPECT_TRUE(answer->account.password.empty());
    EXPECT_TRUE(portal->FlashRecords().empty());
}

TEST(PortalAccountRequest, ClosedBeforeTheAnswerTheRecordStillArrives)
{
    std::unique_ptr<portal::PortalServer> portal = StartPortal("player one");
    ASSERT_TRUE(portal);
    std::optional<Answer> answer;
    {
        PortalAccountRequest request;
        StartRequest(request, *portal, answer);
        // The owner's loop has not run: the answer cannot have arrived. The window closes.
        request.Cancel();
        EXPECT_FALSE(request.Pending());
    }  // the destructor lets the worker finish
    kelptest::PumpPending();
    EXPECT_FALSE(answer.has_value()) << "a cancelled request never answers";
    ASSERT_TRUE(IterateUntil([&] { return !portal->FlashRecords().empty(); }, 15s));
    EXPECT_TRUE(portal->FlashRecords().front().accepted);
    EXPECT_EQ(portal->FlashRecords().front().loginAccount, "player one");
}

TEST(PortalAccountRequest, CancelledRequestNeverAnswersAndASilentHostHoldsTheEndOneLimitAtMost)
{
    // A listener that never accepts: the kernel completes the connection, nobody answers.
    kelptest::LoopbackListener listener;
    ASSERT_TRUE(listener.Ok());

    // The owner's end waits for the worker at most the request's limit, and never more than
    // a few seconds (the default limit is 20 s): the host's silence holds nobody longer.
    for (const int limitSeconds : {2, 20}) {
        SCOPED_TRACE(limitSeconds);
        PortalServiceSettings settings;
        settings.limits.totalSeconds = limitSeconds;
        settings.limits.idleSeconds = 0;
        settings.apiBase = Utf8ToWide("http://127.0.0.1:" + std::to_string(listener.Port()));
        bool answered = false;
        auto start = std::chrono::steady_clock::now();
        {
            PortalAccountRequest request;
            request.Start(u"4667", settings, [&answered](bool, SavedCredentials) { answered = true; });
            // The connection is waiting in the listener's queue: the request is under way.
            pollfd pending{listener.Fd(), POLLIN, 0};
            ASSERT_EQ(poll(&pending, 1, 10000), 1);
            start = std::chrono::steady_clock::now();
            request.Cancel();
            EXPECT_FALSE(request.Pending());
        }  // the destructor joins the worker
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        kelptest::PumpPending();
        EXPECT_FALSE(answered);
        // The next round's connection must be the one the listener reports.
        if (int taken = accept(listener.Fd(), nullptr, nullptr); taken >= 0)
            close(taken);
    }
}

}  // namespace
