/*
 * Keeps a JSON-lines file of upload cancel notices that still have to reach the service. Add and
 * Remove take the lock file beside it, read every line through ReadNotices, edit the list in
 * memory, and write it back whole through WriteNotices. WriteNotices deletes the file once the
 * list is empty. Pending reads under the same lock but skips the lock when no file exists.
 * SendPending reads through Pending, sends the notices without holding the lock, and then drops
 * the delivered codes through Remove, which locks again.
 */
#include "transfer/uCancelNotices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/printf.h>
#include <nlohmann/json.hpp>

#include "base/uExceptions.h"
#include "base/uLogger.h"
#include "net/uWebService.h"
#include "utils/uPrivateFile.h"

namespace brevant {

namespace {

using json = nlohmann::json;

// Nothing larger is read: the file holds a few short lines.
constexpr std::size_t MaxFileSize = 1024 * 1024;
constexpr std::size_t MaxCodeLength = 128;
// Longer file names are cut to this many bytes rather than rejected.
constexpr std::size_t MaxNameLength = 1024;

// A pickup code as the service hands them out: printable, no blanks.
bool PlausibleCode(const std::string& code) {
    if (code.empty() || code.size() > MaxCodeLength) return false;
    // Only printable ASCII passes, whether char is signed or not. Signed bytes of 0x80 and above
    // are negative and fail the first test; unsigned ones fail the second.
    return std::all_of(code.begin(), code.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

std::vector<TPendingCancel> ReadNotices(const std::string& path) {
    std::vector<TPendingCancel> notices;
    for (const std::string& line : ReadPrivateLines(path, MaxFileSize)) {
        // Parsing without exceptions turns a malformed line into a discarded value, which is
        // skipped like any non-object.
        const json j = json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) continue;
        const auto code = j.find("code");
        // A line whose code fails the check that Add applies is dropped. Every notice read back
        // therefore carries a code Add would accept.
        if (code == j.end() || !code->is_string() || !PlausibleCode(code->get<std::string>())) continue;
        TPendingCancel notice;
        notice.PickupCode = code->get<std::string>();
        if (auto name = j.find("file"); name != j.end() && name->is_string())
            notice.FileName = name->get<std::string>().substr(0, MaxNameLength);
        if (auto since = j.find("since"); since != j.end() && since->is_string())
            notice.Since = ParseUtcTime(since->get<std::string>()).value_or(std::chrono::system_clock::time_point{});
        notices.push_back(std::move(notice));
    }
    return notices;
}

// A new file that takes the old one's place: a crash meanwhile leaves the old one whole.
void WriteNotices(const std::string& path, const std::vector<TPendingCancel>& notices) {
    if (notices.empty()) {
        // An empty list removes the file. ENOENT means it was already gone and is not an error.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            throw EInOutError("Cannot remove " + path + ": " + std::strerror(errno));
        return;
    }
    std::string content;
    for (const auto& n : notices) {
        json j;
        j["code"] = n.PickupCode;
        j["file"] = n.FileName;
        j["since"] = UtcTimeText(n.Since);
        // The replace handler puts U+FFFD where a name cut mid-character or otherwise invalid
        // UTF-8 would make dump throw.
        content += j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    }
    ReplacePrivateFile(path, content);
}

}  // namespace

TCancelNotices::TCancelNotices(std::string path) : FPath(std::move(path)) {}

std::string TCancelNotices::KeptText(const std::string& fileName) {
    return "The service could not be told that the upload of \"" + fileName +
           "\" was cancelled. Brevant keeps the notice and tells the service when it answers again; the credits "
           "of the upload come back then.";
}

std::string TCancelNotices::DeliveredText(const TPendingCancel& notice) {
    return "The service now knows that the upload of \"" + notice.FileName + "\" was cancelled; its credits come back.";
}

void TCancelNotices::Add(const TPendingCancel& notice) {
    if (!PlausibleCode(notice.PickupCode)) throw EInOutError("Not a pickup code: \"" + notice.PickupCode + "\"");
    TPrivateFileLock lock(FPath + ".lock");
    std::vector<TPendingCancel> notices = ReadNotices(FPath);
    for (const auto& n : notices)
        if (n.PickupCode == notice.PickupCode) return;
    notices.push_back(notice);
    if (notices.size() > MaxPending)
        notices.erase(notices.begin(), notices.end() - static_cast<std::ptrdiff_t>(MaxPending));
    WriteNotices(FPath, notices);
}

std::vector<TPendingCancel> TCancelNotices::Pending() const {
    // Nothing waits nearly always: no lock file is made for that.
    struct stat info {};
    // Only a missing file skips the lock. Any other lstat failure still goes on to read under the
    // lock.
    if (::lstat(FPath.c_str(), &info) != 0 && errno == ENOENT) return {};
    TPrivateFileLock lock(FPath + ".lock");
    return ReadNotices(FPath);
}

void TCancelNotices::Remove(const std::vector<std::string>& codes) {
    // With nothing to remove, no lock is taken and the file is not rewritten. A round that
    // delivered nothing costs no write.
    if (codes.empty()) return;
    TPrivateFileLock lock(FPath + ".lock");
    std::vector<TPendingCancel> notices = ReadNotices(FPath);
    std::erase_if(notices, [&](const TPendingCancel& n) {
        return std::find(codes.begin(), codes.end(), n.PickupCode) != codes.end();
    });
    WriteNotices(FPath, notices);
}

std::vector<TPendingCancel> TCancelNotices::SendPending(IWebService& service, ILogger* log) {
    // Sent outside the lock: the service may be slow, and a notice sent twice
    // (by the other front end meanwhile) cancels nothing more.
    std::vector<TPendingCancel> delivered;
    std::vector<std::string> codes;
    // Pending takes and releases the lock before any send begins.
    for (const auto& notice : Pending()) {
        try {
            service.NotifyUploadComplete(notice.PickupCode, true);
        } catch (const std::exception& e) {
            if (log)
                log->Print("The kept cancel notice of %s still cannot be sent: (%s) %s", notice.FileName,
                           ExceptionClassName(e), std::string(e.what()));
            // Stopping at the first failure keeps the oldest-first order. A later notice is never
            // delivered while an earlier one still waits.
            break;
        }
        if (log) log->Print("The kept cancel notice of %s was sent", notice.FileName);
        delivered.push_back(notice);
        codes.push_back(notice.PickupCode);
    }
    // Only the codes that were delivered are removed. A notice added by another front end
    // meanwhile survives, because the file is read again under the lock.
    Remove(codes);
    return delivered;
}

}  // namespace brevant
