/*
 * Tests the INI file reader and writer, the settings provider built on it, and TAppSettings on top
 * of that, including a password kept encrypted under a key file. IniTest gives each test a
 * temporary folder and a TIniFile on Settings.ini inside it. AppSettingsTest adds a TAppSettings
 * whose provider reads the Brevant section of that same file, and its Store writes through the raw
 * TIniFile, so tests can plant values the settings layer never wrote. PasswordTest points
 * KeyFileVariable at a key path inside the folder. Several tests install a file logger to check
 * both what is logged and that secrets are not.
 */
#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "base/uExceptions.h"
#include "base/uFileLogger.h"
#include "platform/uProtectedData.h"
#include "utils/uAppSettings.h"
#include "utils/uIniAppSettingsProvider.h"
#include "utils/uIniFile.h"

using namespace brevant;
using brevant::test::ReadWholeFile;
using brevant::test::WriteWholeFile;

namespace {

// Sets an environment variable for a scope. On destruction it restores the former value, or
// removes the variable if it was unset. Nested objects are destroyed in reverse order, so each one
// puts back what it found.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : FName(name) {
        if (const char* old = std::getenv(name)) FOld = old;
        FHad = std::getenv(name) != nullptr;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (FHad)
            setenv(FName, FOld.c_str(), 1);
        else
            unsetenv(FName);
    }

private:
    // Only the pointer is kept, so the name passed in must outlive the object.
    const char* FName;
    std::string FOld;
    // Tells an unset variable apart from one set to an empty text, which FOld alone cannot do.
    bool FHad = false;
};

// Members are initialised in declaration order. dir must come first, because file names a path
// inside it and ini is built on file.
class IniTest : public brevant::test::ProcessTest {
protected:
    brevant::test::TTempDir dir;
    std::string file = dir.File("Settings.ini");
    TIniFile ini{file};
};

// The first read runs before the file exists at all.
TEST_F(IniTest, MissingFileOrSectionReadsTheDefault) {
    EXPECT_EQ(ini.ReadString("Brevant", "UserName", "none"), "none");
    WriteWholeFile(file, "[Other]\r\nUserName=x\r\n");
    EXPECT_EQ(ini.ReadString("Brevant", "UserName", "none"), "none");
    EXPECT_FALSE(ini.SectionExists("Brevant"));
}

TEST_F(IniTest, WritingLeavesOtherSectionsAndLinesAlone) {
    const std::string before =
        "; kept comment\r\n"
        "[AddressBook]\r\n"
        "Ann=ann@example.invalid\r\n"
        "\r\n"
        "[Brevant]\r\n"
        "UserName=old\r\n"
        "ThreadsCount=4\r\n"
        "\r\n"
        "[Tail]\r\n"
        "k=v\r\n";
    WriteWholeFile(file, before);
    ini.WriteString("Brevant", "UserName", "new");
    ini.WriteString("Brevant", "ChunkSize", "5242880");
    ini.WriteString("Brevant", "OnTop", "True");
    // The new keys go after the last key of their own section, before its blank line. Every other
    // line, comment and section keeps its place and its CR LF ending.
    EXPECT_EQ(ReadWholeFile(file),
              "; kept comment\r\n"
              "[AddressBook]\r\n"
              "Ann=ann@example.invalid\r\n"
              "\r\n"
              "[Brevant]\r\n"
              "UserName=new\r\n"
              "ThreadsCount=4\r\n"
              "ChunkSize=5242880\r\n"
              "OnTop=True\r\n"
              "\r\n"
              "[Tail]\r\n"
              "k=v\r\n");
    // ReadSection lists key names in the order they stand in the file.
    EXPECT_EQ(ini.ReadSection("Brevant"), (std::vector<std::string>{"UserName", "ThreadsCount", "ChunkSize", "OnTop"}));
}

TEST_F(IniTest, NewFileGetsSectionAndKeysInInsertionOrder) {
    ini.WriteString("Brevant", "B", "2");
    ini.WriteString("Brevant", "A", "1");
    ini.WriteString("AddressBook", "Ann", "a@b.c");
    // On a new file, sections appear in the order they are first written, with no blank line
    // between them.
    EXPECT_EQ(ReadWholeFile(file), "[Brevant]\r\nB=2\r\nA=1\r\n[AddressBook]\r\nAnn=a@b.c\r\n");
}

