/*
 * Loads PNG artwork by case-insensitive name from a folder and keeps each decoded image in a map
 * for the provider's lifetime. std::map does not move its nodes, so the references it hands out
 * stay valid. On screens scaled above 1x it prefers the @2x file and marks it with a pixel ratio
 * of 2, which halves its logical size.
 */
#include "ui/uResImageProvider.h"

#include <QDir>
#include <QGuiApplication>
#include <QImageReader>

#include "base/uLogger.h"

namespace brevant {

TResImageProvider::TResImageProvider(const QString& folder) : FFolder(folder), Log(CreateLogger("TResImageProvider")) {}

TResImageProvider::~TResImageProvider() = default;

QString TResImageProvider::FileFor(const QString& upperName, bool doubleSize) const {
    const QString wanted = upperName + (doubleSize ? QStringLiteral("@2X.PNG") : QStringLiteral(".PNG"));
    // The folder is listed on every lookup, so any file case matches: "Border_Left.png" is found
    // for "border_left".
    const QStringList entries = QDir(FFolder).entryList(QDir::Files);
    for (const QString& entry : entries) {
        if (entry.toUpper() == wanted) return FFolder + QLatin1Char('/') + entry;
    }
    return {};
}

const QImage& TResImageProvider::GetImage(const std::string& Name) {
    const QString upper = QString::fromStdString(Name).toUpper();
    const std::string key = upper.toStdString();
    // Keyed by the upper-cased name, so a name in any case returns the same image.
    if (auto it = FCache.find(key); it != FCache.end()) return it->second;

    // The sharper rendering where the screen scales; the layout stays in 1x pixels.
    const bool scaled = qGuiApp && qGuiApp->devicePixelRatio() > 1.0;
    QString file = scaled ? FileFor(upper, true) : QString();
    const bool doubleSize = !file.isEmpty();
    // With no @2x file, or an unscaled screen, the 1x file is used.
    if (!doubleSize) file = FileFor(upper, false);
    // Failures are not cached, so the next call looks again.
    if (file.isEmpty()) throw EResNotFound("Image resource \"" + Name + "\" not found");

    QImageReader reader(file, "png");
    QImage image = reader.read();
    if (image.isNull())
        throw EResNotFound("Image resource \"" + Name +
                           "\" is not a valid PNG image: " + reader.errorString().toStdString());
    if (doubleSize) image.setDevicePixelRatio(2.0);

    auto [it, inserted] = FCache.emplace(key, std::move(image));
    Log->Print("Cached new PNG image \"%s\"", Name);
    return it->second;
}

}  // namespace brevant
