/*
 * Exercises TIniAddressBook, which keeps contacts as name=address keys in an [AddressBook] section
 * of an INI file written with CRLF line ends. Each test gets a fresh temporary folder and a book
 * bound to the Settings.ini inside it. The tests check order on add, rename and remove, and
 * sharing the file with TIniAppSettingsProvider. They also check that every call reads the file
 * again, and that a failed write raises EInOutError.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "base/uExceptions.h"
#include "utils/uAddressBook.h"
#include "utils/uIniAppSettingsProvider.h"

using namespace brevant;
using brevant::test::ReadWholeFile;
using brevant::test::WriteWholeFile;

namespace {

class AddressBookTest : public ::testing::Test {
protected:
    // Members are built in the order declared, so dir must come before file and file before book;
    // reordering them would hand the book an unset path.
    brevant::test::TTempDir dir;
    std::string file = dir.File("Settings.ini");
    TIniAddressBook book{file};
};

using Names = std::vector<std::string>;

TEST_F(AddressBookTest, ContactsKeepInsertionOrderAndOverwriteInPlace) {
    EXPECT_TRUE(book.GetContacts().empty());
    book.AddContact("Zoe", "zoe@example.org");
    book.AddContact("Adam", "adam@example.org");
    // SetEmail on a new name adds it at the end just as AddContact does.
    book.SetEmail("Mia", "mia@example.org");
    // Same name again: the address changes, the position does not.
    book.AddContact("Zoe", "zoe@new.example.org");
    EXPECT_EQ(book.GetContacts(), (Names{"Zoe", "Adam", "Mia"}));
    EXPECT_EQ(book.GetEmail("Zoe"), "zoe@new.example.org");
    EXPECT_EQ(book.GetEmail("Nobody"), "");
    // The exact file content shows the key order on disk, the CRLF line ends and the one section.
    EXPECT_EQ(ReadWholeFile(file),
              "[AddressBook]\r\nZoe=zoe@new.example.org\r\nAdam=adam@example.org\r\nMia=mia@example.org\r\n");
}

TEST_F(AddressBookTest, RenameMovesTheContactToTheEnd) {
    struct Case {
        const char* what;
        std::string oldName, newName;
        Names order;
        std::string movedEmail;
    };
    const Case cases[] = {
        {"new name", "Ann", "Bob", {"Carl", "Dana", "Bob"}, "ann@example.org"},
        // Editing without a new name still rewrites the key last.
        {"same name", "Ann", "Ann", {"Carl", "Dana", "Ann"}, "ann@example.org"},
        {"missing contact", "Eve", "Bob", {"Ann", "Carl", "Dana", "Bob"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rewrites the file first, so every case starts from the same three contacts
        // whatever the one before it did.
        WriteWholeFile(file,
                       "[AddressBook]\r\nAnn=ann@example.org\r\nCarl=carl@example.org\r\nDana=dana@example.org\r\n");
        // A rename of a missing contact still appends the new name, with an empty address, as the
        // third case expects.
        book.RenameContact(c.oldName, c.newName);
        EXPECT_EQ(book.GetContacts(), c.order);
        EXPECT_EQ(book.GetEmail(c.newName), c.movedEmail);
        if (c.oldName != c.newName) {
            EXPECT_EQ(book.GetEmail(c.oldName), "");
        }
    }
}

TEST_F(AddressBookTest, RemoveDeletesOnlyThatContact) {
    book.AddContact("Ann", "ann@example.org");
    book.AddContact("Bob", "bob@example.org");
    // Removing a name that is not there is silently ignored.
    book.RemoveContact("Nobody");
    book.RemoveContact("Ann");
    EXPECT_EQ(book.GetContacts(), (Names{"Bob"}));
    book.RemoveContact("Bob");
    EXPECT_TRUE(book.GetContacts().empty());
}

TEST_F(AddressBookTest, SharesTheSettingsFileWithoutDisturbingIt) {
    // Both objects write the same file: the settings go to the [Brevant] section and the book to
    // [AddressBook], interleaved to show that neither rewrite loses the other's keys.
    TIniAppSettingsProvider settings(file, "Brevant");
    settings.SetValue("DownloadDir", "/home/u/Downloads");
    book.AddContact("Ann", "ann@example.org");
    settings.SetValue("ThreadsCount", "8");
    book.RenameContact("Ann", "Anna");
    EXPECT_EQ(settings.GetValue("DownloadDir", ""), "/home/u/Downloads");
    EXPECT_EQ(settings.GetValue("ThreadsCount", ""), "8");
    EXPECT_EQ(book.GetContacts(), (Names{"Anna"}));
    // Nothing is cached: an edit made elsewhere is seen by the next call.
    TIniAddressBook other(file);
    other.SetEmail("Anna", "anna@example.org");
    EXPECT_EQ(book.GetEmail("Anna"), "anna@example.org");
}

TEST_F(AddressBookTest, AWriteThatFailsRaisesAndChangesNothing) {
    // The parent folder does not exist, so the write cannot succeed.
    TIniAddressBook unwritable(dir.File("missing-folder/Settings.ini"));
    try {
        unwritable.AddContact("Ann", "ann@example.org");
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        // The message names the full path of the file that could not be written.
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + dir.File("missing-folder/Settings.ini"));
    }
    // After the failed write, reads find nothing, since no file was made.
    EXPECT_TRUE(unwritable.GetContacts().empty());
    EXPECT_EQ(unwritable.GetEmail("Ann"), "");
}

}  // namespace
