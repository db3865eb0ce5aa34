#pragma once

#include <QByteArray>
#include <QMessageLogContext>

// Copies of the values of a QMessageLogContext, which itself cannot be copied; null names stay
// null.
class LogContextCopy {
public:
    explicit LogContextCopy(QMessageLogContext const& context);

    // Valid while this object lives.
    QMessageLogContext context() const;

private:
    static QByteArray copy_of(char const* text);
    static char const* pointer_to(QByteArray const& text);

    QByteArray file;
    QByteArray function;
    QByteArray category;
    int line;
};
