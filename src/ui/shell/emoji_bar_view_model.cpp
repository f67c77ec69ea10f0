/*
 * Feeds the emoji bar preview and its editor from the source's slides. Edits go straight to the
 * source by slide id, and the rows change only when emojiSlidesChanged comes back and
 * refreshSlides rebuilds them.
 */
#include "ui/shell/emoji_bar_view_model.h"

#include "ui/shell/main_window_source.h"

#include <QVariantMap>

namespace quorvel::ui {

EmojiBarViewModel::EmojiBarViewModel(MainWindowSource &source, QObject *parent) : QObject(parent), source_(source)
{
    connect(&source, &MainWindowSource::emojiSlidesChanged, this, &EmojiBarViewModel::slidesChanged);
    connect(&source, &MainWindowSource::emojiSlidesChanged, this, &EmojiBarViewModel::refreshSlides);
    // The signal reports only later changes, so the rows that exist at construction are loaded
    // here.
    refreshSlides();
}

void EmojiBarViewModel::refreshSlides()
{
    QVariantList rows;
    for (const auto &slide : source_.emojiSlides())
        rows.append(QVariantMap{{QStringLiteral("id"), slide.id.toString(QUuid::WithoutBraces)},
                                {QStringLiteral("title"), slide.title},
                                {QStringLiteral("items"), slide.items},
                                {QStringLiteral("placeholders"), placeholderCount(slide.items.size())}});
    slides_.setRows(rows);
}

QStringList EmojiBarViewModel::previewItems() const
{
    const auto slides = source_.emojiSlides();
    // front() on an empty list is undefined, so having no slides gives an empty preview.
    return slides.empty() ? QStringList{} : slides.front().items;
}

void EmojiBarViewModel::add(const QString &slideID, const QString &emoji) { source_.addEmoji(QUuid(slideID), emoji); }

void EmojiBarViewModel::move(const QString &slideID, const QString &emoji, int direction)
{
    source_.moveEmoji(QUuid(slideID), emoji, direction);
}

void EmojiBarViewModel::remove(const QString &slideID, const QString &emoji)
{
    source_.removeEmoji(QUuid(slideID), emoji);
}

int EmojiBarViewModel::placeholderCount(qsizetype items)
{
    // Three items leave 5 empty slots; eight or more leave 0, so the count never goes negative.
    return items < slotsPerSlide ? int(slotsPerSlide - items) : 0;
}

} // namespace quorvel::ui
