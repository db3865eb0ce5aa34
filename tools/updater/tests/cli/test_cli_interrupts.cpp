#include "cli/interrupts.h"

#include <QElapsedTimer>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#endif

#ifdef Q_OS_WIN
static bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#endif

// What the console or the terminal sends arrives between steps, wakes a wait at once, and can
// be forgotten for a next command.
class TestCliInterrupts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
#ifdef Q_OS_WIN
        // Console events need a console; CTest gives the test pipes.
        DWORD mode = 0;
        if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
            FreeConsole();
            QVERIFY(AllocConsole());
        }
#endif
        Cli::block_interrupts();
    }

    void arrives_and_wakes_a_wait_data() {
        QTest::addColumn<int>("event");
#ifdef Q_OS_WIN
        QTest::newRow("Ctrl+C") << int(CTRL_C_EVENT);
        QTest::newRow("Ctrl+Break") << int(CTRL_BREAK_EVENT);
#else
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
#endif
    }
    void arrives_and_wakes_a_wait() {
        QFETCH(int, event);
        Cli::forget_interrupts();
        QVERIFY(!Cli::interrupted());
        QVERIFY(!Cli::sleep_unless_interrupted(10));
#ifdef Q_OS_WIN
        if (!GenerateConsoleCtrlEvent(DWORD(event), 0) && under_wine())
            QSKIP("Wine sends no such console event");
#else
        // To this thread: Qt Test's own threads do not block them.
        QCOMPARE(::pthread_kill(::pthread_self(), event), 0);
#endif
        QElapsedTimer waited;
        waited.start();
        QVERIFY(Cli::sleep_unless_interrupted(60000));
        QVERIFY(waited.elapsed() < 30000);
        QVERIFY(Cli::interrupted());
        // It stays until forgotten.
        QVERIFY(Cli::interrupted());
        Cli::forget_interrupts();
        QVERIFY(!Cli::interrupted());
    }
};

QTEST_GUILESS_MAIN(TestCliInterrupts)
#include "test_cli_interrupts.moc"
