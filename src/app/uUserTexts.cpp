#include "app/uUserTexts.h"

#include "base/uExceptions.h"

namespace brevant {

std::string ErrorText(const std::exception_ptr& error) {
    if (!error) return "";
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        return "";
    } catch (const EUserError& e) {
        return e.what();
    } catch (const ENetworkError&) {
        return NetworkErrorText;
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.what();
    } catch (const std::exception& e) {
        return ExceptionClassName(e) + ": " + e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace brevant
