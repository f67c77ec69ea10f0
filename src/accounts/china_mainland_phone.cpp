/*
 * Reduces free text to the characters of a phone number. The text is split into grapheme clusters
 * with ICU, the numeric ones are kept, and sanitized then removes the country code and limits the
 * length. Kept characters are not converted, so digits of other scripts stay as typed.
 */
#include "accounts/china_mainland_phone.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace quorvel::accounts {
namespace {

constexpr qsizetype mainlandNumberLength = 11;

// The user-perceived characters (extended grapheme clusters) of `text`.
std::vector<icu::UnicodeString> characters(const QString &text)
{
    const icu::UnicodeString unicode(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::vector<icu::UnicodeString> result;
    if (U_FAILURE(status)) {
        // Without break data, fall back to code points: still never keeps a non-number.
        for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1))
            result.emplace_back(unicode.char32At(i));
        return result;
    }
    breaks->setText(unicode);
    for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks->next())
        result.emplace_back(unicode, start, end - start);
    return result;
}

bool isNumber(const icu::UnicodeString &character)
{
    // Numeric type covers more than 0 to 9: a character such as ½ passes too.
    return u_getIntPropertyValue(character.char32At(0), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

} // namespace

QString ChinaMainlandPhone::sanitized(const QString &text)
{
    std::vector<icu::UnicodeString> kept;
    for (auto &character : characters(text))
        if (isNumber(character))
            kept.push_back(std::move(character));

    std::size_t first = 0;
    // Only ASCII "86" matches. With 11 digits after it there are 13 characters, and the last 11
    // remain; an 11-character number that itself begins with 86 stays whole.
    if (kept.size() >= 12 && kept[0] == icu::UnicodeString(u"8") && kept[1] == icu::UnicodeString(u"6"))
        first = 2;

    QString result;
    for (std::size_t i = first; i < kept.size() && i < first + mainlandNumberLength; ++i)
        result.append(QString(reinterpret_cast<const QChar *>(kept[i].getBuffer()), kept[i].length()));
    return result;
}

} // namespace quorvel::accounts
