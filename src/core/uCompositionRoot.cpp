#include "core/uCompositionRoot.h"

#include "core/uServiceRegistry.h"

namespace brevant {

void ComposeServices(const TCompositionOptions& options) {
    auto& r = Registry();
    MutedModules().Add("TResImageProvider");
    if (options.CreateImageProvider) r.ImageProvider = options.CreateImageProvider();
    if (options.CreateUserInteractions) r.UserInteractions = options.CreateUserInteractions();
}

}  // namespace brevant
