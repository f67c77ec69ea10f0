// Gantry is told the session by the app; started any other way it refuses before touching a display.
#include <gtest/gtest.h>

#include <QProcess>

#include <ostream>

#ifndef QUORVEL_GANTRY_PATH
#error "QUORVEL_GANTRY_PATH must name the Gantry executable"
#endif

namespace {

struct CommandLineCase {
    const char *name;
    QStringList arguments;
};

// googletest finds this by the argument's namespace, so it must stay beside CommandLineCase.
// Failures then show the case's name.
void PrintTo(const CommandLineCase &commandLine, std::ostream *out) { *out << commandLine.name; }

class GantryCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(GantryCommandLineTest, RefusesToStartWithoutASessionItKnows)
{
    QProcess gantry;
    gantry.setProgram(QStringLiteral(QUORVEL_GANTRY_PATH));
    gantry.setArguments(GetParam().arguments);
    gantry.start();
    ASSERT_TRUE(gantry.waitForStarted());
    // With its input at an end, a helper that wrongly started serving would not sit waiting for
    // requests until the timeout.
    gantry.closeWriteChannel();
    ASSERT_TRUE(gantry.waitForFinished(60'000));
    // Checked first because the exit code means something only after a normal exit, not after a
    // crash.
    EXPECT_EQ(gantry.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(gantry.exitCode(), 2);
    EXPECT_TRUE(gantry.readAllStandardOutput().isEmpty()) << "nothing on the protocol's channel";
    EXPECT_TRUE(gantry.readAllStandardError().startsWith("usage: Gantry --session="));
}

// Exactly one argument with a known session is accepted: "extraArgument" names a valid session and
// is still refused for what follows it, and "bareName" lacks the "--session=" prefix.
INSTANTIATE_TEST_SUITE_P(Arguments, GantryCommandLineTest,
                         ::testing::Values(CommandLineCase{"none", {}},
                                           CommandLineCase{"unknownSession", {"--session=kde"}},
                                           CommandLineCase{"emptySession", {"--session="}},
                                           CommandLineCase{"bareName", {"x11"}},
                                           CommandLineCase{"extraArgument", {"--session=x11", "--verbose"}}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
