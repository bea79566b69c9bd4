#pragma once
// The program's artwork store: PNG images by name, without regard to case.

#include <map>
#include <memory>
#include <string>

#include <QImage>
#include <QString>

#include "base/uExceptions.h"

namespace brevant {

class ILogger;

BREVANT_EXCEPTION(EResNotFound, Exception);

class IImageProvider {
public:
    virtual ~IImageProvider() = default;
    // The same image object for every caller for the life of the provider;
    // callers may draw and copy it but not change it. Raises when no image
    // of that name exists or it is not a valid PNG.
    virtual const QImage& GetImage(const std::string& Name) = 0;
};

class TResImageProvider : public IImageProvider {
public:
    // folder: where the PNG files live; the bundled artwork by default.
    explicit TResImageProvider(const QString& folder = QStringLiteral(":/images"));
    ~TResImageProvider() override;

    const QImage& GetImage(const std::string& Name) override;

private:
    QString FileFor(const QString& upperName, bool doubleSize) const;

    QString FFolder;
    std::map<std::string, QImage> FCache;  // upper-cased name -> image
    std::shared_ptr<ILogger> Log;
};

}  // namespace brevant