TEST_F(IniTest, SectionAndKeyNamesMatchWithoutRegardToCase) {
    WriteWholeFile(file, "[brevant]\r\nTHREADSCOUNT=7\r\n");
    EXPECT_EQ(ini.ReadString("Brevant", "ThreadsCount", ""), "7");
    ini.WriteString("BREVANT", "threadscount", "8");
    // Both the section and the key match without regard to case, and the write keeps the spelling
    // already in the file.
    EXPECT_EQ(ReadWholeFile(file), "[brevant]\r\nTHREADSCOUNT=8\r\n");
}

struct CookCase {
    std::string raw;
    std::string expected;
};

// Runs the same check once for each CookCase given to INSTANTIATE_TEST_SUITE_P below.
class IniValueTest : public IniTest, public ::testing::WithParamInterface<CookCase> {};

TEST_P(IniValueTest, BlanksAndOnePairOfQuotesAreDropped) {
    // The blanks around the key name must not stop it from matching "Key".
    WriteWholeFile(file, "[Brevant]\r\n  Key  =" + GetParam().raw + "\r\n");
    EXPECT_EQ(ini.ReadString("Brevant", "Key", "default"), GetParam().expected);
}

// The value loses its outer blanks, then one pair of matching quotes. So "\"\"twice\"\"" keeps its
// inner pair, while an unclosed or mismatched quote stays as written.
INSTANTIATE_TEST_SUITE_P(Cases, IniValueTest,
                         ::testing::Values(CookCase{"plain", "plain"}, CookCase{"  padded \t", "padded"},
                                           CookCase{"\"quoted\"", "quoted"}, CookCase{"'single'", "single"},
                                           CookCase{" \" inner blanks \" ", " inner blanks "},
                                           CookCase{"\"\"twice\"\"", "\"twice\""}, CookCase{"\"open", "\"open"},
                                           CookCase{"\"mixed'", "\"mixed'"}, CookCase{"a=b", "a=b"}, CookCase{"", ""},
                                           CookCase{"\"\"", ""}));

TEST_F(IniTest, ValuesAreCutAt2047Characters) {
    ini.WriteString("Brevant", "Long", std::string(3000, 'x'));
    // The 3000 characters written read back as 2047.
    EXPECT_EQ(ini.ReadString("Brevant", "Long", ""), std::string(2047, 'x'));
    // Counted in characters: a multi-byte character is never split.
    ini.WriteString("Brevant", "Wide", std::string(2046, 'x') + "\xC3\xA9\xC3\xA9");
    // 2046 ASCII characters plus two two-byte characters: the limit keeps one é whole, 2048 bytes
    // in all.
    EXPECT_EQ(ini.ReadString("Brevant", "Wide", ""), std::string(2046, 'x') + "\xC3\xA9");
}

TEST_F(IniTest, UnwritableFileRaisesUnableToWrite) {
    WriteWholeFile(dir.File("plain"), "x");
    // The path puts Settings.ini under a regular file, so it can never be created, and the write
    // throws with this exact message.
    std::string bad = dir.File("plain") + "/Settings.ini";
    TIniFile broken(bad);
    try {
        broken.WriteString("Brevant", "UserName", "x");
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + bad);
    }
    TIniAppSettingsProvider provider(bad, "Brevant");
    EXPECT_THROW(provider.SetValue("UserName", "x"), EInOutError);
    // The provider passes the write error on, while a read on the same path falls back to the
    // default.
    EXPECT_EQ(provider.GetValue("UserName", "d"), "d");
}

TEST_F(IniTest, ReadOnlyFileIsNotReplaced) {
    // Running as root ignores mode 0444, so the write would succeed and nothing would be tested.
    if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
    WriteWholeFile(file, "[Brevant]\r\nUserName=ann\r\n");
    chmod(file.c_str(), 0444);
    EXPECT_THROW(ini.WriteString("Brevant", "UserName", "bob"), EInOutError);
    // The old value is still there, so the refused write left the file as it was.
    EXPECT_EQ(ini.ReadString("Brevant", "UserName", ""), "ann");
}

