#include "gui/fonts.h"

#include <QApplication>
#include <QDebug>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace support {

QString korvane_font_name;

namespace {

constexpr int default_point_size = 11;

QString const& regular_font_path() {
    static QString const path = QStringLiteral(":resources/KorvaneSans-Regular.otf");
    return path;
}

QString const& bold_font_path() {
    static QString const path = QStringLiteral(":resources/KorvaneSans-Bold.otf");
    return path;
}

} // namespace

QString load_font(QString const& path) {
    int const id = QFontDatabase::addApplicationFont(path);
    if (id < 0)
        qWarning() << "Unable to load font from " << path;
    QStringList const families = QFontDatabase::applicationFontFamilies(id);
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

void set_default_font(QString const& family) {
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
