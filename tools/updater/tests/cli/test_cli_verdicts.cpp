// The command line tells a shared outcome by the window's verdict: same JSON name, and the
// exit status scripts already rely on.
#include "cli/verdicts.h"

#include <QTest>

// addColumn and QFETCH pass values through QVariant, which needs both enums declared as
// meta-types, outside any namespace and before their first use.
Q_DECLARE_METATYPE(Cli::Verdict)
Q_DECLARE_METATYPE(Control::Verdict)

class TestCliVerdicts : public QObject {
    Q_OBJECT

private slots:
    // The rows are written by hand, so a verdict added to both enums is covered only once it has a
    // row here. The statuses are plain numbers, so renumbering an exit status makes its row fail.
    void shared_verdicts_agree_with_the_window_data() {
        QTest::addColumn<Cli::Verdict>("cli");
        QTest::addColumn<Control::Verdict>("window");
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("status");
        using C = Cli::Verdict;
        using W = Control::Verdict;
        QTest::newRow("done") << C::done << W::done << "done" << 0;
        // For example, this row requires C::no_unit to map to W::no_unit and back, both names to
        // read "no_unit", and the exit status to be 3.
        QTest::newRow("no unit") << C::no_unit << W::no_unit << "no_unit" << 3;
        QTest::newRow("several units")
            << C::several_units << W::several_units << "several_units" << 4;
        QTest::newRow("no access") << C::no_access << W::no_access << "no_access" << 14;
        QTest::newRow("claimed") << C::claimed << W::claimed << "claimed" << 16;
        QTest::newRow("unit locked") << C::unit_locked << W::unit_locked << "unit_locked" << 19;
        QTest::newRow("unreadable") << C::unreadable << W::unreadable << "unreadable" << 7;
        QTest::newRow("read protected")
            << C::read_protected << W::read_protected << "read_protected" << 15;
        QTest::newRow("other product")
            << C::other_product << W::other_product << "other_product" << 5;
        QTest::newRow("blank otp") << C::blank_otp << W::blank_otp << "blank_otp" << 6;
        // A failed write and one cut short share status 8, so the status alone cannot tell them
        // apart; the JSON name can.
        QTest::newRow("write failed") << C::write_failed << W::write_failed << "write_failed" << 8;
        QTest::newRow("write cut short")
            << C::write_cut_short << W::write_cut_short << "write_cut_short" << 8;
        QTest::newRow("differs") << C::differs << W::differs << "differs" << 9;
        QTest::newRow("read-back cut short")
            << C::read_back_cut_short << W::read_back_cut_short << "read_back_cut_short" << 17;
    }
    // The mapping is checked in both directions, so a wrong partner on one side fails even when
    // the other side is right.
    void shared_verdicts_agree_with_the_window() {
        QFETCH(Cli::Verdict, cli);
        QFETCH(Control::Verdict, window);
        QFETCH(QString, json);
        QFETCH(int, status);
        // The expected value is wrapped in an optional, so a verdict without a counterpart fails
        // the comparison instead of being read as a value.
        QCOMPARE(Cli::shared_verdict(cli), std::optional<Control::Verdict>(window));
        QCOMPARE(Cli::cli_verdict(window), std::optional<Cli::Verdict>(cli));
        QCOMPARE(Control::name(window), json);
        QCOMPARE(Cli::verdict_name(cli), json);
        QCOMPARE(static_cast<int>(Cli::exit_status(cli)), status);
    }

    // Outcomes only the command line gives keep their own names and statuses.
    void own_verdicts_keep_their_names_data() {
        QTest::addColumn<Cli::Verdict>("cli");
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("status");
        using C = Cli::Verdict;
        // This row and the next share status 0 with "done" above, so the name is needed to tell
        // these outcomes apart.
        QTest::newRow("already current") << C::already_current << "already_current" << 0;
        QTest::newRow("would write") << C::would_write << "would_write" << 0;
        QTest::newRow("interrupted") << C::interrupted << "interrupted" << 10;
        QTest::newRow("not confirmed") << C::not_confirmed << "not_confirmed" << 11;
        QTest::newRow("unit changed") << C::unit_changed << "unit_changed" << 12;
        QTest::newRow("not back") << C::not_back << "not_back" << 13;
        QTest::newRow("start failed") << C::start_failed << "start_failed" << 1;
        QTest::newRow("usage") << C::usage << "usage" << 2;
        QTest::newRow("output failed") << C::output_failed << "output_failed" << 18;
    }
    void own_verdicts_keep_their_names() {
        QFETCH(Cli::Verdict, cli);
        QFETCH(QString, json);
        QFETCH(int, status);
        // Having no window counterpart is what puts a verdict in this table. Once one gains a
        // Control::Verdict, its row fails here and belongs in the shared table, with the window's
        // value added.
        QVERIFY(!Cli::shared_verdict(cli));
        QCOMPARE(Cli::verdict_name(cli), json);
        QCOMPARE(static_cast<int>(Cli::exit_status(cli)), status);
    }
};

// No application object is created: the tests compare plain values and need no event loop.
QTEST_APPLESS_MAIN(TestCliVerdicts)
#include "test_cli_verdicts.moc"
