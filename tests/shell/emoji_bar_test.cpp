/*
 * Checks the default emoji slides and the edits a bar allows on them: add, remove and move. Edits
 * address a slide by its id and return whether anything changed, so tests check that result
 * together with the items left behind. Most edits work on the fourth slide, which starts empty, so
 * the contents are just what the test added. Text is built from explicit code points where two
 * strings may look the same but differ inside.
 */
#include "shell/emoji_bar.h"

#include <gtest/gtest.h>

namespace quorvel::shell {
namespace {

QString cps(std::u32string text)
{
    return QString::fromUcs4(text.data(), qsizetype(text.size()));
}

// Puts a bar after every item, so the boundaries are compared too: the heart and its variation
// selector must sit in one item, not two.
std::u32string codePoints(const QStringList &items)
{
    std::u32string all;
    for (const QString &item : items) {
        const QList<uint> ucs4 = item.toUcs4();
        all.append(ucs4.begin(), ucs4.end());
        all.push_back(U'|');
    }
    return all;
}

TEST(EmojiSlides, DefaultsAreTheFourSlidesWithTheExactCodePoints)
{
    const std::vector<EmojiSlide> &slides = EmojiSlide::defaults();
    ASSERT_EQ(slides.size(), 4u);
    EXPECT_EQ(slides[0].title, "Slide 1");
    EXPECT_EQ(slides[3].title, "Slide 4");
    EXPECT_EQ(codePoints(slides[0].items),
              U"\U0001F602|\U0001F600|\U0001F923|\u2764\uFE0F|\U0001F60A|\U0001F618|\U0001F60D|\U0001F970|");
    EXPECT_EQ(codePoints(slides[1].items),
              U"\U0001F62D|\U0001F972|\U0001F979|\U0001F631|\U0001F480|\U0001F92F|\U0001F914|\U0001F440|");
    EXPECT_EQ(codePoints(slides[2].items),
              U"\U0001F61C|\U0001F60E|\U0001F929|\U0001F975|\U0001F60F|\U0001F917|\U0001F608|\U0001F648|");
    EXPECT_TRUE(slides[3].items.isEmpty());
    EXPECT_NE(slides[0].id, slides[1].id);
    // Made once per run: every bar of this run starts from the same slides.
    EXPECT_EQ(EmojiBar().slides()[2].id, slides[2].id);
}

struct MoveCase {
    const char *label;
    QStringList items;
    QString emoji;
    int direction;
    QStringList expected;
};

TEST(EmojiBarEdits, MovesSwapTheFirstMatchAndStopAtTheEnds)
{
    const QString a = "A", b = "B", c = "C";
    // A move swaps two places and does not shift those between: A at 0 moved by +2 trades with C
    // at 2, giving C, B, A. B at 1 moved by +2 would land on 3, past the last index 2, so nothing
    // happens rather than stopping at the end.
    const std::vector<MoveCase> cases{
        {"first towards the start", {a, b, c}, a, -1, {a, b, c}},
        {"last towards the end", {a, b, c}, c, +1, {a, b, c}},
        {"first towards the end", {a, b, c}, a, +1, {b, a, c}},
        {"last towards the start", {a, b, c}, c, -1, {a, c, b}},
        {"two places away", {a, b, c}, a, +2, {c, b, a}},
        {"beyond by two", {a, b, c}, b, +2, {a, b, c}},
        {"duplicate moves the first", {a, b, a}, a, +1, {b, a, a}},
        {"absent emoji", {a, b}, c, +1, {a, b}},
        {"single item", {a}, a, +1, {a}},
        {"empty slide", {}, a, -1, {}},
    };
    for (const MoveCase &c : cases) {
        EmojiBar bar;
        const QUuid slide = bar.slides()[3].id;
        for (const QString &item : c.items)
            bar.addEmoji(slide, item);
        // The returned flag must agree with the data: true exactly when the expected items differ
        // from the starting ones.
        EXPECT_EQ(bar.moveEmoji(slide, c.emoji, c.direction), c.items != c.expected) << c.label;
        EXPECT_EQ(bar.slides()[3].items, c.expected) << c.label;
    }
}

TEST(EmojiBarEdits, RemoveTakesEveryCanonicallyEqualItemButNotTheHeartWithoutItsSelector)
{
    EmojiBar bar;
    const QUuid slide = bar.slides()[3].id;
    // One accented letter written two ways, as a single code point and as a letter plus combining
    // accent; the two are canonically equal.
    const QString precomposed = cps(U"\u00E9"), decomposed = cps(U"e\u0301");
    const QString heart = cps(U"\u2764\uFE0F"), bareHeart = cps(U"\u2764");
    for (const QString &item : {precomposed, heart, decomposed, bareHeart})
        bar.addEmoji(slide, item);

    // Takes the items at 0 and 2 in one call, although only the second is stored in the form that
    // was passed.
    EXPECT_TRUE(bar.removeEmoji(slide, decomposed));
    EXPECT_EQ(bar.slides()[3].items, (QStringList{heart, bareHeart}));
    // The variation selector is not removed by canonical equivalence, so the bare heart goes and
    // the full one stays.
    EXPECT_TRUE(bar.removeEmoji(slide, bareHeart));
    EXPECT_EQ(bar.slides()[3].items, QStringList{heart});
    EXPECT_FALSE(bar.removeEmoji(slide, bareHeart));
}

TEST(EmojiBarEdits, AddTrimsAndRefusesBlanksOnly)
{
    EmojiBar bar;
    const QUuid slide = bar.slides()[0].id;
    EXPECT_FALSE(bar.addEmoji(slide, QString::fromUtf8(" \n\t\u3000 ")));
    EXPECT_EQ(bar.slides()[0].items.size(), 8);

    // This emoji is already the slide's second item, so the add also shows that duplicates are
    // accepted; it is stored without the space and newline.
    EXPECT_TRUE(bar.addEmoji(slide, cps(U" \U0001F600\n")));
    EXPECT_TRUE(bar.addEmoji(slide, "not an emoji"));
    ASSERT_EQ(bar.slides()[0].items.size(), 10);
    EXPECT_EQ(bar.slides()[0].items[8], cps(U"\U0001F600"));
    EXPECT_EQ(bar.slides()[0].items[9], "not an emoji");
}

TEST(EmojiBarEdits, AnUnknownSlideChangesNothing)
{
    EmojiBar bar;
    const QUuid unknown = QUuid::createUuid();
    const QString first = bar.slides()[0].items[0];
    EXPECT_FALSE(bar.addEmoji(unknown, "x"));
    EXPECT_FALSE(bar.removeEmoji(unknown, first));
    EXPECT_FALSE(bar.moveEmoji(unknown, first, 1));
    // Goes through all four slides, so an edit that fell back to some other slide would be
    // noticed.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(bar.slides()[i].items, EmojiSlide::defaults()[i].items);
}

} // namespace
} // namespace quorvel::shell
