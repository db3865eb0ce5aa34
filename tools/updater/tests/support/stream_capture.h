#pragma once

#include <QByteArray>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

// Redirects one of the process's standard streams (stdout or stderr) into a file until take()
// is called or the capture goes.
class StreamCapture {
public:
    StreamCapture(std::FILE* stream, int fd) : stream(stream), fd(fd) {
        file.open();
        std::fflush(stream);
        saved = dup(fd);
        dup2(file.handle(), fd);
    }
    ~StreamCapture() { restore(); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // Puts the stream back and returns what was written to it meanwhile.
    QByteArray take() {
        restore();
        file.seek(0);
        return file.readAll();
    }

private:
    void restore() {
        if (saved < 0) {
            return;
        }
        std::fflush(stream);
        dup2(saved, fd);
        close(saved);
        saved = -1;
    }

    std::FILE* stream;
    int fd;
    QTemporaryFile file;
    int saved = -1;
};

class StdoutCapture : public StreamCapture {
public:
    StdoutCapture() : StreamCapture(stdout, STDOUT_FILENO) {}
};

class StderrCapture : public StreamCapture {
public:
    StderrCapture() : StreamCapture(stderr, STDERR_FILENO) {}
};
