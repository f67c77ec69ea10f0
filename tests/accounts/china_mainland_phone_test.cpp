#include "accounts/china_mainland_phone.h"

#include <gtest/gtest.h>

namespace quorvel::accounts {
namespace {

TEST(ChinaMainlandPhone, Sanitizes)
{
    const std::vector<std::pair<QString, QString>> cases{
        {"+86 138-0013-8000", "13800138000"},
        {"8613800138000", "13800138000"},
        {"861380013800", "1380013800"},           // 12 characters: the prefix goes, 10 stay
        {"86138", "86138"},                       // shorter than 12: left alone
        {"138001380001234", "13800138000"},       // cut to 11
        {"(138) 0013 8000 转 12", "13800138000"},
        {"", ""},
        {"abc def", ""},
        // Full-width digits are numbers but never form the ASCII prefix.
        {QStringLiteral("８６１３８００１３８０００"), QStringLiteral("８６１３８００１３８０")},
        // Other numeric types: fractions, Roman numerals, Arabic-Indic digits.
        {QStringLiteral("½Ⅻ٣x"), QStringLiteral("½Ⅻ٣")},
        // A number outside the basic plane counts as one character.
        {QStringLiteral("1𝟘2"), QStringLiteral("1𝟘2")},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(ChinaMainlandPhone::sanitized(input), expected) << input.toStdString();
}

TEST(ChinaMainlandPhone, CountsUserPerceivedCharacters)
{
    // A keycap sequence is one character that begins with a digit: kept whole, counted once.
    const QString keycapOne = QStringLiteral("1\uFE0F\u20E3");
    const QString twelve = keycapOne + QStringLiteral("38001380001");
    EXPECT_EQ(ChinaMainlandPhone::sanitized(twelve), twelve.left(twelve.size() - 1));
    // A combining mark after a letter does not make it a number.
    EXPECT_EQ(ChinaMainlandPhone::sanitized(QStringLiteral("a\u0301 5")), "5");
}

} // namespace
} // namespace quorvel::accounts
