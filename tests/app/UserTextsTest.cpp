// The one table from an error to what a user reads, and which errors are
// faults of the program (the crash dialog's).

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/uUserTexts.h"
#include "base/uExceptions.h"
#include "base/uStreams.h"
#include "codecs/uAES256Encryptor.h"
#include "codecs/uLZipCompressor.h"
#include "net/uNetErrors.h"
#include "transfer/uTransferErrors.h"

namespace brevant {
namespace {

// Each case gives the kind ErrorKindOf must return and the text ErrorText must return;
// IsProgramFault must be true for the Fault kind and for no other.
TEST(ErrorTextTest, EachCauseKeepsItsMessageAndOnlyFaultsAreFaults) {
    // Network errors share one fixed lead text; a non-empty cause follows it after a newline, and
    // an empty cause gives the lead text alone.
    const std::string network = NetworkErrorText;
    // Raw cipher and decompression errors count as a damaged transfer and gain a "cannot be
    // decoded" prefix. A cancel and a null error both give kind None and an empty text. Faults
    // alone carry their class name in the text.
    const struct {
        const char* Name;
        std::exception_ptr Error;
        TErrorKind Kind;
        std::string Text;
    } cases[] = {
        {"user", std::make_exception_ptr(EUserError("Not enough credits")), TErrorKind::User, "Not enough credits"},
        {"wrong password", std::make_exception_ptr(EWrongPassword("The password is wrong")), TErrorKind::WrongPassword,
         "The password is wrong"},
        {"damaged", std::make_exception_ptr(EDamagedTransfer("Can't parse info file: qzo.info")),
         TErrorKind::DamagedTransfer, "Can't parse info file: qzo.info"},
        {"raw cipher failure", std::make_exception_ptr(ECipherException("Invalid file format")),
         TErrorKind::DamagedTransfer, "The transfer cannot be decoded: Invalid file format"},
        {"raw inflate failure", std::make_exception_ptr(EZDecompressionError("data error")),
         TErrorKind::DamagedTransfer, "The transfer cannot be decoded: data error"},
        {"refused connection",
         std::make_exception_ptr(ENetworkError("Failed to connect to 127.0.0.1 port 43999: Connection refused")),
         TErrorKind::Network, network + "\nFailed to connect to 127.0.0.1 port 43999: Connection refused"},
        {"ftp reply", std::make_exception_ptr(EFtpError("550 no", 550)), TErrorKind::Network, network + "\n550 no"},
        {"certificate", std::make_exception_ptr(ETLSError("SSL certificate problem: self-signed certificate")),
         TErrorKind::Network, network + "\nSSL certificate problem: self-signed certificate"},
        {"no cause", std::make_exception_ptr(ENetworkError("")), TErrorKind::Network, network},
        {"service refusal", std::make_exception_ptr(EServiceRefusal("You have run out of credits.", 9)),
         TErrorKind::ServiceRefusal, "You have run out of credits."},
        {"service protocol", std::make_exception_ptr(EWebServiceError("Error (99): odd")), TErrorKind::ServiceRefusal,
         "Error (99): odd"},
        {"local file", std::make_exception_ptr(EWriteError("Write error on \"x\": No space left on device")),
         TErrorKind::LocalFile, "Write error on \"x\": No space left on device"},
        {"cancelled", std::make_exception_ptr(EAbort("Operation aborted")), TErrorKind::None, ""},
        {"fault", std::make_exception_ptr(Exception("The transfer services are not set up")), TErrorKind::Fault,
         "Exception: The transfer services are not set up"},
        {"foreign fault", std::make_exception_ptr(std::runtime_error("odd")), TErrorKind::Fault, "std::exception: odd"},
        {"no error", nullptr, TErrorKind::None, ""},
    };
    for (const auto& c : cases) {
        // The trace names the failing case, since a single loop runs all of them.
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ErrorKindOf(c.Error), c.Kind);
        EXPECT_EQ(ErrorText(c.Error), c.Text);
        EXPECT_EQ(IsProgramFault(c.Error), c.Kind == TErrorKind::Fault);
    }
}

}  // namespace
}  // namespace brevant
