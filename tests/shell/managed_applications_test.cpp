/*
 * Checks how the list of managed applications is kept as JSON bytes under one settings key: what
 * loading accepts, what a change writes, and which field an operation matches on. Adding and
 * replacing tell applications apart by path, while removal goes by id. The fixture gives each test
 * its own ini file, and the tests read or overwrite the stored value beside the object under test.
 * Bytes that are not JSON, stored after loading, show whether a later call wrote: they survive
 * only if it did not.
 */
#include "shell/managed_applications.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace quorvel::shell {
namespace {

// The path comes second here but fourth in the aggregate, and the name defaults, so a test spells
// out only the two fields that identity depends on.
ManagedApp app(const QString &id, const QString &path, const QString &name = QStringLiteral("App"))
{
    return {id, name, QStringLiteral("系统应用"), path, QStringLiteral("app.fill")};
}

class ManagedApplicationsTest : public ::testing::Test {
protected:
    ManagedApplicationsTest() : settings(dir.filePath("settings.ini"), QSettings::IniFormat) {}

    QVariant stored() { return settings.value(QLatin1String(ManagedApplications::settingsKey)); }
    void store(const QVariant &value) { settings.setValue(QLatin1String(ManagedApplications::settingsKey), value); }
    // Goes through a fresh object, so the result comes from the settings and not from the memory
    // of the object under test.
    std::vector<ManagedApp> loaded()
    {
        ManagedApplications apps(settings);
        apps.load();
        return apps.apps();
    }

    // Must stay declared before settings, whose constructor takes its file path from this
    // directory; on destruction the settings then go first, while the directory still exists.
    QTemporaryDir dir;
    QSettings settings;
};

struct StoredCase {
    const char *label;
    QVariant value;
    std::vector<QString> expectedPaths;
};

TEST_F(ManagedApplicationsTest, LoadingKeepsTheFirstOfEachPathAndGivesEmptyForAnythingMalformed)
{
    const QByteArray good = R"({"id":"a","name":"A","subtitle":"s","path":"/p/a","systemSymbol":"app.fill"})";
    // An e followed by a combining accent, two code points where U+00E9 is one. A plain QString
    // comparison calls the two spellings different, so the last case passes only if paths are
    // compared by canonical equivalence.
    const QString decomposed = QString::fromUtf8("/p/e\u0301");
    const std::vector<StoredCase> cases{
        {"no value", QVariant(), {}},
        {"text, not data", QVariant(QString::fromLatin1("[" + good + "]")), {}},
        {"not JSON", QVariant(QByteArray("[{")), {}},
        {"an object, not an array", QVariant(good), {}},
        {"element not an object", QVariant(QByteArray("[" + good + ",1]")), {}},
        {"lacks systemSymbol", QVariant(QByteArray(R"([{"id":"a","name":"A","subtitle":"s","path":"/p/a"}])")), {}},
        {"number in name",
         QVariant(QByteArray(R"([{"id":"a","name":7,"subtitle":"s","path":"/p/a","systemSymbol":"x"}])")), {}},
        {"null in path",
         QVariant(QByteArray(R"([{"id":"a","name":"A","subtitle":"s","path":null,"systemSymbol":"x"}])")), {}},
        {"one bad element spoils all", QVariant(QByteArray("[" + good + R"(,{"id":"b"}])")), {}},
        {"empty array", QVariant(QByteArray("[]")), {}},
        {"extra key and other key order",
         QVariant(QByteArray(R"([{"systemSymbol":"x","path":"/p/a","extra":1,"subtitle":"s","name":"A","id":"a"}])")),
         {"/p/a"}},
        {"same path twice keeps the first",
         QVariant(QByteArray("[" + good + R"(,{"id":"b","name":"B","subtitle":"s","path":"/p/a","systemSymbol":"x"}])")),
         {"/p/a"}},
        {"canonically equal paths are one path",
         QVariant(QByteArray(R"([{"id":"a","name":"A","subtitle":"s","path":"/p/\u00e9","systemSymbol":"x"},)"
                             R"({"id":"b","name":"B","subtitle":"s","path":")" + decomposed.toUtf8() +
                             R"(","systemSymbol":"x"}])")),
         {QString::fromUtf8("/p/\u00e9")}},
    };
    for (const StoredCase &c : cases) {
        // Removes the previous case's value; the first case stores nothing and needs the key to be
        // absent.
        settings.clear();
        if (c.value.isValid())
            store(c.value);
        const std::vector<ManagedApp> apps = loaded();
        std::vector<QString> paths;
        for (const ManagedApp &each : apps)
            paths.push_back(each.path);
        EXPECT_EQ(paths, c.expectedPaths) << c.label;
        // Loading never writes back, not even a shortened or unreadable value.
        EXPECT_EQ(stored(), c.value) << c.label;
    }
    // The table compares paths only, so one well-formed element is checked here in all its fields.
    store(QByteArray("[" + good + "]"));
    EXPECT_EQ(loaded(), (std::vector{ManagedApp{"a", "A", "s", "/p/a", "app.fill"}}));
}

