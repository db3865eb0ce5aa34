/*
 * Converts raw identity bytes into a ProductInfo, compares two of them by type and renders them as
 * text, taking names from the product catalogue.
 */
#include "device/product_info.h"

#include <algorithm>

namespace Device {

namespace {

QString hex2(int value) {
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0'));
}

} // namespace

ProductInfo make_ProductInfo(ProductInfoRaw raw) {
    ProductInfo info;
    info.type = to_Type(raw.type_id);
    info.extra = raw.extra;
    // Kept because to_Type folds each byte missing from the catalogue into Type::unknown.
    info.raw_type = raw.type_id;
    return info;
}

ProductInfo::operator QString() const {
    QString text =
        QStringLiteral("ProductInfo: %1 (%2)").arg(to_QString(type)).arg(static_cast<int>(type));
    const bool extra_erased =
        std::all_of(extra.begin(), extra.end(), [](std::uint8_t b) { return b == 0xFF; });
    // Unknown types print their raw byte even when the extra bytes are erased: byte 50 gives
    // "ProductInfo: unknown (254) [32 ff ff ff]".
    if (type != Type::unknown && extra_erased)
        return text;
    text += QStringLiteral(" [%1 %2 %3 %4]")
                .arg(hex2(raw_type), hex2(extra[0]), hex2(extra[1]), hex2(extra[2]));
    return text;
}

// Type::unknown and Type::invalid have rows of their own, so they yield "unknown" and "N/A", not
// an empty string.
QString ProductInfo::product_name() const {
    const auto it = products.find(type);
    return it != products.end() ? it->product_name : QString();
}

QString ProductInfo::product_name_full() const {
    const auto it = products.find(type);
    return it != products.end() ? it->product_name_full : QString();
}

bool operator==(const ProductInfo& a, const ProductInfo& b) {
    return a.type == b.type;
}

bool operator!=(const ProductInfo& a, const ProductInfo& b) {
    return !(a == b);
}

QDebug operator<<(QDebug dbg, const ProductInfo& info) {
    QDebugStateSaver saver(dbg);
    dbg.noquote() << QString(info);
    return dbg;
}

} // namespace Device
