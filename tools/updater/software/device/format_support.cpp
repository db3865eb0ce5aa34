/*
 * Builds the shared line break once, at its first use.
 */
#include "device/format_support.h"

namespace Device {

const QString& nl() {
    static const QString s = QStringLiteral("\n");
    return s;
}

} // namespace Device
