#pragma once
// The user's own contacts (name and e-mail address), kept in section
// "AddressBook" of the settings file: one key per contact, in insertion order.

#include <string>
#include <vector>

namespace brevant {

inline constexpr const char* AddressBookSection = "AddressBook";

class IAddressBook {
public:
    virtual ~IAddressBook() = default;
    // All contact names, in section order.
    virtual std::vector<std::string> GetContacts() = 0;
    virtual void AddContact(const std::string& Name, const std::string& Email) = 0;
    // Nothing happens when the contact does not exist.
    virtual void RemoveContact(const std::string& Name) = 0;
    // The contact moves to the end of the section, even under its old name.
    virtual void RenameContact(const std::string& OldName, const std::string& NewName) = 0;
    // Empty when the contact does not exist.
    virtual std::string GetEmail(const std::string& Name) = 0;
    // Creates or overwrites the contact.
    virtual void SetEmail(const std::string& Name, const std::string& Email) = 0;
};

// Every call opens the file, does its one read or write and closes it, so
// edits made elsewhere are seen at once. Writes raise EInOutError
// "Unable to write to <file>".
class TIniAddressBook : public IAddressBook {
public:
    explicit TIniAddressBook(std::string IniFileName);

    std::vector<std::string> GetContacts() override;
    void AddContact(const std::string& Name, const std::string& Email) override;
    void RemoveContact(const std::string& Name) override;
    void RenameContact(const std::string& OldName, const std::string& NewName) override;
    std::string GetEmail(const std::string& Name) override;
    void SetEmail(const std::string& Name, const std::string& Email) override;

    const std::string& IniFileName() const { return FIniFileName; }

private:
    std::string FIniFileName;
};

}  // namespace brevant
