/*
 * Holds the table of products and converts between type bytes, codes and Type values by linear
 * search in it. The conversion functions reach the table through catalogue(), which builds it on
 * first use, so they also work during static initialisation. The products reference gives other
 * files the same table.
 */
#include "device/products.h"

#include <algorithm>

namespace Device {

namespace {

// Function-local so that lookups made during another file's static
// initialisation never see an unconstructed table.
const Products& catalogue() {
    static const Products rows{
        {Type::invalid, "invalid", "Invalid", "N/A", "N/A"},
        {Type::undefined, "undefined", "Undefined", "?", "?"},
        {Type::MERL, "MERL", "Merlowe", "Tarvo-7", "Tarvo-7 Linkbeam"},
        {Type::DORN, "DORN", "Dorna", "Tarvo-8", "Korvane Tarvo-8"},
        {Type::HASK, "HASK", "Haske", "K4", "K4 Linkbeam"},
        {Type::K4W, "K4W", "K4w", "K4 Workshop", "K4 Workshop"},
        {Type::NOLV, "NOLV", "Nolvi", "C5X", "Korvane C5 & C5X"},
        {Type::RUSK, "RUSK", "Rusk", "C50", "Korvane C50"},
        {Type::TWEL, "TWEL", "Twel", "C6", "Korvane C6"},
        {Type::WOLM, "WOLM", "Wolmira", "M3 or M3X", "Korvane M3X & M3 series"},
        {Type::unknown, "unknown", "Unknown", "unknown", "unknown"},
    };
    return rows;
}

} // namespace

const Products& products = catalogue();

Products::const_iterator Products::find(Type t) const {
    return std::find_if(begin(), end(), [t](const ProductEntry& e) { return e.type == t; });
}

Products::const_iterator Products::find(unsigned char id) const {
    // The enum has a fixed underlying type, so any byte can be cast, listed or not.
    return find(static_cast<Type>(id));
}

Products::const_iterator Products::find(const QString& text) const {
    // Compares with code alone, case included: "K4W" is found, "K4w" is not.
    return std::find_if(begin(), end(), [&text](const ProductEntry& e) { return e.code == text; });
}

Type to_Type(unsigned char id) {
    const auto& rows = catalogue();
    // Byte 43 gives HASK and 50 gives unknown; 0 and 255 have rows and keep their own values.
    return rows.find(id) != rows.end() ? static_cast<Type>(id) : Type::unknown;
}

Type to_Type(const QString& text) {
    // Separates a missing code from an unlisted one, which becomes unknown.
    if (text.isEmpty())
        return Type::invalid;
    const auto& rows = catalogue();
    const auto it = rows.find(text);
    return it != rows.end() ? it->type : Type::unknown;
}

QString to_QString(Type t) {
    const auto& rows = catalogue();
    const auto it = rows.find(t);
    // The fallback is reached by a Type cast directly from an unlisted byte.
    return it != rows.end() ? it->code : QStringLiteral("impossible type");
}

std::string to_string(Type t) {
    return to_QString(t).toStdString();
}

std::ostream& operator<<(std::ostream& os, Type t) {
    return os << to_string(t);
}

QDebug operator<<(QDebug dbg, Type t) {
    QDebugStateSaver saver(dbg);
    dbg.noquote() << to_QString(t);
    return dbg;
}

} // namespace Device
