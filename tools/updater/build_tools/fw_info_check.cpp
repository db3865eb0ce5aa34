// Build-time check of the firmware image to embed: it must carry a well-formed
// information block naming a product of the catalogue, or no upgrade could
// ever be offered. Prints what will be installed.
#include "device/fw_info.h"
#include "device/products.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fw_info_check IMAGE.bin\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    if (!QFileInfo(path).isFile()) {
        std::fprintf(stderr, "error: firmware image '%s' does not exist\n", argv[1]);
        return 1;
    }
    const Device::FW_Info info = Device::make_FW_Info(path);
    if (!info.valid) {
        std::fprintf(stderr,
                     "error: firmware image '%s' has no valid firmware-information block "
                     "within its first 1949 bytes\n",
                     argv[1]);
        return 1;
    }
    if (!Device::is_known(info.product_info.type)) {
        std::fprintf(stderr,
                     "error: firmware image '%s' names product type %d, which is not in the "
                     "product catalogue\n",
                     argv[1], info.product_info.raw_type);
        return 1;
    }
    std::printf("Embedded firmware %s: %s %s\n%s\n", argv[1],
                qPrintable(info.product_info.product_name_full()), qPrintable(info.revision),
                qPrintable(QString(info)));
    return 0;
}
