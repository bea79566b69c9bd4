#pragma once
#include <string>

namespace brevant {

// Questions a worker thread asks the user; the front end answers them.
class IUserInteractions {
public:
    virtual ~IUserInteractions() = default;
    // True with the password entered; false when the user declined.
    virtual bool AskForPassword(std::string& password) = 0;
};

}  // namespace brevant
