/*
 * Drives the controller of the verification code button from idle through requesting and counting
 * down back to idle, on a virtual clock and with code requests that stay open until the test
 * answers them. A press runs the action, which counts the call and waits on a stream; an answer
 * put into that stream lets the controller go on. Time moves only when a test advances it, and the
 * event loop is drained after each step so that the checks see its effects. The fixture records
 * the title at every change signal, so tests can check the states passed through as well as the
 * last one.
 */
#include "accounts/verification_code_button.h"
#include "runtime/async_stream.h"
#include "support/event_loop.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::accounts {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::drainEvents;
using Reply = std::optional<VerificationCodeReceipt>;

// Code requests that wait until the test answers them.
class CodeRequests {
public:
    CodeRequests() : CodeRequests(runtime::AsyncStream<Reply>::make()) {}

    VerificationCodeButtonController::Action action()
    {
        // Copies the shared pointers instead of capturing this, so the action and its open
        // requests do not depend on the lifetime of this object.
        return [replies = replies_, calls = calls_] {
            ++*calls;
            return awaitReply(replies);
        };
    }

    void answer(Reply reply)
    {
        answer_.yield(std::move(reply));
        drainEvents();
    }
    int calls() const { return *calls_; }

private:
    // The public constructor delegates here so that both halves of a single make() result can be
    // stored; halves from two calls would not be connected.
    explicit CodeRequests(std::pair<runtime::AsyncStream<Reply>, runtime::StreamContinuation<Reply>> made)
        : replies_(std::make_shared<runtime::AsyncStream<Reply>>(std::move(made.first))), answer_(made.second)
    {
    }

    // The pointer is taken by value so that the coroutine itself keeps the stream alive while it
    // is suspended.
    static QCoro::Task<Reply> awaitReply(std::shared_ptr<runtime::AsyncStream<Reply>> replies)
    {
        const std::optional<Reply> reply = co_await replies->next();
        // The outer optional is empty when the stream gave no reply, the inner one when the test
        // answered with a failure; the caller gets nullopt for both.
        co_return reply ? *reply : std::nullopt;
    }

    std::shared_ptr<runtime::AsyncStream<Reply>> replies_;
    runtime::StreamContinuation<Reply> answer_;
    std::shared_ptr<int> calls_ = std::make_shared<int>(0);
};

// A clock whose timers fire late, as on a busy main thread.
class LateClock final : public runtime::Clock {
public:
    LateClock(runtime::VirtualClock &base, Duration lateness) : base_(base), lateness_(lateness) {}
    TimePoint now() const override { return base_.now(); }
    WallTime wallNow() const override { return base_.wallNow(); }
    TimerId schedule(Duration after, std::function<void()> fire) override
    {
        // Only the delay grows, while now() stays true: with 300 ms of lateness, a timer set for 1
        // s fires at 1.3 s and can see that 1.3 s have passed.
        return base_.schedule(after + lateness_, std::move(fire));
    }
    void unschedule(TimerId id) override { base_.unschedule(id); }

private:
    runtime::VirtualClock &base_;
    Duration lateness_;
};

class VerificationCodeButton : public ::testing::Test {
protected:
    std::unique_ptr<VerificationCodeButtonController> makeButton(runtime::Clock &on)
    {
        auto button = std::make_unique<VerificationCodeButtonController>(
            on, QStringLiteral("获取验证码"), requests.action(), [this](const QString &code) { codeField = code; });
        // The button is also the context object, so the connection ends with it and the raw
        // pointer is used only while the button exists.
        QObject::connect(button.get(), &VerificationCodeButtonController::titleChanged, button.get(),
                         [this, b = button.get()] { titles.push_back(b->title()); });
        return button;
    }
    void advance(runtime::Clock::Duration by)
    {
        clock.advance(by);
        drainEvents();
    }

    runtime::VirtualClock clock;
    CodeRequests requests;
    QString codeField;
    QStringList titles;
};

