#pragma once
// Fills the service registry in its fixed order. The desktop program and the
// command-line client supply the entries that belong to their front end.

#include <functional>
#include <memory>
#include <string>

#include "app/uServiceRegistry.h"

namespace brevant {

struct TCompositionOptions {
    // The front end's own services; left empty, the entry stays empty.
    std::function<std::shared_ptr<IImageProvider>()> CreateImageProvider;
    std::function<std::shared_ptr<IUserInteractions>()> CreateUserInteractions;
};

// The objects that exist before the services: the empty codec registry, the
// GPU binding, which loads the GPU library now so that it picks its device at
// start, and the account information service.
void InitializeProcessObjects();

// The settings file: Settings.ini in the data folder.
std::string SettingsFilePath();

void ComposeServices(const TCompositionOptions& options);

}  // namespace brevant