TEST_F(IniTest, LineBreaksInAValueCannotAddKeys) {
    ini.WriteString("Brevant", "DownloadDir", "/tmp/x\r\nPassword=injected");
    // A value holding CR LF still gives one key: the text after the line break did not become a
    // key of its own.
    EXPECT_EQ(ini.ReadSection("Brevant"), std::vector<std::string>{"DownloadDir"});
    // A key name containing = and a section name containing ] are refused outright.
    EXPECT_THROW(ini.WriteString("Brevant", "a=b", "v"), EConvertError);
    EXPECT_THROW(ini.WriteString("Bre]vant", "a", "v"), EConvertError);
}

TEST_F(IniTest, ByteOrderMarksAreRead) {
    WriteWholeFile(file, "\xEF\xBB\xBF[Brevant]\r\nUserName=ann\r\n");
    // A UTF-8 byte order mark before the first section is skipped.
    EXPECT_EQ(ini.ReadString("Brevant", "UserName", ""), "ann");
    std::string utf16 = "\xFF\xFE";
    // "[Brevant]\r\nUserName=bé\r\n" in UTF-16LE.
    std::u16string text = u"[Brevant]\r\nUserName=b\u00E9\r\n";
    for (char16_t u : text) {
        // Each UTF-16 code unit is written low byte first, after the FF FE mark.
        utf16 += static_cast<char>(u & 0xFF);
        utf16 += static_cast<char>(u >> 8);
    }
    WriteWholeFile(file, utf16);
    // The UTF-16LE file is decoded, and the value comes back as UTF-8, with é as C3 A9.
    EXPECT_EQ(ini.ReadString("Brevant", "UserName", ""), "b\xC3\xA9");
}

TEST_F(IniTest, DeleteKeyAndEraseSection) {
    WriteWholeFile(file, "[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n");
    // Section "a" and key "X" match "A" and "x" without regard to case.
    ini.DeleteKey("a", "X");
    EXPECT_FALSE(ini.ValueExists("A", "x"));
    EXPECT_TRUE(ini.ValueExists("A", "y"));
    ini.EraseSection("A");
    // EraseSection removes the header together with all its keys.
    EXPECT_EQ(ReadWholeFile(file), "[B]\r\nz=3\r\n");
    EXPECT_EQ(ini.ReadSectionValues("B"), (std::vector<std::pair<std::string, std::string>>{{"z", "3"}}));
}

class AppSettingsTest : public IniTest {
protected:
    // settings and ini share the same file: settings reads through the provider, Store writes
    // around it.
    TAppSettings settings{std::make_shared<TIniAppSettingsProvider>(file, "Brevant")};
    void Store(const std::string& key, const std::string& value) { ini.WriteString("Brevant", key, value); }
};

TEST_F(AppSettingsTest, GetBoolTable) {
    // Only yes, true (in any case) and 1 are true. "on", "T", "2", an empty value and a missing
    // key are all false.
    const std::pair<const char*, bool> cases[] = {{"yes", true}, {"Yes", true}, {"TRUE", true},  {"true", true},
                                                  {"1", true},   {"2", false},  {"on", false},   {"T", false},
                                                  {"", false},   {"0", false},  {"False", false}};
    for (auto [value, expected] : cases) {
        Store("UseProxy", value);
        EXPECT_EQ(settings.GetBool("UseProxy"), expected) << value;
    }
    EXPECT_FALSE(settings.GetBool("Missing"));
}

TEST_F(AppSettingsTest, GetIntFallsBackToZero) {
    // A whole text of an optional sign and decimal digits within int64 is accepted. Trailing
    // letters, a double sign or INT64_MAX plus one give 0, not part of the number and not an
    // error.
    const std::pair<const char*, std::int64_t> cases[] = {{"42", 42},
                                                          {"-5", -5},
                                                          {"+7", 7},
                                                          {"abc", 0},
                                                          {"12abc", 0},
                                                          {"", 0},
                                                          {"+-1", 0},
                                                          {"9223372036854775807", INT64_MAX},
                                                          {"9223372036854775808", 0},
                                                          {"5000000000", 5000000000}};
    for (auto [value, expected] : cases) {
        Store("ProxyPort", value);
        EXPECT_EQ(settings.GetInt("ProxyPort"), expected) << value;
    }
    EXPECT_EQ(settings.GetInt("Missing"), 0);
}

