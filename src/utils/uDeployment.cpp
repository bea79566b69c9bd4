/*
 * Builds the deployment values by layering Deployment.ini files over the built-in placeholders and
 * keeps one copy for the whole process. DeploymentFiles names the candidate files in priority
 * order, and LoadDeploymentFiles applies them from lowest to highest priority. Deployment caches
 * the result on its first call behind a mutex that SetDeployment also takes.
 */
#include "utils/uDeployment.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/uPlatform.h"
#include "utils/uApplication.h"
#include "utils/uIniFile.h"

namespace brevant {

namespace {

const char* Section = "Deployment";

// Function-local statics are built on first use, so they are ready whenever these are called.
std::mutex& DeploymentLock() {
    static std::mutex lock;
    return lock;
}

std::optional<TDeployment>& Current() {
    static std::optional<TDeployment> current;
    return current;
}

void ReadKey(const TIniFile& ini, const char* key, std::string& field) {
    // Only a key present in the file overrides; a key that is present but empty sets the field to
    // empty.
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

std::vector<std::string> DeploymentFiles() {
    std::vector<std::string> files;
    auto add = [&files](const std::string& folder, const std::string& path) {
        // An empty folder (no home, or no known program folder) adds nothing; duplicates are found
        // by comparing the exact path strings.
        if (folder.empty()) return;
        if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
    };
    const std::string dataFolder = DataFolder();
    add(dataFolder, dataFolder + "Deployment.ini");
    add(SystemDeploymentFile, SystemDeploymentFile);
    const std::string programFolder = ProgramFolder();
    add(programFolder, programFolder + "Deployment.ini");
    return files;
}

TDeployment LoadDeploymentFiles(const std::vector<std::string>& paths) {
    TDeployment d;
    // Walks from the last path to the first, so the first file is applied last and wins.
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) d = LoadDeploymentFile(*it, d);
    return d;
}

TDeployment LoadDeployment() { return LoadDeploymentFiles(DeploymentFiles()); }

const TDeployment& Deployment() {
    std::lock_guard lock(DeploymentLock());
    // The optional is filled once; later calls return the same object, which SetDeployment
    // overwrites in place.
    if (!Current()) Current() = LoadDeployment();
    return *Current();
}

void SetDeployment(const TDeployment& deployment) {
    std::lock_guard lock(DeploymentLock());
    Current() = deployment;
}

}  // namespace brevant
