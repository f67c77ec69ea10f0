#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <vector>

namespace quorvel::shell {

// One page of the emoji bar.
struct EmojiSlide {
    QUuid id;
    QString title;
    QStringList items;

    // The four built-in slides, made once per run.
    static const std::vector<EmojiSlide> &defaults();
};

// The emoji bar's slides, kept in memory only: every launch starts from the defaults. The edits
// change only the items of one slide; an unknown slide or emoji, a move past either end and a
// blank addition leave everything as it is. Each returns whether the slides changed.
class EmojiBar {
public:
    EmojiBar();

    const std::vector<EmojiSlide> &slides() const { return slides_; }

    // Swaps the first item equal to `emoji` with the one `direction` places away.
    bool moveEmoji(const QUuid &slideID, const QString &emoji, int direction);
    // Removes every item equal to `emoji`.
    bool removeEmoji(const QUuid &slideID, const QString &emoji);
    // Appends `emoji` without its surrounding white space.
    bool addEmoji(const QUuid &slideID, const QString &emoji);

private:
    EmojiSlide *slide(const QUuid &id);

    std::vector<EmojiSlide> slides_;
};

} // namespace quorvel::shell
