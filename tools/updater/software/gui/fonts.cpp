#include "gui/fonts.h"

#include "files/resident_pages.h"

#include <QApplication>
#include <QDebug>
#include <QFont>
#include <QFontDatabase>
#include <QResource>
#include <QStringList>

namespace support {

QString korvane_font_name;

namespace {

constexpr int default_point_size = 11;

const QString& regular_font_path() {
    static const QString path = QStringLiteral(":resources/KorvaneSans-Regular.otf");
    return path;
}

const QString& bold_font_path() {
    static const QString path = QStringLiteral(":resources/KorvaneSans-Bold.otf");
    return path;
}

} // namespace

namespace {

// A face stored uncompressed in the archive is registered from its bytes in place; the
// database otherwise keeps a copy of the whole file. Registration reads the whole face,
// drawing only the few tables and glyphs in use, so its pages are let go afterwards.
int add_font(const QString& path) {
    const QResource resource(path);
    if (resource.isValid() && resource.data() != nullptr &&
        resource.compressionAlgorithm() == QResource::NoCompression) {
        const int id = QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
            reinterpret_cast<const char*>(resource.data()), resource.size()));
        Files::release_embedded_pages(resource.data(), resource.size());
        return id;
    }
    return QFontDatabase::addApplicationFont(path);
}

} // namespace

QString load_font(const QString& path) {
    const int id = add_font(path);
    if (id < 0)
        qWarning() << "Unable to load font from " << path;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

QString load_korvane_fonts() {
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        korvane_font_name = load_font(regular_font_path());
        // Same family as the regular face.
        load_font(bold_font_path());
    }
    return korvane_font_name;
}

void set_default_font(const QString& family) {
    if (family.isEmpty())
        return;
    QApplication::setFont(QFont(family, default_point_size, -1, false));
}

void setup_fonts() {
    korvane_font_name = load_korvane_fonts();
    if (korvane_font_name.isEmpty()) {
        qWarning() << "Unable to load/set the Korvane font as default";
        return;
    }
    set_default_font(korvane_font_name);
    qInfo() << "Load/set default font:" << korvane_font_name;
}

} // namespace support
