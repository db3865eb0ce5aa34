#pragma once

#include "device/products.h"

#include <QDebug>
#include <QString>

#include <array>
#include <cstdint>

namespace Device {

// The four identity bytes exactly as stored in a block.
struct ProductInfoRaw {
    std::uint8_t type_id = 0;
    std::array<std::uint8_t, 3> extra{0xFF, 0xFF, 0xFF};
};

struct ProductInfo {
    Type type = Type::invalid;
    std::array<std::uint8_t, 3> extra{0xFF, 0xFF, 0xFF};
    std::int32_t raw_type = 0;

    operator QString() const;
    QString product_name() const;
    QString product_name_full() const;
};

ProductInfo make_ProductInfo(ProductInfoRaw raw);

// Same product; the further bytes and the raw byte do not count.
bool operator==(const ProductInfo& a, const ProductInfo& b);
bool operator!=(const ProductInfo& a, const ProductInfo& b);

QDebug operator<<(QDebug dbg, const ProductInfo& info);

} // namespace Device
