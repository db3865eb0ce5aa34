/*
 * Collects the facts about the running program and formats them as the head of a saved log. The
 * facts are read when of_this_program() is called; text() uses nothing but the fields.
 */
#include "log/log_header.h"

#include "dfu/dfu_util.h"
#include "log/program_info.h"

#include <QSysInfo>
#include <QtGlobal>

LogHeader LogHeader::of_this_program(const QString& firmware_product,
                                     const QString& firmware_revision) {
    LogHeader header;
    header.program_version = ::program_version();
    header.firmware_product = firmware_product;
    header.firmware_revision = firmware_revision;
    // Section 0 to 0 is the part before the first line feed. It comes from a stored text, so the
    // tool is not run here.
    header.tool_banner =
        DFU::dfu_util::expected_output_of_execution_test.section(QLatin1Char('\n'), 0, 0);
    header.qt_version = QString::fromLatin1(qVersion());
    header.operating_system = QSysInfo::prettyProductName();
    header.saved_at = QDateTime::currentDateTime();
    return header;
}

QString LogHeader::text() const {
    // One arg() call takes all seven values, so a "%1" inside a value is not replaced by a later
    // one.
    return QStringLiteral("Korvane Firmware Upgrade Tool %1\n"
                          "Firmware image: %2, revision %3\n"
                          "Bundled tool: %4\n"
                          "Qt: %5\n"
                          "Operating system: %6\n"
                          "Saved: %7\n"
                          "\n")
        .arg(program_version, firmware_product, firmware_revision, tool_banner, qt_version,
             operating_system, saved_at.toString(Qt::ISODate));
}
