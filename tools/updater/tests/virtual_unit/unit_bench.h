#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct ToolRun {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
    QByteArray all() const { return out + err; }
};

// A folder of virtual units, the helper that manages them and dfu-util runs against them.
class UnitBench {
public:
    UnitBench();

    bool ok() const { return tmp_.isValid(); }
    QString units_dir() const { return tmp_.path() + "/units"; }
    QString path(const QString& name) const { return tmp_.path() + "/" + name; }
    QString write_file(const QString& name, const QByteArray& content) const;
    static QByteArray read_file(const QString& path);

    ToolRun helper(const QStringList& args) const;
    // Runs dfu-util with the virtual libusb; extra_env holds VAR=value items.
    ToolRun dfu_util(const QString& program, const QStringList& args,
                     const QStringList& extra_env = {}) const;
    QProcessEnvironment tool_environment(const QStringList& extra_env = {}) const;

    QByteArray flash(const QString& serial, int size) const;
    QByteArray otp(const QString& serial) const;
    // The "Found DFU" lines of a listing.
    static QStringList found_lines(const QByteArray& listing);

    // The dfu-util builds to test, by label; a missing one makes its rows skip.
    static QList<QPair<QString, QString>> tools();
    static bool runnable(const QString& program);

    // Bytes that differ from erased flash and from each other for different seeds.
    static QByteArray pattern(int size, quint32 seed);

private:
    QTemporaryDir tmp_;
};
