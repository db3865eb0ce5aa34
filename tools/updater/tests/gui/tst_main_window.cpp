/*
 * Builds the main window from settings and checks its geometry, texts, stacking, keys and
 * background against expected values. Before each test function or data row, init() loads the
 * default settings afresh; two tests turn inline JSON into settings of their own instead.
 * MainWindow_factory then makes the window, and expected coordinates are plain numbers multiplied
 * by the window's scale. Log lines have to be announced with ignoreMessage before the call that
 * writes them, because Qt Test fails a test whose announced message never comes. The fatal case
 * runs in a second process of the same executable.
 */
#include "gui/circle.h"
#include "gui/install_button.h"
#include "gui/main_window.h"
#include "gui/progress_bar.h"
#include "gui/settings.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

struct Expected {
    QString id;
    QString text; // as shown, placeholders filled
    QPoint position;
};

// Rounds to the nearest integer, while a bare int() truncates. The tests keep the two apart on
// purpose: at scale 1.5 a width of 665 gives 997.5, which is 998 here but 997 with int().
int rounded(double v) {
    return int(std::round(v));
}

// Takes direct children only, in the order of children(), which is the order of creation as long
// as nothing is raised or lowered. The tests compare labels by index and rely on that.
QList<QLabel*> labels_of(QWidget* window) {
    QList<QLabel*> labels;
    for (QObject* child : window->children()) {
        if (auto* label = qobject_cast<QLabel*>(child))
            labels << label;
    }
    return labels;
}

// Call this before MainWindow_factory. One announcement covers one message, so version_labels must
// equal the number of labels whose width is overridden: "4" in the default settings, "4_hdr" in
// settings_variants.
void ignore_factory_messages(int version_labels) {
    for (int i = 0; i < version_labels; ++i)
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression("^Overriding width to  \\d+ for text: \""));
    QTest::ignoreMessage(QtInfoMsg, "MainWindow downloadMode: setEnabled false");
    QTest::ignoreMessage(QtInfoMsg, "Download  disabled");
}

// Gives the same device type and revision as init(), so that tests with inline JSON differ from
// the defaults in the GUI part alone.
Settings::Settings settings_from(QString const& text) {
    Settings::Settings settings;
    settings.gui = Settings::GUI(text);
    settings.desired_FW_type = Device::Type::TWEL;
    settings.desired_FW_revision = "1.2.3";
    return settings;
}

} // namespace

// Qt Test runs the private slots in declaration order, apart from init(), which runs before each
// test, and the _data slot, which supplies the rows for the slot it is named after.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void default_layout_data();
    void default_layout();
    void settings_variants();
    void keys_and_download_mode();
    void background_covers_the_window();
    void missing_status_text_is_fatal();

private:
    // Passed to the window by address. Being a member, it outlives the windows, which are local to
    // the test functions.
    Settings::Settings defaults;
};

void TestMainWindow::init() {
    // Starts from an empty object so that nothing an earlier test or row left behind can carry
    // over.
    defaults = Settings::Settings();
    defaults.gui = Settings::make_GUI(":resources/settings_GUI.json");
    defaults.desired_FW_type = Device::Type::TWEL;
    defaults.desired_FW_revision = "1.2.3";
}

void TestMainWindow::default_layout_data() {
    QTest::addColumn<bool>("simulator");
    QTest::newRow("device") << false;
    QTest::newRow("simulator") << true;
}

