/*
 * Prepares a feedback report and files it with the helpdesk on a background thread.
 * PrepareFeedbackReport first replaces the home folder, and the real folder it resolves to, with
 * "~". It then rewrites the report into the exact bytes that are shown and sent.
 * TFeedbackThread::Start hands an owned object to a detached thread whose Execute uploads the
 * report, posts the ticket with the upload token and reports the outcome in a message box. Any
 * std::exception on that path is logged and turned into a failure box that can open a mail to
 * support.
 */
#include "support/uFeedbackThread.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/uLogger.h"
#include "base/uStreams.h"
#include "platform/uPlatform.h"
#include "support/uHelpdeskClient.h"
#include "support/uPrivateFolder.h"
#include "utils/uDeployment.h"
#include "utils/uUtils.h"

namespace brevant {

namespace {

// Characters of a file or folder name: a match followed by one of them is
// another folder ("/home/ann" in "/home/anna").
bool ContinuesName(unsigned char c) {
    // Bytes from 0x80 up count as name characters, so a match followed by any non-ASCII UTF-8 byte
    // is never taken as the end of a folder name.
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
           c == '_' || c == '-' || c == '~' || c == '+' || c == '@';
}

// A dot that ends a sentence ends the name as well ("in /home/ann.").
bool ContinuesNameAt(const std::string& text, std::size_t i) {
    // The end of the text, or any other byte such as '/' or a blank, ends the name. So
    // "/home/ann/x" and "/home/ann x" both match "/home/ann".
    if (i >= text.size() || !ContinuesName(static_cast<unsigned char>(text[i]))) return false;
    if (text[i] != '.') return true;
    // A dot continues the name only when a name character follows it: ".profile" after the folder
    // keeps it, a final "." or ". " does not.
    return i + 1 < text.size() && ContinuesName(static_cast<unsigned char>(text[i + 1]));
}

// A single "/" is kept, so the result is never empty for a non-empty input.
std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string ReplaceFolder(const std::string& text, const std::string& folder) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    // Each search restarts at at + 1 rather than at end, so a rejected match cannot hide an
    // accepted one that starts inside it.
    for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at + 1)) {
        std::size_t end = at + folder.size();
        // With folder "/home/ann", the match in "/home/anna" is left alone because 'a' continues
        // the name.
        if (ContinuesNameAt(text, end)) continue;
        // This skips a match that starts inside text already replaced by '~', which could only
        // happen when the folder overlaps itself.
        if (at < from) continue;
        out.append(text, from, at - from);
        out += '~';
        from = end;
    }
    // This copies everything after the last replaced match, or the whole text when nothing
    // matched.
    out.append(text, from, std::string::npos);
    return out;
}

std::string HideHomeFolder(const std::string& text, const std::string& homeFolder) {
    std::string home = WithoutTrailingSlashes(homeFolder);
    // "/" or a relative value would turn every path into nonsense.
    if (home.size() < 2 || home[0] != '/') return text;
    std::string result = ReplaceFolder(text, home);
    std::error_code ec;
    std::string real = WithoutTrailingSlashes(std::filesystem::canonical(home, ec).string());
    // When home is a symlink, such as "/home/ann" resolving to "/data/ann", the resolved path is
    // replaced as well. A failed canonical() leaves only the first replacement in place.
    if (!ec && real.size() >= 2 && real != home) result = ReplaceFolder(result, real);
    return result;
}

// Code points that a text window hides, moves or turns into a line break.
bool IsShownOtherwise(std::uint32_t cp) {
    // These are the C0 and C1 control ranges. The callers keep tab and line breaks out of this
    // test before using it.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    if (cp == 0x061C || cp == 0x200E || cp == 0x200F || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return true;
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The length of the valid UTF-8 sequence at text[i] and its code point; 0
// for a byte that starts none (overlong forms, surrogates and values beyond
// U+10FFFF included).
std::size_t Utf8Sequence(const std::string& text, std::size_t i, std::uint32_t& cp) {
    // Bytes are read as unsigned so that the masks below see 0x80 to 0xFF rather than negative
    // values.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char first = byte(i);
    std::size_t length;
    std::uint32_t min;
    if (first < 0x80) {
        cp = first;
        return 1;
    } else if ((first & 0xE0) == 0xC0) {
        length = 2, min = 0x80, cp = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, min = 0x800, cp = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, cp = first & 0x07;
    } else {
        // A stray continuation byte (10xxxxxx) or a lead byte of 0xF8 or above starts no sequence.
        return 0;
    }
    // A sequence cut short by the end of the text is invalid, and each of its bytes is then shown
    // on its own.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // "é" as C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, which is at least 0x80, so the length is 2. The
    // overlong C0 80 gives 0, which is below 0x80, so it is rejected.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string PrepareFeedbackReport(const std::string& report, const std::string& homeFolder) {
    const std::string text = HideHomeFolder(report, homeFolder);
    std::string out;
    // A sixteenth extra is reserved for the "<0xNN>" and "<U+XXXX>" escapes and the added CR
    // bytes.
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        std::size_t length = Utf8Sequence(text, i, cp);
        if (length == 0) {
            // An invalid byte is escaped on its own, and decoding resumes at the next byte.
            out += fmt::format("<0x{:02X}>", static_cast<unsigned char>(text[i]));
            ++i;
        } else if (cp == '\r' || cp == '\n') {
            out += "\r\n";
            // A CR LF pair is consumed as one break, so it is not doubled. A lone CR or a lone LF
            // each becomes CR LF.
            i += (cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        } else if (cp != '\t' && IsShownOtherwise(cp)) {
            out += fmt::format("<U+{:04X}>", cp);
            i += length;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::string FeedbackFailureText(const std::string& className, const std::string& message,
                                const std::string& supportEmail) {
    return "Sorry, it seems like some error has occurred (" + className + ": " + message +
           "). Would you like to send an email to our support team " + supportEmail + ")?";
}

void TFeedbackThread::Start(std::unique_ptr<TFeedbackThread> thread) {
    // The lambda owns the object, so it lives exactly as long as the detached thread and is
    // destroyed when Execute returns. Start returns at once.
    std::thread([owned = std::move(thread)] { owned->Execute(); }).detach();
}

void TFeedbackThread::Execute() {
    try {
        std::string token;
        // Without a report nothing is uploaded, and the token stays empty. The ticket then carries
        // no uploads element.
        if (!Report.empty()) {
            TMemoryStream buffer;
            buffer.WriteBuffer(Report.data(), Report.size());
            UploadHelpdeskAttachment(token, FeedbackAttachmentName, buffer, Settings.get(), Deployment);
        }
        // The token from the upload becomes the ticket's Uploads, which links the attachment to
        // this ticket. That is why the upload has to run first.
        PostHelpdeskTicket(Subject, Description, FeedbackTags, TicketTypeID, PriorityID, token, Settings.get(),
                           Deployment);
        ShowMessageBox("Feedback was sent", "Thank you for your feedback!", mbOK | mbIconInformation);
    } catch (const std::exception& e) {
        CreateLogger("TFeedbackThread")->Print("%s: %s", ExceptionClassName(e), std::string(e.what()));
        std::string supportEmail = Deployment.SupportEmail;
        int answer =
            ShowMessageBox("Feedback was not sent", FeedbackFailureText(ExceptionClassName(e), e.what(), supportEmail),
                           mbYesNo | mbIconError);
        // Only a Yes answer opens a mail to the deployment's support address.
        if (answer == idYes) ShellOpen("mailto:" + supportEmail);
    }
}

}  // namespace brevant
