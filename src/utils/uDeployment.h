#pragma once
// Values that belong to whoever runs the service, read from Deployment.ini
// (section [Deployment]): the data folder's file ($BREVANT_HOME, else the
// user's configuration folder) first, then /etc/brevant/, then the one beside
// the program (read only), then placeholders that cannot connect.

#include <string>
#include <vector>

namespace brevant {

struct TDeployment {
    std::string ServiceURL = "https://service.example.invalid";
    std::string UpdateURL = "https://update.example.invalid";
    std::string HelpdeskURL = "https://helpdesk.example.invalid";
    std::string HelpdeskUser;
    std::string HelpdeskPassword;  // never logged
    std::string SupportEmail = "support@example.invalid";
    std::string SupportEmail2 = "help@example.invalid";
    std::string SupportSite = "https://support.example.invalid";
    std::string CreditsSite = "https://credits.example.invalid";
    std::string WebSite = "https://www.example.invalid";
    std::string GpuInfoURL = "https://www.example.invalid/gpu/";  // about encryption on the graphics card
    std::string GpuDriverSite = "https://www.nvidia.com/Download/index.aspx";
    std::string SearchURL = "https://search.example.invalid/?q=";
    std::string CACertFile;
    std::string UpdatePublicKey;
};

// Reads one Deployment.ini; keys it lacks keep the values of `base`.
TDeployment LoadDeploymentFile(const std::string& path, const TDeployment& base = TDeployment());

// The system-wide file that a package or an administrator provides.
inline constexpr const char* SystemDeploymentFile = "/etc/brevant/Deployment.ini";

// The files LoadDeployment reads, the one that wins first; a file named twice
// (the program run from the data folder) is listed once.
std::vector<std::string> DeploymentFiles();

// The files in `paths`, each overriding key by key the ones after it, over
// the placeholders. Missing files are skipped.
TDeployment LoadDeploymentFiles(const std::vector<std::string>& paths);

// LoadDeploymentFiles(DeploymentFiles()).
TDeployment LoadDeployment();

// The process-wide values, loaded on first use; readable from any thread.
// The reference stays valid for the life of the process.
const TDeployment& Deployment();
// Replaces the process-wide values in place (start-up with an explicit file,
// tests). Only while no other thread reads them: a reader holding the
// reference would see the strings change under it.
void SetDeployment(const TDeployment& deployment);

}  // namespace brevant