void TestMainWindow::default_layout() {
    QFETCH(bool, simulator);
    Settings::GUI const& gui = defaults.gui;

    ignore_factory_messages(1);
    std::unique_ptr<MainWindow> window(MainWindow_factory(&defaults, nullptr, simulator));
    double const scale = window->scale;
    bool ok = false;
    double const expected_scale = qEnvironmentVariable("EXPECTED_SCALE").toDouble(&ok);
    QVERIFY2(ok, "EXPECTED_SCALE not set");
    QCOMPARE(scale, expected_scale);
    QCOMPARE(scale, QGuiApplication::primaryScreen()->logicalDotsPerInchX() / 96.0);

    // Window: fixed size, centred on the screen, then moved down.
    QSize const size(int(665 * scale), int(517 * scale));
    QCOMPARE(window->minimumSize(), size);
    QCOMPARE(window->maximumSize(), size);
    QVERIFY(window->isVisible());
    QRect const screen = QGuiApplication::primaryScreen()->geometry();
    // Centring uses the rounded size although the window itself has the truncated one; at scale
    // 1.5 that is 998 x 776 against 997 x 775. Therefore only the top left corner is compared.
    QRect const centred =
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
                            QSize(rounded(665 * scale), rounded(517 * scale)), screen);
    QCOMPARE(window->geometry().topLeft(), centred.topLeft() + QPoint(0, rounded(50 * scale)));

    // Labels in file order, with the placeholders of "2" and "4" filled.
    QList<Expected> expected{
        {"2", gui.text("2").arg("Korvane C6"), {37, 32}},
        {"4", gui.text("4").arg("1.2.3"), {400, 32}},
        {"5", gui.text("5"), {37, 270}},
        {"7a", gui.text("7a"), {37, 320}},
        {"7b", gui.text("7b"), {37, 350}},
        {"9", gui.text("9"), {37, 428}},
        {"status_noDev", gui.text("status_noDev"), {37, 483}},
    };
    // The simulator's extra label comes after the ones from the settings, so the indexes of the
    // other labels stay the same in both rows.
    if (simulator)
        expected.append({"sim_mode", "Simulator mode", {480, 407}});

    QList<QLabel*> const labels = labels_of(window.get());
    // A failed QCOMPARE leaves the function, so from here on the indexes into both lists,
    // including labels[6] below, are within range.
    QCOMPARE(labels.size(), expected.size());
    for (int i = 0; i < labels.size(); ++i) {
        QLabel* label = labels[i];
        Expected const& e = expected[i];
        QCOMPARE(label->text(), e.text);
        QCOMPARE(label->pos(),
                 QPoint(rounded(e.position.x() * scale), rounded(e.position.y() * scale)));
        QFontMetrics const metrics(label->font());
        // Label "4" has a fixed width, which gives its right alignment room to work in; the others
        // are exactly as wide as their text. The height is one font height per line, so a text
        // with one line break is two heights tall.
        int const width = e.id == "4" ? int(228 * scale) : metrics.horizontalAdvance(e.text);
        QCOMPARE(label->size(), QSize(width, metrics.height() * (e.text.count('\n') + 1)));
        QVERIFY(label->isVisible());
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(175, 175, 175));
        QVERIFY(!label->autoFillBackground());
        // Labels other than "2" and "4" are compared with the alignment of a fresh QLabel, which
        // means that nobody has set one.
        Qt::Alignment const alignment = e.id == "2"   ? Qt::AlignLeft | Qt::AlignTop
                                        : e.id == "4" ? Qt::AlignRight | Qt::AlignTop
                                                      : QLabel().alignment();
        QCOMPARE(label->alignment(), alignment);
    }
    QCOMPARE(window->statusLabel, labels[6]);

    // Button and bar share one place; the bar is hidden, the button disabled.
    QRect const button(int(207 * scale), int(417 * scale), int(250 * scale), int(40 * scale));
    QVERIFY(window->installButton);
    QCOMPARE(window->installButton->text(), QString("4. Click here to start upgrade"));
    QCOMPARE(window->installButton->objectName(), QString("GUI_8"));
    QCOMPARE(window->installButton->geometry(), button);
    QVERIFY(!window->installButton->isEnabled());
    QVERIFY(window->progressBar);
    QCOMPARE(window->progressBar->geometry(), button);
    QVERIFY(window->progressBar->isHidden());
    QVERIFY(!window->downloadMode);

    // Stacking from bottom to top.
    QList<QWidget*> widgets;
    for (QObject* child : window->children()) {
        if (auto* w = qobject_cast<QWidget*>(child))
            widgets << w;
    }
    // Central widget, button, labels, bar and two rings: 12 widgets with seven labels, 13 with the
    // simulator's eighth. Siblings are painted in this order, so a later one covers an earlier
    // one.
    QCOMPARE(widgets.size(), 1 + 1 + labels.size() + 1 + 2);
    QCOMPARE(widgets[0], window->centralWidget());
    QCOMPARE(widgets[1], window->installButton);
    for (int i = 0; i < labels.size(); ++i)
        QCOMPARE(widgets[2 + i], labels[i]);
    QCOMPARE(widgets[2 + labels.size()], window->progressBar);

    // Rings, scaled: the widget is centred on the ring's centre.
    QList<QPair<QPoint, int>> const rings{{{490, 258}, 15}, {{424, 258}, 13}};
    for (int i = 0; i < rings.size(); ++i) {
        auto* circle = qobject_cast<Circle*>(widgets[3 + labels.size() + i]);
        QVERIFY(circle);
        QVERIFY(circle->isVisible());
        // The radius is truncated but the centre is rounded. At scale 1.5 the first ring has
        // radius 22 and centre (735, 387), so its widget starts at (713, 365) and is 44 pixels
        // wide and high. The pen is as wide as the radius.
        int const r = int(rings[i].second * scale);
        QPoint const c(rounded(rings[i].first.x() * scale), rounded(rings[i].first.y() * scale));
        QCOMPARE(circle->geometry(), QRect(c - QPoint(r, r), QSize(2 * r, 2 * r)));
        QCOMPARE(circle->data.pen_width, r);
        QCOMPARE(circle->data.color.rgba(), QColor(255, 64, 64, 0x60).rgba());
    }
}

