/*
 * Tests ParseVCardContacts, which turns vCard text into (name, address) pairs, and ReadVCardFile.
 * The name comes from FN, otherwise from N as given, additional and family names, otherwise from
 * the address itself. The address is the card's first EMAIL, with any "mailto:" removed. Cards
 * without an address are dropped, and a repeated name keeps its first place but takes the latest
 * address. The parser also handles folding, escapes, quoted-printable and charsets, and stops
 * early when a cancel flag is set.
 */
#include <atomic>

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
    // Ada's work address wins because it comes first; John's address is joined from a folded line
    // and his comma unescaped; Grace has only N; the nameless card is named by its address; the
    // card with only a phone number is absent.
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
    // Text outside BEGIN/END is ignored, a card never closed yields nothing, blanks around values
    // are trimmed, and a tab-indented line continues the one before it.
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
        // Labels each failure with its case description.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseVCardContacts(c.text), c.expected);
    }
}

// Version 2.1 as older address books export it: quoted-printable values with
// soft line breaks, and names in a charset of their own.
TEST(VCardTest, DecodesQuotedPrintableAndCharsets) {
    struct Case {
        const char* what;
        std::string text;
        Contacts expected;
    };
    // Wraps the given lines in a version 2.1 envelope.
    auto card = [](const std::string& lines) { return "BEGIN:VCARD\r\nVERSION:2.1\r\n" + lines + "END:VCARD\r\n"; };
    // A soft break "=" at the end of a line joins a byte sequence split across lines; a malformed
    // escape such as "=ZB" stays literal; an unknown or path-like charset keeps the bytes as they
    // are. In the last case "A" and 0x00 make one UTF-16LE unit and the lone "B" is half a unit,
    // so it is replaced.
    const Case cases[] = {
        {"UTF-8 in quoted-printable",
         card("FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=B6rg M=C3=BCller\r\nEMAIL;INTERNET:jm@x.de\r\n"),
         {{"Jörg Müller", "jm@x.de"}}},
        {"the bare parameter of version 2.1",
         card("FN;QUOTED-PRINTABLE:J=C3=B6rg\r\nEMAIL:j@x.de\r\n"),
         {{"Jörg", "j@x.de"}}},
        {"lower-case hex and parameter names",
         card("FN;encoding=quoted-printable;charset=utf-8:J=c3=b6rg\r\nEMAIL:j@x.de\r\n"),
         {{"Jörg", "j@x.de"}}},
        {"Latin-1",
         card("FN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Ren=E9 Bj=F6rk\r\nEMAIL:r@x.fr\r\n"),
         {{"René Björk", "r@x.fr"}}},
        {"Windows-1252 without quoted-printable",
         card("FN;CHARSET=windows-1252:Fran\xe7ois \x80\r\nEMAIL:f@x.fr\r\n"),
         {{"François €", "f@x.fr"}}},
        {"a soft line break",
         card("FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Anna-Lena Sch=C3=\r\n=B6nberg\r\nEMAIL:a@x.de\r\n"),
         {{"Anna-Lena Schönberg", "a@x.de"}}},
        {"a structured name",
         card("N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=B6rg;;;\r\nEMAIL:jm@x.de\r\n"),
         {{"Jörg Müller", "jm@x.de"}}},
        {"an encoded address", card("FN:A\r\nEMAIL;ENCODING=QUOTED-PRINTABLE:a=40x.de\r\n"), {{"A", "a@x.de"}}},
        {"a stray equals sign stays",
         card("FN;ENCODING=QUOTED-PRINTABLE:A=ZB\r\nEMAIL:a@x.de\r\n"),
         {{"A=ZB", "a@x.de"}}},
        {"an unknown charset keeps the bytes",
         card("FN;CHARSET=no-such-charset:Ann\r\nEMAIL:a@x.de\r\n"),
         {{"Ann", "a@x.de"}}},
        {"a charset name that is no name", card("FN;CHARSET=\"../../x\":Ann\r\nEMAIL:a@x.de\r\n"), {{"Ann", "a@x.de"}}},
        {"a byte the charset does not have",
         card("FN;CHARSET=ASCII;ENCODING=QUOTED-PRINTABLE:A=FFB\r\nEMAIL:a@x.de\r\n"),
         {{"A\xEF\xBF\xBD"
           "B",
           "a@x.de"}}},
        {"a sequence cut short",
         card("FN;CHARSET=UTF-16LE;ENCODING=QUOTED-PRINTABLE:A=00B\r\nEMAIL:a@x.de\r\n"),
         {{"A\xEF\xBF\xBD", "a@x.de"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseVCardContacts(c.text), c.expected);
    }
}

// Names that repeat across many cards keep their first place and take the
// last address; a removed one comes back at the end. (The speed of this is
// bench/vcard_bench's.)
TEST(VCardTest, ManyCardsWithRepeatedNames) {
    std::string text;
    // 20000 cards over 5000 names give each name four cards; the last card for Person k carries
    // p(15000 + k).
    for (int i = 0; i < 20000; ++i)
        text += "BEGIN:VCARD\nFN:Person " + std::to_string(i % 5000) + "\nEMAIL:p" + std::to_string(i) +
                "@x.test\nEND:VCARD\n";
    // Person 7 is first removed by a card without an address, then added again, so it moves from
    // its old slot to the end.
    text += "BEGIN:VCARD\nFN:Person 7\nEND:VCARD\nBEGIN:VCARD\nFN:Person 7\nEMAIL:again@x.test\nEND:VCARD\n";
    auto contacts = ParseVCardContacts(text);
    ASSERT_EQ(contacts.size(), 5000u);
    EXPECT_EQ(contacts.front(), (std::pair<std::string, std::string>{"Person 0", "p15000@x.test"}));
    // With Person 7 gone from its slot, index 7 now holds Person 8.
    EXPECT_EQ(contacts[7], (std::pair<std::string, std::string>{"Person 8", "p15008@x.test"}));
    EXPECT_EQ(contacts.back(), (std::pair<std::string, std::string>{"Person 7", "again@x.test"}));
}

TEST(VCardTest, ACancelledParseStopsEarly) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "BEGIN:VCARD\nFN:P" + std::to_string(i) + "\nEMAIL:p@x\nEND:VCARD\n";
    std::atomic<bool> cancel{true};
    // A flag set from the start must stop the parse before all cards are read; how far it gets is
    // not fixed.
    EXPECT_LT(ParseVCardContacts(text, &cancel).size(), 100000u);
    cancel = false;
    EXPECT_EQ(ParseVCardContacts(text, &cancel).size(), 100000u);
}

TEST(VCardTest, FileThatCannotBeReadRaises) {
    brevant::test::TTempDir dir;
    // A missing file and a folder both raise EInOutError instead of yielding an empty list.
    EXPECT_THROW(ReadVCardFile(dir.File("missing.vcf")), EInOutError);
    EXPECT_THROW(ReadVCardFile(dir.Path().string()), EInOutError);
    brevant::test::WriteWholeFile(dir.File("one.vcf"), "BEGIN:VCARD\nFN:A\nEMAIL:a@example.org\nEND:VCARD\n");
    EXPECT_EQ(ReadVCardFile(dir.File("one.vcf")), (Contacts{{"A", "a@example.org"}}));
}

}  // namespace