TEST_F(AppSettingsTest, TransferRangesReplaceOutOfRangeByTheDefault) {
    // A value outside the bounds passed, one that does not parse, or an empty one gives the
    // default: 0, 300 and -3 threads give 4, while 1 and 256 stay.
    const std::pair<const char*, std::int64_t> threads[] = {{"0", 4}, {"300", 4}, {"abc", 4}, {"256", 256},
                                                            {"1", 1}, {"", 4},    {"-3", 4}};
    for (auto [value, expected] : threads) {
        Store(keys::ThreadsCount, value);
        EXPECT_EQ(settings.GetIntEx(keys::ThreadsCount, 1, MaxThreadsCount, DefaultThreadsCount), expected) << value;
    }
    // 52428801 lies above MaxChunkSize and falls back to 5242880, while 52428800 itself is kept.
    const std::pair<const char*, std::int64_t> chunks[] = {{"52428801", 5242880}, {"52428800", 52428800}, {"1", 1}};
    for (auto [value, expected] : chunks) {
        Store(keys::ChunkSize, value);
        EXPECT_EQ(settings.GetIntEx(keys::ChunkSize, 1, MaxChunkSize, DefaultChunkSize), expected) << value;
    }
}

TEST_F(AppSettingsTest, WritersUseTheirTextForms) {
    // Booleans are written as True and False, and integers as signed decimals, even values outside
    // int32.
    settings.SetBool(keys::OnTop, true);
    EXPECT_EQ(settings.GetString(keys::OnTop), "True");
    settings.SetBool(keys::OnTop, false);
    EXPECT_EQ(settings.GetString(keys::OnTop), "False");
    settings.SetInt(keys::ChunkSize, -9000000000LL);
    EXPECT_EQ(settings.GetString(keys::ChunkSize), "-9000000000");
    settings.SetString(keys::DownloadDir, "/home/ann/My Downloads");
    EXPECT_EQ(settings.GetString(keys::DownloadDir), "/home/ann/My Downloads");
    EXPECT_EQ(settings.GetString("Missing"), "");
}

class PasswordTest : public AppSettingsTest {
protected:
    // The key lives under the test folder, so each test starts without a key and never touches the
    // user's own key.
    ScopedEnv keyFile{KeyFileVariable, dir.File("keys/brevant/key")};
};