void TestMainWindow::settings_variants() {
    // Ten entries yield eight labels: "create" set to false and an empty text each suppress one. A
    // repeated id is no obstacle, as both "dup" entries appear, and "%1" stays unfilled in
    // "4_hdr".
    Settings::Settings const settings = settings_from(
        R"({"labels":[
            {"id":"8b2","text":"caption as label","position":{"x":5,"y":6}},
            {"id":"status_noDev","create":false,"text":"no device"},
            {"id":"edge","text":"x only","position":{"x":10}},
            {"id":"zero","text":"y zero","position":{"x":10,"y":0}},
            {"id":"sized","text":"sized","size":20,"font":"Serif","white":false},
            {"id":"3","text":"three"},
            {"id":"4_hdr","text":"header %1"},
            {"id":"dup","text":"first"},
            {"id":"dup","text":"second"},
            {"id":"empty","text":""}
        ]})");

    ignore_factory_messages(1);
    std::unique_ptr<MainWindow> window(MainWindow_factory(&settings, nullptr, false));
    QList<QLabel*> const labels = labels_of(window.get());
    QStringList texts;
    for (QLabel* label : labels)
        texts << label->text();
    QCOMPARE(texts, (QStringList{"caption as label", "x only", "y zero", "sized", "three",
                                 "header %1", "first", "second"}));

    // The entry "8b2" became an ordinary label above and does not supply the button's caption,
    // which stays empty.
    QCOMPARE(window->installButton->text(), QString());
    QCOMPARE(window->statusLabel, nullptr);
    QCOMPARE(labels[0]->pos(), QPoint(rounded(5 * window->scale), rounded(6 * window->scale)));
    // A missing y and a y of zero have the same effect: the position is dropped as a whole, and
    // even the given x of 10 is not applied.
    QCOMPARE(labels[1]->pos(), QPoint(0, 0));
    QCOMPARE(labels[2]->pos(), QPoint(0, 0));

    QLabel* sized = labels[3];
    QCOMPARE(sized->font().family(), QString("Serif"));
    // Font sizes follow the physical resolution, not the window's scale, and are truncated: at 96
    // dots per inch, 20 * 96 / 110 = 17.45 gives 17 pixels.
    QCOMPARE(sized->font().pixelSize(),
             int(20 * QGuiApplication::primaryScreen()->physicalDotsPerInch() / 110.0));
    QCOMPARE(sized->height(), QFontMetrics(sized->font()).height());
    QCOMPARE(sized->palette().color(QPalette::WindowText), QColor(Qt::black));
    QVERIFY(!sized->autoFillBackground());

    // "3" is aligned like "2", and "4_hdr" gets both the alignment and the fixed width of "4".
    QCOMPARE(labels[4]->alignment(), Qt::AlignLeft | Qt::AlignTop);
    QCOMPARE(labels[5]->alignment(), Qt::AlignRight | Qt::AlignTop);
    QCOMPARE(labels[5]->width(), int(228 * window->scale));
}