TEST_F(VerificationCodeButton, DevelopmentCodeFillsTheFieldAndTheTitleCountsDownFromSixty)
{
    const auto button = makeButton(clock);
    ASSERT_TRUE(button->isEnabled());

    button->press();
    EXPECT_EQ(button->title(), "发送中…");
    EXPECT_TRUE(button->isRequesting());
    EXPECT_FALSE(button->isEnabled());
    button->press();
    drainEvents();
    EXPECT_EQ(requests.calls(), 1);

    requests.answer(VerificationCodeReceipt{300, QStringLiteral("246810")});
    EXPECT_EQ(codeField, "246810");
    EXPECT_FALSE(button->isRequesting());
    // The cooldown is 60 seconds although the receipt carries 300, so the receipt does not set its
    // length.
    EXPECT_EQ(button->remainingSeconds(), 60);
    EXPECT_EQ(button->title(), "重新获取（60s）");
    EXPECT_FALSE(button->isEnabled());

    advance(1s);
    EXPECT_EQ(button->title(), "重新获取（59s）");
    advance(58s);
    EXPECT_EQ(button->title(), "重新获取（1s）");
    EXPECT_FALSE(button->isEnabled());
    advance(1s);
    EXPECT_EQ(button->title(), "获取验证码");
    EXPECT_EQ(button->remainingSeconds(), 0);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(clock.pendingTimers(), 0u);

    EXPECT_EQ(titles.size(), 1 + 60 + 1) << "requesting, 60 down to 1, idle";
    EXPECT_FALSE(titles.contains("重新获取（0s）"));
}

TEST_F(VerificationCodeButton, FailedRequestGoesBackToIdleWithoutCooldown)
{
    const auto button = makeButton(clock);
    button->press();
    requests.answer(std::nullopt);

    EXPECT_EQ(button->title(), "获取验证码");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(clock.pendingTimers(), 0u);
    button->press();
    drainEvents();
    EXPECT_EQ(requests.calls(), 2);
}

TEST_F(VerificationCodeButton, HostConditionNeverShortensTheCooldown)
{
    const auto button = makeButton(clock);
    button->press();
    requests.answer(VerificationCodeReceipt{300, std::nullopt});
    EXPECT_TRUE(codeField.isEmpty());

    button->setHostEnabled(false);
    advance(30s);
    // The cooldown runs on while the host has the button disabled. Enabling it again with 30
    // seconds left must not make it pressable.
    EXPECT_EQ(button->remainingSeconds(), 30);
    button->setHostEnabled(true);
    EXPECT_FALSE(button->isEnabled());
    button->press();
    drainEvents();
    EXPECT_EQ(requests.calls(), 1);

    advance(30s);
    EXPECT_TRUE(button->isEnabled());
    button->setHostEnabled(false);
    EXPECT_FALSE(button->isEnabled());
    button->press();
    drainEvents();
    EXPECT_EQ(requests.calls(), 1) << "a disabled button ignores the tap";
}

TEST_F(VerificationCodeButton, LatePassesShowTheTrueRemainderRoundedUp)
{
    // Declared before the button so that it is destroyed after it.
    LateClock late(clock, 300ms);
    const auto button = makeButton(late);
    button->press();
    requests.answer(VerificationCodeReceipt{300, std::nullopt});

    advance(1300ms);   // 58.7 s left
    EXPECT_EQ(button->remainingSeconds(), 59);
    // Passes come every 1.3 s, so these three fall at 2.6, 3.9 and 5.2 s and show 58, 57 and 55.
    // Taking one off per pass would wrongly give 56 here.
    advance(3900ms);   // three passes later: 54.8 s left, so 56 is never shown
    EXPECT_EQ(button->remainingSeconds(), 55);
    EXPECT_FALSE(titles.contains("重新获取（56s）"));

    // The 5.2 s already spent are subtracted, which puts the clock at 59.8 s, exactly on the 46th
    // pass (46 × 1.3).
    advance(59800ms - 5200ms);   // 0.2 s left still counts as a second
    EXPECT_EQ(button->title(), "重新获取（1s）");
    advance(1300ms);
    EXPECT_EQ(button->title(), "获取验证码");
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(VerificationCodeButton, RequestOutlivesTheButtonAndStillHandsOverTheCode)
{
    auto button = makeButton(clock);
    button->press();
    button.reset();
    // The answer comes after the button is gone: the code must still reach the field, but no
    // cooldown timer may start.
    requests.answer(VerificationCodeReceipt{300, QStringLiteral("135790")});
    EXPECT_EQ(codeField, "135790");
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(VerificationCodeButton, ButtonGoneDuringCooldownStopsItsCountdown)
{
    auto button = makeButton(clock);
    button->press();
    requests.answer(VerificationCodeReceipt{300, std::nullopt});
    advance(10s);
    button.reset();
    drainEvents();
    // Runs past the end of the cooldown, so a timer left behind by the button would fire here.
    advance(60s);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

} // namespace
} // namespace quorvel::accounts