TEST_F(PasswordTest, StoredProtectedAndReadBackPlain) {
    settings.SetString(keys::Password, "s3cret pass");
    std::string stored = ini.ReadString("Brevant", "Password", "");
    // The stored text starts with ProtectedPrefix and holds no part of the password. Reading it
    // back decrypts it, and the key name "password" matches as well.
    EXPECT_EQ(stored.rfind(ProtectedPrefix, 0), 0u);
    EXPECT_EQ(ReadWholeFile(file).find("s3cret"), std::string::npos);
    EXPECT_EQ(settings.GetString(keys::Password), "s3cret pass");
    EXPECT_EQ(settings.GetString("password"), "s3cret pass");

    struct stat st {};
    ASSERT_EQ(stat(dir.File("keys/brevant/key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The key file holds 32 bytes, is private to its owner, and sits in a folder made 0700.
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(stat(dir.File("keys/brevant").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second write uses a fresh nonce, the same key.
    settings.SetString(keys::Password, "s3cret pass");
    // Storing the same password again gives different stored text, and both forms decrypt.
    EXPECT_NE(ini.ReadString("Brevant", "Password", ""), stored);
    EXPECT_EQ(settings.GetString(keys::Password), "s3cret pass");
}

TEST_F(PasswordTest, PlainValueOfAnEarlierVersionStillReads) {
    Store("Password", "legacy");
    // A value without the prefix is returned as it stands.
    EXPECT_EQ(settings.GetString(keys::Password), "legacy");
    settings.SetString(keys::Password, "");
    // Storing an empty password writes an empty value, not an encrypted one.
    EXPECT_EQ(ini.ReadString("Brevant", "Password", "x"), "");
}

TEST_F(PasswordTest, PlainValueIsStoredProtectedOnceRead) {
    auto logService = std::make_shared<TFileLoggerService>(dir.File("test.log"));
    SetLoggerService(logService);
    TAppSettings logged(std::make_shared<TIniAppSettingsProvider>(file, "Brevant"));
    const std::pair<const char*, const char*> cases[] = {
        {"legacy pw", "legacy pw"}, {"\"quoted pw\"", "quoted pw"},  // the reader drops one pair of quotes
    };
    // Reading a plain value rewrites it encrypted in the file and logs that, without the password,
    // and other keys are left alone. The quoted case shows that the text the reader returns is
    // what gets encrypted.
    for (auto [stored, plain] : cases) {
        SCOPED_TRACE(stored);
        Store("Password", stored);
        Store("UserName", "ann");
        EXPECT_EQ(logged.GetString(keys::Password), plain);
        EXPECT_EQ(ini.ReadString("Brevant", "Password", "").rfind(ProtectedPrefix, 0), 0u);
        EXPECT_EQ(ReadWholeFile(file).find(plain), std::string::npos);
        EXPECT_EQ(logged.GetString(keys::Password), plain);
        EXPECT_EQ(ini.ReadString("Brevant", "UserName", ""), "ann");
    }
    std::string log = logService->GetContent();
    EXPECT_NE(log.find("[TAppSettings]: The plain password in the settings is now stored protected"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("legacy"), std::string::npos) << log;
}

TEST_F(PasswordTest, APasswordChangedMeanwhileIsNotOverwritten) {
    TIniAppSettingsProvider provider(file, "Brevant");
    Store("Password", "changed");
    // ReplaceValue writes only when the current value equals the expected one. A password changed
    // meanwhile is kept, and a missing key is not created.
    EXPECT_FALSE(provider.ReplaceValue("Password", "old", "enc1:x"));
    EXPECT_EQ(ini.ReadString("Brevant", "Password", ""), "changed");
    EXPECT_FALSE(provider.ReplaceValue("Missing", "", "x"));
    EXPECT_FALSE(ini.ValueExists("Brevant", "Missing"));
    // The key name matches without regard to case here too.
    EXPECT_TRUE(provider.ReplaceValue("password", "changed", "enc1:x"));
    EXPECT_EQ(ini.ReadString("Brevant", "Password", ""), "enc1:x");
}

TEST_F(PasswordTest, APlainValueThatCannotBeProtectedStillReads) {
    // The key cannot be made: a file stands where its folder would be.
    WriteWholeFile(dir.File("blocked"), "x");
    ScopedEnv blockedKey{KeyFileVariable, dir.File("blocked/key")};
    auto logService = std::make_shared<TFileLoggerService>(dir.File("test.log"));
    SetLoggerService(logService);
    TAppSettings logged(std::make_shared<TIniAppSettingsProvider>(file, "Brevant"));
    Store("Password", "legacy");
    // The key cannot be made, so the plain value is still returned and stays in the file as it
    // was.
    EXPECT_EQ(logged.GetString(keys::Password), "legacy");
    EXPECT_EQ(logged.GetString(keys::Password), "legacy");
    EXPECT_EQ(ini.ReadString("Brevant", "Password", ""), "legacy");
    std::string log = logService->GetContent();
    const std::string line = "[TAppSettings]: The plain password in the settings cannot be stored protected";
    auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    // Across two reads the failure is logged only once, and never with the password.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged once: " << log;
    EXPECT_EQ(log.find("legacy"), std::string::npos) << log;
}

TEST_F(AppSettingsTest, SettingsFileIsReadableByItsOwnerOnly) {
    // A missing file gives 01000, which no value masked with 0777 can equal.
    auto mode = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 01000u;
    };
    struct TCase {
        const char* Name;
        mode_t Before;
        mode_t After;
    };
    const TCase cases[] = {
        {"readable to all", 0644, 0600},
        {"group writable", 0660, 0600},
        {"owner's only already", 0600, 0600},
        {"executable by all", 0755, 0700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(file);
        std::filesystem::remove(file + ".lock");
        WriteWholeFile(file, "[Brevant]\r\nUserName=ann\r\n");
        WriteWholeFile(file + ".lock", "");
        ASSERT_EQ(chmod(file.c_str(), c.Before), 0);
        ASSERT_EQ(chmod((file + ".lock").c_str(), c.Before), 0);
        // Made at start-up: the file is narrowed before anything is read or written.
        TAppSettings opened(std::make_shared<TIniAppSettingsProvider>(file, "Brevant"));
        EXPECT_EQ(mode(file), c.After);
        EXPECT_EQ(mode(file + ".lock"), c.After);
        // Widening the mode again after opening shows that the write below narrows it on its own.
        ASSERT_EQ(chmod(file.c_str(), c.Before), 0);
        // A write keeps it so, whoever narrowed it before.
        opened.SetString(keys::UserName, "bob");
        EXPECT_EQ(mode(file), c.After);
    }
    // A fresh file is the owner's from the start.
    std::filesystem::remove(file);
    settings.SetString(keys::UserName, "ann");
    EXPECT_EQ(mode(file), 0600u);
    // Another user's file is not touched.
    if (geteuid() == 0) {
        // Only root can give the file away. A provider opened on a file owned by another uid
        // leaves its 0644 mode alone.
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
        TIniAppSettingsProvider other(file, "Brevant");
        EXPECT_EQ(mode(file), 0644u);
    }
}

TEST_F(PasswordTest, ValueThatDoesNotDecryptReadsEmpty) {
    settings.SetString(keys::Password, "pw");
    std::string stored = ini.ReadString("Brevant", "Password", "");
    // Three broken values: the stored text with one character near its end changed, the prefix
    // followed by text that is not base64, and the prefix alone. Each one reads as empty instead
    // of throwing.
    const std::string broken[] = {
        stored.substr(0, stored.size() - 4) + (stored[stored.size() - 4] == 'A' ? "B" : "A") +
            stored.substr(stored.size() - 3),
        std::string(ProtectedPrefix) + "not base64!",
        std::string(ProtectedPrefix),
    };
    for (auto& value : broken) {
        Store("Password", value);
        EXPECT_EQ(settings.GetString(keys::Password), "") << value;
    }
    // The failure is logged, the stored value is not.
    auto logService = std::make_shared<TFileLoggerService>(dir.File("test.log"));
    SetLoggerService(logService);
    TAppSettings logged(std::make_shared<TIniAppSettingsProvider>(file, "Brevant"));
    Store("Password", broken[0]);
    EXPECT_EQ(logged.GetString(keys::Password), "");
    std::string log = logService->GetContent();
    EXPECT_NE(log.find("[TAppSettings]: The stored password cannot be read back"), std::string::npos) << log;
    // No piece of the broken value appears in the log.
    EXPECT_EQ(log.find(broken[0].substr(5, 10)), std::string::npos);

    // Another user's key (here: a new key) cannot read it either.
    Store("Password", stored);
    // Without the old key, the stored value no longer decrypts, so it reads as empty.
    std::filesystem::remove(dir.File("keys/brevant/key"));
    EXPECT_EQ(settings.GetString(keys::Password), "");
}

// The download folder of a fresh start is the user's download folder, made
// for the user alone; never the home folder itself.
TEST_F(AppSettingsTest, StartupDefaultsOnAFreshStart) {
    brevant::test::TTempDir home;
    ScopedEnv h("HOME", home.Path().string());
    ScopedEnv x("XDG_CONFIG_HOME", home.File(".config"));
    // HOME and XDG_CONFIG_HOME point at an empty temporary home, so the download folder becomes
    // Downloads under it, created with owner_all only. The defaults are written in the order
    // shown.
    WriteStartupDefaults(settings);
    std::string downloads = home.File("Downloads");
    EXPECT_EQ(ReadWholeFile(file), "[Brevant]\r\nDownloadDir=" + downloads +
                                       "\r\nSndStartup=success\r\nSndTransferStarted=camera_click\r\n"
                                       "SndTransferFinished=rollover\r\nChunkSize=5242880\r\nThreadsCount=4\r\n");
    EXPECT_TRUE(std::filesystem::is_directory(downloads));
    EXPECT_EQ(std::filesystem::status(downloads).permissions(), std::filesystem::perms::owner_all);

    // Values that are set stay; an empty one is filled.
    settings.SetInt(keys::ThreadsCount, 9);
    settings.SetString(keys::SndStartup, "");
    WriteStartupDefaults(settings);
    EXPECT_EQ(settings.GetInt(keys::ThreadsCount), 9);
    EXPECT_EQ(settings.GetString(keys::SndStartup), "success");
}

TEST_F(AppSettingsTest, TheDownloadFolderFollowsUserDirsButNeverNamesHome) {
    struct {
        const char* Name;
        const char* UserDirs;
        const char* Expected;  // under the home folder
    } cases[] = {
        {"xdg", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", "Téléchargements"},
        {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "Downloads"},
        {"none", "", "Downloads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets a fresh home, and the download folder is cleared first, so the defaults
        // choose it again.
        brevant::test::TTempDir home;
        std::filesystem::create_directories(home.Path() / ".config");
        // The XDG_DOWNLOAD_DIR line, with $HOME expanded, names the folder. A line naming the home
        // folder itself, or a missing file, falls back to Downloads.
        if (*c.UserDirs) WriteWholeFile(home.File(".config/user-dirs.dirs"), c.UserDirs);
        ScopedEnv h("HOME", home.Path().string());
        ScopedEnv x("XDG_CONFIG_HOME", home.File(".config"));
        settings.SetString(keys::DownloadDir, "");
        WriteStartupDefaults(settings);
        EXPECT_EQ(settings.GetString(keys::DownloadDir), home.File(c.Expected));
        EXPECT_TRUE(std::filesystem::is_directory(home.Path() / c.Expected));
    }
}

// Writers in several threads and processes at once: every key survives.
TEST_F(IniTest, ConcurrentWritersInThreadsAndProcessesLoseNothing) {
    WriteWholeFile(file, "[AddressBook]\r\nAnn=a@b.c\r\n");
    // Two forked children and the parent each run four threads, and each thread has its own
    // TIniFile and writes 25 keys. Every write must read back at once, and the AddressBook entry
    // must survive throughout.
    constexpr int Processes = 2;
    constexpr int Threads = 4;
    constexpr int Keys = 25;
    auto work = [&](const std::string& prefix) {
        std::vector<std::thread> threads;
        std::atomic<bool> bad{false};
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&, t] {
                TIniFile own(file);
                for (int k = 0; k < Keys; ++k) {
                    std::string key = prefix + "_" + std::to_string(t) + "_" + std::to_string(k);
                    own.WriteString("Brevant", key, "v" + std::to_string(k));
                    if (own.ReadString("Brevant", key, "") != "v" + std::to_string(k)) bad = true;
                    if (own.ReadString("AddressBook", "Ann", "") != "a@b.c") bad = true;
                }
            });
        }
        for (auto& th : threads) th.join();
        return !bad;
    };
    std::vector<pid_t> children;
    for (int p = 0; p < Processes; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit with its result, so it never returns into the copy of the
        // test framework it inherited.
        if (pid == 0) _exit(work("P" + std::to_string(p)) ? 0 : 1);
        children.push_back(pid);
    }
    EXPECT_TRUE(work("Main"));
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto keys = ini.ReadSectionValues("Brevant");
    // 3 writers × 4 threads × 25 keys = 300 keys.
    EXPECT_EQ(keys.size(), static_cast<std::size_t>((Processes + 1) * Threads * Keys));
    // The number after the last _ of each key must match its value, so no write landed under
    // another key.
    for (auto& [key, value] : keys) EXPECT_EQ(value, "v" + key.substr(key.rfind('_') + 1)) << key;
    EXPECT_EQ(ini.ReadString("AddressBook", "Ann", ""), "a@b.c");
}

}  // namespace
