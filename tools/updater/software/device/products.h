/*
 * Defines the product types, their catalogue and the conversions between them; to_Type maps its
 * input onto listed values, so its result has a catalogue row.
 */
#pragma once

#include <QDebug>
#include <QString>

#include <ostream>
#include <string>
#include <vector>

namespace Device {

// Product type byte of the information blocks. 0, 254 and 255 are not products.
enum class Type : unsigned char {
    invalid = 0,
    MERL = 3,
    DORN = 4,
    K4W = 11,
    RUSK = 30,
    TWEL = 36,
    HASK = 43,
    NOLV = 132,
    WOLM = 140,
    unknown = 254,
    undefined = 255,
};

struct ProductEntry {
    Type type;
    // The text that to_QString returns and to_Type looks up.
    QString code;
    QString codename;
    QString product_name;
    QString product_name_full;
};

class Products : public std::vector<ProductEntry> {
public:
    using std::vector<ProductEntry>::vector;

    // Each find returns end() when no row matches, so test the result before using it.
    const_iterator find(Type t) const;
    const_iterator find(unsigned char id) const;
    const_iterator find(const QString& text) const;
};

// The catalogue; complete before main() and never changed.
extern const Products& products;

Type to_Type(unsigned char id);
Type to_Type(const QString& text);

QString to_QString(Type t);
std::string to_string(Type t);

std::ostream& operator<<(std::ostream& os, Type t);
QDebug operator<<(QDebug dbg, Type t);

// Type::unknown passes here but fails is_known: a type byte was set, but it names no listed
// product.
inline bool is_valid(Type t) {
    return t != Type::invalid && t != Type::undefined;
}

inline bool is_known(Type t) {
    return is_valid(t) && t != Type::unknown;
}

} // namespace Device
