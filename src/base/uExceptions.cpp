/*
 * Rethrows a stored exception_ptr to describe it as "ClassName: message" or to tell whether it is
 * the silent EAbort; a null pointer gives "Unknown error" and false.
 */
#include "base/uExceptions.h"

namespace brevant {

std::string DescribeError(const std::exception_ptr& Error) {
    if (!Error) return "Unknown error";
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        return ExceptionClassName(e) + ": " + e.what();
    } catch (...) {
        return "Unknown error";
    }
}

bool IsSilentAbort(const std::exception_ptr& Error) {
    if (!Error) return false;
    try {
        std::rethrow_exception(Error);
    } catch (const EAbort&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace brevant