TEST_F(ManagedApplicationsTest, StoredFormIsAnArrayOfObjectsWithExactlyTheFiveStringKeys)
{
    store(QByteArray(R"([{"id":"a","name":"A","subtitle":"s","path":"/p/a","systemSymbol":"x","extra":true}])"));
    ManagedApplications apps(settings);
    apps.load();
    // Adding writes the whole list, so the element loaded above is written again too, without its
    // extra key.
    EXPECT_TRUE(apps.add(app(QString::fromUtf8("org.例子"), QStringLiteral("/p/\"quoted\""))));

    // The type is checked first because toByteArray would also convert a stored string.
    ASSERT_EQ(stored().typeId(), QMetaType::QByteArray);
    const QByteArray bytes = stored().toByteArray();
    const auto array = nlohmann::json::parse(bytes.begin(), bytes.end());
    ASSERT_TRUE(array.is_array());
    ASSERT_EQ(array.size(), 2u);
    for (const auto &object : array) {
        ASSERT_EQ(object.size(), 5u) << object.dump();
        for (const char *key : {"id", "name", "subtitle", "path", "systemSymbol"})
            EXPECT_TRUE(object.at(key).is_string()) << key;
    }
    EXPECT_EQ(array[1]["id"], "org.例子");
    EXPECT_EQ(array[1]["path"], "/p/\"quoted\"");

    // An emptied list is stored as an empty array; the key is not removed.
    apps.replace({});
    EXPECT_EQ(stored().toByteArray(), "[]");
}

TEST_F(ManagedApplicationsTest, AddingAManagedPathChangesAndWritesNothingEvenWithOtherFields)
{
    ManagedApplications apps(settings);
    apps.load();
    ASSERT_TRUE(apps.add(app("a", "/p/a")));
    const QVariant afterFirst = stored();
    // Overwrites the stored value behind the object's back. Its list in memory still holds /p/a,
    // so the refused add has to leave these bytes alone.
    store(QByteArray("sentinel"));

    EXPECT_FALSE(apps.add(app("other", "/p/a", "Other")));
    EXPECT_TRUE(apps.isManaged(app("whatever", "/p/a")));
    // Paths differing only in case are different applications, even when the id matches.
    EXPECT_FALSE(apps.isManaged(app("a", "/p/A")));
    EXPECT_EQ(stored(), QVariant(QByteArray("sentinel")));
    EXPECT_EQ(apps.apps(), (std::vector{app("a", "/p/a")}));
    EXPECT_NE(afterFirst, stored());
}

TEST_F(ManagedApplicationsTest, ReplaceAndRemoveAlwaysWriteAndFollowTheirKeys)
{
    ManagedApplications apps(settings);
    apps.load();
    // Duplicates are dropped by path, not id: y repeats /p/1 and goes, while both x entries stay
    // because their paths differ.
    apps.replace({app("x", "/p/1"), app("x", "/p/2"), app("y", "/p/1"), app("z", "/p/3")});
    EXPECT_EQ(apps.apps(), (std::vector{app("x", "/p/1"), app("x", "/p/2"), app("z", "/p/3")}));

    // Replacing with the same list still writes it.
    store(QByteArray("sentinel"));
    // Had this call skipped the write, the sentinel would load as an empty list and not as these
    // three.
    apps.replace(apps.apps());
    EXPECT_EQ(loaded(), apps.apps());

    // Removal goes by id: both copies of one application go.
    apps.remove(app("x", "/elsewhere"));
    EXPECT_EQ(apps.apps(), (std::vector{app("z", "/p/3")}));
    EXPECT_EQ(loaded(), apps.apps());

    // An id that matches nothing still causes a write; z remains in the list, so an unwritten
    // sentinel would show up as a difference.
    store(QByteArray("sentinel"));
    apps.remove(app("nothing", "/p/9"));
    EXPECT_EQ(loaded(), apps.apps());
}

} // namespace
} // namespace quorvel::shell
