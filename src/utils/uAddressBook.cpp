/*
 * Keeps contacts as keys of one INI section, each name mapped to its e-mail address; AddContact is
 * only SetEmail under another name.
 */
#include "utils/uAddressBook.h"

#include "utils/uIniFile.h"

namespace brevant {

TIniAddressBook::TIniAddressBook(std::string IniFileName) : FIniFileName(std::move(IniFileName)) {}

std::vector<std::string> TIniAddressBook::GetContacts() {
    return TIniFile(FIniFileName).ReadSection(AddressBookSection);
}

void TIniAddressBook::AddContact(const std::string& Name, const std::string& Email) { SetEmail(Name, Email); }

void TIniAddressBook::RemoveContact(const std::string& Name) {
    TIniFile(FIniFileName).DeleteKey(AddressBookSection, Name);
}

// A missing old name reads as empty, so renaming it creates NewName with an empty address.
// Renaming onto an existing name overwrites that contact's address.
void TIniAddressBook::RenameContact(const std::string& OldName, const std::string& NewName) {
    TIniFile ini(FIniFileName);
    const std::string email = ini.ReadString(AddressBookSection, OldName, "");
    ini.DeleteKey(AddressBookSection, OldName);
    ini.WriteString(AddressBookSection, NewName, email);
}

std::string TIniAddressBook::GetEmail(const std::string& Name) {
    return TIniFile(FIniFileName).ReadString(AddressBookSection, Name, "");
}

void TIniAddressBook::SetEmail(const std::string& Name, const std::string& Email) {
    TIniFile(FIniFileName).WriteString(AddressBookSection, Name, Email);
}

}  // namespace brevant
