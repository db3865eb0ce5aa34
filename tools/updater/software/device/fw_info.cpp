#include "device/fw_info.h"

#include "device/format_support.h"

namespace Device {

namespace {

constexpr int field_size = 32;
constexpr int header_size = 72; // marker, identity, name, revision
constexpr int pair_size = 2 * field_size;
constexpr int last_marker_offset = 1948;

const QByteArray& begin_marker() {
    static const QByteArray m = QByteArray::fromHex("12472301");
    return m;
}

const QByteArray& end_marker() {
    static const QByteArray m = QByteArray::fromHex("13472301");
    return m;
}

std::uint8_t byte_at(const QByteArray& data, int index) {
    return static_cast<std::uint8_t>(data.at(index));
}

} // namespace

int local_strlen(const char* s) {
    for (int i = 0; i < field_size; ++i) {
        if (s[i] == '\0')
            return i;
    }
    return -1;
}

QString get_string(const QByteArray& data, int index) {
    if (index < 0 || index >= data.size())
        return QString();
    const QByteArray field = data.mid(index, field_size);
    const int nul = static_cast<int>(field.indexOf('\0'));
    if (nul < 0) {
        // A full field without a NUL is malformed; a cut-off one ends with the data.
        return field.size() == field_size ? QString() : QString::fromUtf8(field);
    }
    return QString::fromUtf8(field.constData(), nul);
}

FW_Info make_FW_Info(const QByteArray& data) {
    FW_Info info;
    const qsizetype found_beg = data.indexOf(begin_marker());
    const qsizetype found_end = data.indexOf(end_marker());
    if (found_beg < 0 || found_end < 0) {
        qDebug() << "index_beg = " << found_beg << "index_end = " << found_end;
        return info;
    }
    if (found_beg > last_marker_offset || found_end > last_marker_offset)
        return info;
    // Both markers lie in the first 2 KiB from here on.
    const int index_beg = static_cast<int>(found_beg);
    const int index_end = static_cast<int>(found_end);

    const int nr_of_pair_bytes = index_end - index_beg - header_size;
    if (nr_of_pair_bytes < 0 || nr_of_pair_bytes % pair_size != 0) {
        qDebug() << "index_beg = " << index_beg << "index_end = " << index_end
                 << "nr_of_pair_bytes =" << nr_of_pair_bytes;
        return info;
    }

    // Everything read below lies before the end marker, hence inside the data.
    ProductInfoRaw raw;
    raw.type_id = byte_at(data, index_beg + 4);
    for (int i = 0; i < 3; ++i)
        raw.extra[i] = byte_at(data, index_beg + 5 + i);
    info.product_info = make_ProductInfo(raw);
    info.name = get_string(data, index_beg + 8);
    info.revision = get_string(data, index_beg + 40);

    const int nr_of_pairs = nr_of_pair_bytes / pair_size;
    for (int i = 0; i < nr_of_pairs; ++i) {
        const int key_index = index_beg + header_size + pair_size * i;
        const QString key = get_string(data, key_index);
        const QString value = get_string(data, key_index + field_size);
        if (key.isEmpty() || value.isEmpty())
            break;
        info.details.append({key, value});
    }
    info.valid = true;
    return info;
}

FW_Info make_FW_Info(const QString& path) {
    return parse_file(path, make_FW_Info);
}

FW_Info::operator QString() const {
    QString text = QStringLiteral("FW info:") + nl();
    if (!valid)
        return text + QStringLiteral("\tInvalid");
    text += QStringLiteral("  Type: %1\n").arg(QString(product_info));
    text += QStringLiteral("  Name: ") + name + nl();
    text += QStringLiteral("  Rev.: ") + revision + nl();
    text += QStringLiteral("  Details:");
    for (const auto& [key, value] : details) {
        text += nl() + QStringLiteral("    ") + key.leftJustified(31) + QStringLiteral(": ") +
                value.leftJustified(31);
    }
    return text;
}

QDebug operator<<(QDebug dbg, const FW_Info& info) {
    QDebugStateSaver saver(dbg);
    dbg.noquote() << QString(info);
    return dbg;
}

} // namespace Device
