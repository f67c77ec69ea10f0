// A failed call to the compositor reads, for the user, as what it means in Chinese; the bus's
// English message stays in the error for the log. The bus here is a real dbus-daemon of the
// test's own, on which mutter is absent, gone or silent as needed.
#include "platform/linux/gnome/mutter_bus.h"

#include "desktop/desktop_service_failure_text.h"

#include "support/private_session_bus.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform::gnome {
namespace {

TEST(BusFailure, TheBusErrorsReadByTheirKind)
{
    struct Case {
        const char *remoteName;
        BusFailure kind;
    };
    const std::vector<Case> cases{
        {"org.freedesktop.DBus.Error.ServiceUnknown", BusFailure::serviceAbsent},
        {"org.freedesktop.DBus.Error.NameHasNoOwner", BusFailure::serviceAbsent},
        {"org.freedesktop.DBus.Error.AccessDenied", BusFailure::accessDenied},
        {"org.freedesktop.DBus.Error.AuthFailed", BusFailure::accessDenied},
        {"org.freedesktop.DBus.Error.NoReply", BusFailure::timedOut},
        {"org.freedesktop.DBus.Error.Timeout", BusFailure::timedOut},
        {"org.freedesktop.DBus.Error.TimedOut", BusFailure::timedOut},
        {"org.freedesktop.DBus.Error.UnknownMethod", BusFailure::sessionGone},
        {"org.freedesktop.DBus.Error.UnknownObject", BusFailure::sessionGone},
        {"org.freedesktop.DBus.Error.UnknownInterface", BusFailure::sessionGone},
        {"org.freedesktop.DBus.Error.Disconnected", BusFailure::disconnected},
        {"org.freedesktop.DBus.Error.Failed", BusFailure::other},
        // mutter's own errors are no kind the bus knows.
        {"org.gnome.Mutter.RemoteDesktop.Error.Inhibited", BusFailure::other},
    };
    for (const Case &c : cases) {
        GError *error = g_dbus_error_new_for_dbus_error(c.remoteName, "detail");
        EXPECT_EQ(classifyBusError(error), c.kind) << c.remoteName;
        g_error_free(error);
    }

    // Failures of the connection itself, which never reached the other side.
    struct Local {
        GQuark domain;
        int code;
        BusFailure kind;
    };
    for (const Local &c : std::vector<Local>{{G_IO_ERROR, G_IO_ERROR_TIMED_OUT, BusFailure::timedOut},
                                             {G_IO_ERROR, G_IO_ERROR_CLOSED, BusFailure::disconnected},
                                             {G_IO_ERROR, G_IO_ERROR_FAILED, BusFailure::other},
                                             {G_FILE_ERROR, G_FILE_ERROR_NOENT, BusFailure::other}}) {
        GError *error = g_error_new_literal(c.domain, c.code, "detail");
        EXPECT_EQ(classifyBusError(error), c.kind) << g_quark_to_string(c.domain) << " " << c.code;
        g_error_free(error);
    }
    EXPECT_EQ(classifyBusError(nullptr), BusFailure::other);
}

// The session bus of the test, and a second connection to it that stands in for mutter.
class BusFailureOnABus : public ::testing::Test {
protected:
    // Owns the name on a connection of its own; a call to an object it lacks gets the bus's
    // "No such interface" at once, as a session that mutter closed does.
    void standInForMutter(const char *name)
    {
        GError *error = nullptr;
        mutter_ = g_dbus_connection_new_for_address_sync(
            testBus.address.toUtf8().constData(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_TRUE(mutter_) << (error ? error->message : "");
        GVariant *reply = g_dbus_connection_call_sync(
            mutter_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        ASSERT_TRUE(reply) << (error ? error->message : "");
        g_variant_unref(reply);
    }

    // Exports an object whose calls are dispatched on a context nobody runs: no answer comes.
    void exportSilentObject(const char *path)
    {
        silentContext_ = g_main_context_new();
        g_main_context_push_thread_default(silentContext_);
        static const char *xml = "<node><interface name='org.gnome.Mutter.ScreenCast.Session'>"
                                 "<method name='Start'/></interface></node>";
        GError *error = nullptr;
        GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(xml, &error);
        ASSERT_TRUE(info) << (error ? error->message : "");
        // Never runs: the context that would run it is never iterated.
        static const GDBusInterfaceVTable vtable{[](GDBusConnection *, const char *, const char *, const char *,
                                                    const char *, GVariant *, GDBusMethodInvocation *invocation,
                                                    gpointer) { g_object_unref(invocation); },
                                                 nullptr,
                                                 nullptr,
                                                 {}};
        const unsigned id =
            g_dbus_connection_register_object(mutter_, path, info->interfaces[0], &vtable, nullptr, nullptr, &error);
        g_dbus_node_info_unref(info);
        g_main_context_pop_thread_default(silentContext_);
        ASSERT_NE(id, 0u) << (error ? error->message : "");
    }

    std::optional<MutterError> failureOf(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const MutterError &error) {
            return error;
        }
        return std::nullopt;
    }

    void TearDown() override
    {
        if (mutter_) {
            g_dbus_connection_close_sync(mutter_, nullptr, nullptr);
            g_object_unref(mutter_);
        }
        if (silentContext_)
            g_main_context_unref(silentContext_);
    }

    testing::PrivateSessionBus testBus;
    GDBusConnection *mutter_ = nullptr;
    GMainContext *silentContext_ = nullptr;
};

TEST_F(BusFailureOnABus, AnAbsentCompositorReadsAsNoServiceAndKeepsTheEnglishForTheLog)
{
    MutterBus bus;
    const auto failure = failureOf([&] {
        bus.call(screenCastName, "/org/gnome/Mutter/ScreenCast", screenCastName, "CreateSession",
                 g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), "(o)");
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failure, BusFailure::serviceAbsent);
    EXPECT_EQ(desktop::desktopServiceFailureText(failure->failure), "GNOME 桌面没有提供所需的服务");
    EXPECT_NE(std::string(failure->what()).find("CreateSession"), std::string::npos) << failure->what();
    EXPECT_NE(std::string(failure->what()).find(screenCastName), std::string::npos) << failure->what();
}

TEST_F(BusFailureOnABus, ASessionThatIsGoneReadsAsEnded)
{
    ASSERT_NO_FATAL_FAILURE(standInForMutter(screenCastName));
    MutterBus bus;
    const auto failure = failureOf([&] {
        bus.call(screenCastName, "/org/gnome/Mutter/ScreenCast/Session/u7", "org.gnome.Mutter.ScreenCast.Session",
                 "Start", nullptr, nullptr);
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failure, BusFailure::sessionGone) << failure->what();
    EXPECT_EQ(desktop::desktopServiceFailureText(failure->failure), "GNOME 桌面的屏幕共享会话已结束");
}

TEST_F(BusFailureOnABus, ACompositorThatDoesNotAnswerReadsAsTimedOut)
{
    ASSERT_NO_FATAL_FAILURE(standInForMutter(screenCastName));
    ASSERT_NO_FATAL_FAILURE(exportSilentObject("/org/gnome/Mutter/ScreenCast/Session/u8"));
    MutterBus bus;
    const auto failure = failureOf([&] {
        bus.call(screenCastName, "/org/gnome/Mutter/ScreenCast/Session/u8", "org.gnome.Mutter.ScreenCast.Session",
                 "Start", nullptr, nullptr, 300);
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failure, BusFailure::timedOut) << failure->what();
    EXPECT_EQ(desktop::desktopServiceFailureText(failure->failure), "GNOME 桌面没有及时应答");
}

} // namespace
} // namespace quorvel::platform::gnome
