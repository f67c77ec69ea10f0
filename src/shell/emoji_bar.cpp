/*
 * Holds the slides of the emoji bar and edits them by slide id. Each edit looks up its slide
 * first, then changes that slide's items in place and reports whether it did. Moving and removing
 * match emoji by normalised text, so equivalent spellings of one character count as equal.
 */
#include "shell/emoji_bar.h"

#include <algorithm>

namespace quorvel::shell {
namespace {

QString fromCodePoints(std::initializer_list<char32_t> codePoints)
{
    // One item can take several code points, as 0x2764 with 0xFE0F does, hence a list and not a
    // single value.
    const std::u32string text(codePoints);
    return QString::fromUcs4(text.data(), qsizetype(text.size()));
}

// Emoji compare as text under canonical equivalence; a variation selector still counts.
bool sameText(const QString &a, const QString &b)
{
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

} // namespace

const std::vector<EmojiSlide> &EmojiSlide::defaults()
{
    // The ids are random and made on the first call. Keeping the list static gives each later
    // caller the same ids.
    static const std::vector<EmojiSlide> slides{
        {QUuid::createUuid(), QStringLiteral("Slide 1"),
         {fromCodePoints({0x1F602}), fromCodePoints({0x1F600}), fromCodePoints({0x1F923}),
          fromCodePoints({0x2764, 0xFE0F}), fromCodePoints({0x1F60A}), fromCodePoints({0x1F618}),
          fromCodePoints({0x1F60D}), fromCodePoints({0x1F970})}},
        {QUuid::createUuid(), QStringLiteral("Slide 2"),
         {fromCodePoints({0x1F62D}), fromCodePoints({0x1F972}), fromCodePoints({0x1F979}),
          fromCodePoints({0x1F631}), fromCodePoints({0x1F480}), fromCodePoints({0x1F92F}),
          fromCodePoints({0x1F914}), fromCodePoints({0x1F440})}},
        {QUuid::createUuid(), QStringLiteral("Slide 3"),
         {fromCodePoints({0x1F61C}), fromCodePoints({0x1F60E}), fromCodePoints({0x1F929}),
          fromCodePoints({0x1F975}), fromCodePoints({0x1F60F}), fromCodePoints({0x1F917}),
          fromCodePoints({0x1F608}), fromCodePoints({0x1F648})}},
        {QUuid::createUuid(), QStringLiteral("Slide 4"), {}},
    };
    return slides;
}

// The bar edits its own copy, so the defaults stay as built while the slide ids match.
EmojiBar::EmojiBar() : slides_(EmojiSlide::defaults()) {}

EmojiSlide *EmojiBar::slide(const QUuid &id)
{
    const auto found = std::find_if(slides_.begin(), slides_.end(), [&](const EmojiSlide &s) { return s.id == id; });
    // The pointer leads into slides_ and would dangle if that vector were resized; the edits
    // change only a slide's items.
    return found == slides_.end() ? nullptr : &*found;
}

bool EmojiBar::moveEmoji(const QUuid &slideID, const QString &emoji, int direction)
{
    EmojiSlide *target = slide(slideID);
    if (!target)
        return false;
    QStringList &items = target->items;
    const auto found = std::find_if(items.begin(), items.end(), [&](const QString &item) { return sameText(item, emoji); });
    if (found == items.end())
        return false;
    const qsizetype from = found - items.begin();
    const qint64 to = qint64(from) + direction;
    // With 8 items, index 7 and direction 1 give 8, which is refused; index 2 and direction 1 swap
    // items 2 and 3. Direction 0 counts as no change.
    if (to < 0 || to >= items.size() || to == from)
        return false;
    items.swapItemsAt(from, qsizetype(to));
    return true;
}

bool EmojiBar::removeEmoji(const QUuid &slideID, const QString &emoji)
{
    EmojiSlide *target = slide(slideID);
    if (!target)
        return false;
    return target->items.removeIf([&](const QString &item) { return sameText(item, emoji); }) > 0;
}

bool EmojiBar::addEmoji(const QUuid &slideID, const QString &emoji)
{
    EmojiSlide *target = slide(slideID);
    const QString trimmed = emoji.trimmed();
    if (!target || trimmed.isEmpty())
        return false;
    // Duplicates are accepted: a later move then acts on the first copy, and a removal takes them
    // all.
    target->items.append(trimmed);
    return true;
}

} // namespace quorvel::shell
