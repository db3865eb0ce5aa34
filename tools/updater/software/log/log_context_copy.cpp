/*
 * Copies the strings of a message context and rebuilds a context that points into those copies.
 */
#include "log/log_context_copy.h"

LogContextCopy::LogContextCopy(QMessageLogContext const& context)
    : file(copy_of(context.file)), function(copy_of(context.function)),
      category(copy_of(context.category)), line(context.line) {}

QMessageLogContext LogContextCopy::context() const {
    return QMessageLogContext(pointer_to(file), line, pointer_to(function), pointer_to(category));
}

QByteArray LogContextCopy::copy_of(char const* text) {
    // A null array stands for a null name and differs from an empty one, so pointer_to() can give
    // back null.
    return text ? QByteArray(text) : QByteArray();
}

char const* LogContextCopy::pointer_to(QByteArray const& text) {
    return text.isNull() ? nullptr : text.constData();
}
