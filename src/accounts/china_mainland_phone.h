#pragma once

#include <QString>

namespace quorvel::accounts {

struct ChinaMainlandPhone {
    // Keeps the characters that are numbers in the Unicode sense (any numeric type, judged by
    // the first code point of each user-perceived character), drops a leading "86" country
    // code from 12 characters on, and keeps at most 11 characters.
    static QString sanitized(const QString &text);
};

} // namespace quorvel::accounts
