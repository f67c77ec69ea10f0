/*
 * Checks formattedPersonName() against a table of name parts and the text expected from them:
 * given name first with spaces for Latin script, family name first without a space for Chinese and
 * Japanese.
 */
#include "accounts/apple_authorization.h"

#include <gtest/gtest.h>

namespace quorvel::accounts {
namespace {

struct NameCase {
    PersonNameComponents name;
    const char *formatted;
};

TEST(FormattedPersonName, WritesThePartsInTheOrderOfTheirScript)
{
    // A given name of blanks counts as missing, and a nickname is not written.
    const std::vector<NameCase> cases = {
        {{}, ""},
        {{.givenName = "Ada", .familyName = "Lovelace"}, "Ada Lovelace"},
        {{.namePrefix = "Dr.", .givenName = "Grace", .middleName = "B.", .familyName = "Hopper", .nameSuffix = "PhD"},
         "Dr. Grace B. Hopper PhD"},
        {{.givenName = "小明", .familyName = "王"}, "王小明"},
        {{.givenName = "  ", .familyName = "Curie", .nickname = "Mimi"}, "Curie"},
        {{.givenName = "花子", .familyName = "山田"}, "山田花子"},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(formattedPersonName(c.name), QString::fromUtf8(c.formatted)) << c.formatted;
}

} // namespace
} // namespace quorvel::accounts
