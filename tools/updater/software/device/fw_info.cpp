#include "device/fw_info.h"

#include "device/format_support.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace Device {

namespace {

constexpr int field_size = 32;
constexpr int header_size = 72; // marker, identity, name, revision
constexpr int pair_size = 2 * field_size;
constexpr int last_marker_offset = 1948;
// A block that is accepted lies inside the first 2048 bytes of an image.
constexpr qint64 info_area_size = 2048;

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

// First offset of marker in the file at or after from, read in chunks; -1 when absent.
qint64 find_in_file(QFile& file, const QByteArray& marker, qint64 from) {
    constexpr qint64 chunk_size = qint64(64) * 1024;
    if (!file.seek(from))
        return -1;
    QByteArray window;
    qint64 window_start = from;
    for (;;) {
        const QByteArray next = file.read(chunk_size);
        if (next.isEmpty())
            return -1;
        window += next;
        const qsizetype found = window.indexOf(marker);
        if (found >= 0)
            return window_start + found;
        // Keep what could be the start of a marker cut by the chunk's end.
        const qsizetype keep = std::min<qsizetype>(window.size(), marker.size() - 1);
        window_start += window.size() - keep;
        window = window.right(keep);
    }
}

int clamped_offset(qint64 offset) {
    return offset > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                    : static_cast<int>(offset);
}

FW_Info parse(const QByteArray& data, int index_beg, int index_end) {
    FW_Info info;
    if (index_beg < 0 || index_end < 0) {
        qDebug() << "index_beg = " << index_beg << "index_end = " << index_end;
        return info;
    }
    if (index_beg > last_marker_offset || index_end > last_marker_offset)
        return info;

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
    return parse(data, clamped_offset(data.indexOf(begin_marker())),
                 clamped_offset(data.indexOf(end_marker())));
}

FW_Info make_FW_Info(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FW_Info();
    // Only the start of an image is read; the rest is searched for the markers only when
    // they are not there, which gives the same verdict and log line as the whole file.
    const QByteArray head = file.read(info_area_size);
    qint64 index_beg = head.indexOf(begin_marker());
    qint64 index_end = head.indexOf(end_marker());
    if (!file.atEnd()) {
        const qint64 overlap = std::max<qint64>(0, head.size() - (begin_marker().size() - 1));
        if (index_beg < 0)
            index_beg = find_in_file(file, begin_marker(), overlap);
        if (index_end < 0)
            index_end = find_in_file(file, end_marker(), overlap);
    }
    return parse(head, clamped_offset(index_beg), clamped_offset(index_end));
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
