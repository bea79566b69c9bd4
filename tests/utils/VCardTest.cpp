#include <gtest/gtest.h>

#include "TestSupport.h"
#include "base/uExceptions.h"
#include "utils/uVCard.h"

using namespace brevant;

namespace {

using Contacts = std::vector<std::pair<std::string, std::string>>;

// A small export as address book programs write it: versions 3 and 4, folded
// lines, groups, parameters, escapes, a card without a name and one without an address.
const char* const Fixture =
    "\xEF\xBB\xBF"
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "N:Lovelace;Ada;;;\r\n"
    "FN:Ada Lovelace\r\n"
    "EMAIL;TYPE=INTERNET;TYPE=WORK:ada@example.org\r\n"
    "EMAIL;TYPE=HOME:ada@home.example.org\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\r\n"
    "VERSION:4.0\r\n"
    "FN:Smith\\, John\r\n"
    "item1.EMAIL;PREF=1;TYPE=\"work,voice:x\":john.smith@exam\r\n"
    " ple.org\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\n"
    "VERSION:3.0\n"
    "N:Hopper;Grace;Brewster;;\n"
    "email:grace@example.org\n"
    "END:VCARD\n"
    "BEGIN:VCARD\r\n"
    "VERSION:4.0\r\n"
    "FN:No Address\r\n"
    "TEL:+1 555 0100\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\r\n"
    "VERSION:4.0\r\n"
    "EMAIL:mailto:anon@example.org\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "FN:Jürgen Müller\r\n"
    "EMAIL:jm@example.de\r\n"
    "END:VCARD\r\n";

TEST(VCardTest, ReadsNameAndFirstAddressOfEachCard) {
    EXPECT_EQ(ParseVCardContacts(Fixture), (Contacts{
                                               {"Ada Lovelace", "ada@example.org"},
                                               {"Smith, John", "john.smith@example.org"},
                                               {"Grace Brewster Hopper", "grace@example.org"},
                                               {"anon@example.org", "anon@example.org"},
                                               {"Jürgen Müller", "jm@example.de"},
                                           }));
}

TEST(VCardTest, EdgeCases) {
    struct Case {
        const char* what;
        std::string text;
        Contacts expected;
    };
    const Case cases[] = {
        {"empty text", "", {}},
        {"not a vCard", "hello\nworld:1\n", {}},
        {"property outside a card",
         "EMAIL:x@example.org\nBEGIN:VCARD\nFN:A\nEMAIL:a@example.org\nEND:VCARD\n",
         {{"A", "a@example.org"}}},
        {"card never closed", "BEGIN:VCARD\nFN:A\nEMAIL:a@example.org\n", {}},
        {"same name twice: the later address wins",
         "BEGIN:VCARD\nFN:A\nEMAIL:one@example.org\nEND:VCARD\nBEGIN:VCARD\nFN:B\nEMAIL:b@example.org\nEND:VCARD\n"
         "BEGIN:VCARD\nFN:A\nEMAIL:two@example.org\nEND:VCARD\n",
         {{"A", "two@example.org"}, {"B", "b@example.org"}}},
        {"same name later without address removes it",
         "BEGIN:VCARD\nFN:A\nEMAIL:one@example.org\nEND:VCARD\nBEGIN:VCARD\nFN:A\nEND:VCARD\n",
         {}},
        {"lower-case keywords and blanks",
         "begin:vcard\nfn: Ann \nemail: ann@example.org \nend:vcard\n",
         {{"Ann", "ann@example.org"}}},
        {"folded with a tab",
         "BEGIN:VCARD\nFN:Long\n\t Name\nEMAIL:l@example.org\nEND:VCARD\n",
         {{"Long Name", "l@example.org"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseVCardContacts(c.text), c.expected);
    }
}

TEST(VCardTest, FileThatCannotBeReadRaises) {
    brevant::test::TTempDir dir;
    EXPECT_THROW(ReadVCardFile(dir.File("missing.vcf")), EInOutError);
    EXPECT_THROW(ReadVCardFile(dir.Path().string()), EInOutError);
    brevant::test::WriteWholeFile(dir.File("one.vcf"), "BEGIN:VCARD\nFN:A\nEMAIL:a@example.org\nEND:VCARD\n");
    EXPECT_EQ(ReadVCardFile(dir.File("one.vcf")), (Contacts{{"A", "a@example.org"}}));
}

}  // namespace