void TestMainWindow::keys_and_download_mode() {
    ignore_factory_messages(1);
    std::unique_ptr<MainWindow> window(MainWindow_factory(&defaults, nullptr, false));
    // The spies start after the factory has finished, so whatever it emitted while switching
    // download mode off is not counted.
    QSignalSpy finished(window.get(), &MainWindow::finished);
    QSignalSpy changed(window.get(), &MainWindow::downloadModeChanged);

    // Each switch of the mode writes two messages, one from the window and one about the download,
    // and both need announcing before the key is sent.
    QTest::ignoreMessage(QtInfoMsg, "MainWindow downloadMode: setEnabled true");
    QTest::ignoreMessage(QtInfoMsg, "Download  enabled");
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ShiftModifier);
    QVERIFY(window->downloadMode);
    QVERIFY(window->installButton->isEnabled());

    QTest::ignoreMessage(QtInfoMsg, "MainWindow downloadMode: setEnabled false");
    QTest::ignoreMessage(QtInfoMsg, "Download  disabled");
    QTest::keyClick(window.get(), Qt::Key_A);
    QVERIFY(!window->downloadMode);
    QVERIFY(!window->installButton->isEnabled());
    QCOMPARE(changed.size(), 2);

    // Keys without a meaning must leave both counters alone. Q and Escape then emit finished once
    // each, and the first does not keep the second from working.
    QTest::keyClick(window.get(), Qt::Key_B);
    QTest::keyClick(window.get(), Qt::Key_Return);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(finished.size(), 0);
    QTest::keyClick(window.get(), Qt::Key_Q);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QCOMPARE(finished.size(), 2);
    QCOMPARE(changed.size(), 2);

    // Every call emits and logs, changed or not.
    for (int i = 0; i < 2; ++i) {
        QTest::ignoreMessage(QtInfoMsg, "MainWindow downloadMode: setEnabled true");
        QTest::ignoreMessage(QtInfoMsg, "Download  enabled");
        window->enableDownload();
    }
    QVERIFY(window->installButton->isEnabled());
    QTest::ignoreMessage(QtInfoMsg, "MainWindow downloadMode: setEnabled false");
    QTest::ignoreMessage(QtInfoMsg, "Download  disabled");
    // Toggling turns the mode off, and disableDownload() then finds it off already but still logs
    // and emits. With two signals from the keys, two from the loop and these two, the count
    // reaches 6.
    window->toggleDownload();
    QTest::ignoreMessage(QtInfoMsg, "MainWindow downloadMode: setEnabled false");
    QTest::ignoreMessage(QtInfoMsg, "Download  disabled");
    window->disableDownload();
    QVERIFY(!window->installButton->isEnabled());
    QCOMPARE(changed.size(), 6);

    // Without a button only the second message is written.
    MainWindow bare(&defaults);
    QTest::ignoreMessage(QtInfoMsg, "Download  enabled");
    bare.enableDownload();

    QTest::ignoreMessage(QtInfoMsg, "Install clicked");
    // click() does nothing on a disabled button, and the button was just disabled. Enabling it
    // directly leaves the download mode alone, so no further messages need announcing.
    window->installButton->setEnabled(true);
    window->installButton->click();
}

// The picture is stretched once to the window's size: its edges reach the window's edges.
void TestMainWindow::background_covers_the_window() {
    ignore_factory_messages(1);
    std::unique_ptr<MainWindow> window(MainWindow_factory(&defaults, nullptr, false));
    QImage const picture(":/resources/background.jpg");
    QVERIFY(!picture.isNull());
    QCOMPARE(window->central->geometry(), window->rect());

    QImage const shown = window->central->grab().toImage();
    // grab() renders in device pixels, so the window's size has to be multiplied by the pixel
    // ratio.
    QCOMPARE(shown.size(), window->size() * window->devicePixelRatioF());
    // Left of the labels and right of the device drawing: the gradient alone.
    for (double const y : {0.3, 0.7}) {
        // Rows are taken at the same fraction of each height, 0.3 of 517 being row 155, and
        // columns at the first and last pixel. A picture that was cropped, tiled or shifted would
        // show other colours there.
        int const sy = int(y * picture.height());
        for (auto const& [x, sx] :
             {std::pair{0, 0}, std::pair{shown.width() - 1, picture.width() - 1}}) {
            QColor const a = shown.pixelColor(x, int(y * shown.height()));
            QColor const b = picture.pixelColor(sx, sy);
            // Stretching interpolates between pixels, so each channel may differ by up to 4.
            QVERIFY2(
                std::abs(a.red() - b.red()) <= 4 && std::abs(a.green() - b.green()) <= 4 &&
                    std::abs(a.blue() - b.blue()) <= 4,
                qPrintable(QString("at %1, %2: %3 vs %4").arg(x).arg(y).arg(a.name(), b.name())));
        }
    }
}

void TestMainWindow::missing_status_text_is_fatal() {
    // The test starts itself again with this variable set, and that second process takes this
    // branch. If the factory returned instead of aborting, the child would end normally and the
    // parent's check for CrashExit would fail.
    if (qEnvironmentVariableIsSet("FATAL_CHILD")) {
        Settings::Settings const settings =
            settings_from(R"({"labels":[{"id":"status_noDev","text":""}]})");
        MainWindow_factory(&settings, nullptr, false);
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FATAL_CHILD", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels); // Qt Test logs the fatal message
    // Naming the function keeps the child from running the other tests.
    child.start(QCoreApplication::applicationFilePath(), {"missing_status_text_is_fatal"});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY(child.readAll().contains("No message with id 'status_noDev' found, aborting"));
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
