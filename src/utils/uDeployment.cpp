#include "utils/uDeployment.h"

#include <mutex>
#include <optional>

#include "platform/uPlatform.h"
#include "utils/uApplication.h"
#include "utils/uIniFile.h"

namespace brevant {

namespace {

const char* Section = "Deployment";

std::mutex& DeploymentLock() {
    static std::mutex lock;
    return lock;
}

std::optional<TDeployment>& Current() {
    static std::optional<TDeployment> current;
    return current;
}

void ReadKey(const TIniFile& ini, const char* key, std::string& field) {
    if (ini.ValueExists(Section, key)) field = ini.ReadString(Section, key, field);
}

}  // namespace

TDeployment LoadDeploymentFile(const std::string& path, const TDeployment& base) {
    TDeployment d = base;
    TIniFile ini(path);
    ReadKey(ini, "ServiceURL", d.ServiceURL);
    ReadKey(ini, "UpdateURL", d.UpdateURL);
    ReadKey(ini, "HelpdeskURL", d.HelpdeskURL);
    ReadKey(ini, "HelpdeskUser", d.HelpdeskUser);
    ReadKey(ini, "HelpdeskPassword", d.HelpdeskPassword);
    ReadKey(ini, "SupportEmail", d.SupportEmail);
    ReadKey(ini, "SupportEmail2", d.SupportEmail2);
    ReadKey(ini, "SupportSite", d.SupportSite);
    ReadKey(ini, "CreditsSite", d.CreditsSite);
    ReadKey(ini, "WebSite", d.WebSite);
    ReadKey(ini, "GpuInfoURL", d.GpuInfoURL);
    ReadKey(ini, "GpuDriverSite", d.GpuDriverSite);
    ReadKey(ini, "SearchURL", d.SearchURL);
    ReadKey(ini, "CACertFile", d.CACertFile);
    ReadKey(ini, "UpdatePublicKey", d.UpdatePublicKey);
    // Base addresses are joined with paths that begin with "/".
    for (std::string* url : {&d.ServiceURL, &d.UpdateURL, &d.HelpdeskURL})
        while (!url->empty() && url->back() == '/') url->pop_back();
    return d;
}

TDeployment LoadDeployment() {
    // The data folder's file wins key by key over the program folder's.
    TDeployment d;
    std::string programFile = ProgramFolder() + "Deployment.ini";
    std::string dataFile = DataFolder() + "Deployment.ini";
    d = LoadDeploymentFile(programFile, d);
    if (dataFile != programFile) d = LoadDeploymentFile(dataFile, d);
    return d;
}

const TDeployment& Deployment() {
    std::lock_guard lock(DeploymentLock());
    if (!Current()) Current() = LoadDeployment();
    return *Current();
}

void SetDeployment(const TDeployment& deployment) {
    std::lock_guard lock(DeploymentLock());
    Current() = deployment;
}

}  // namespace brevant
