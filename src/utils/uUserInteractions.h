#pragma once
// Questions a worker thread asks the user.

#include <string>

namespace brevant {

class IUserInteractions {
public:
    virtual ~IUserInteractions() = default;
    // Called from a worker thread; blocks until answered. True with the
    // password entered (possibly empty); false when the user declined.
    virtual bool AskForPassword(std::string& password) = 0;
    // Answers a request still waiting as declined (shutdown). Later requests
    // are asked as usual.
    virtual void CancelPending() {}
};

}  // namespace brevant
