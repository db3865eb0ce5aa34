/*
 * Tests the main window as MainWindow_factory builds it from settings: sizes, positions and
 * stacking of its widgets, keyboard and mouse input, the download mode, status texts and the
 * placement on a screen. Most tests register the factory's log messages, build a window of their
 * own and read its children, whose order is also the stacking order. The expected pixels exist for
 * two scales, and the run states through EXPECTED_SCALE which one it has. The placement test needs
 * no window, as main_window_placement works on plain rectangles.
 */
#include "files/support_misc.h"
#include "gui/circle.h"
#include "gui/install_button.h"
#include "gui/main_window.h"
#include "gui/outcome_text.h"
#include "gui/progress_bar.h"
#include "gui/settings.h"
#include "gui/status_text.h"
#include "gui/window_placement.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTextDocumentFragment>

#include <cmath>
#include <memory>

namespace {

// The text is complete, so the same string serves to compare the label and to compute its size
// from the font.
struct Expected {
    QString id;
    QString text; // as shown, placeholders filled
};

// The default window in screen pixels, at 96 (scale 1) and 144 (scale 1.5) logical dots per
// inch.
struct Layout {
    QSize fixed;         // the fixed size
    // Can differ from the fixed size by a pixel, because the two are brought to whole pixels in
    // different ways; see layout_144dpi.
    QSize centred;       // the size centred on the screen before the move down
    int drop;            // the move down
    QRect button;        // install button and progress bar
    QList<QPoint> label; // label positions in file order, then "Simulator mode"
    int version_width;   // label "4"
    QList<QRect> rings;  // ring widgets; the pen is as wide as the radius
};

const Layout layout_96dpi{
    {665, 517},
    {665, 517},
    50,
    {207, 417, 250, 40},
    {{37, 32}, {400, 32}, {37, 270}, {37, 320}, {37, 350}, {37, 428}, {37, 483}, {480, 407}},
    228,
    {{475, 243, 30, 30}, {411, 245, 26, 26}}};

const Layout layout_144dpi{
    {997, 775},
    {998, 776},
    75,
    {310, 625, 375, 60},
    {{56, 48}, {600, 48}, {56, 405}, {56, 480}, {56, 525}, {56, 642}, {56, 725}, {720, 611}},
    342,
    {{713, 365, 44, 44}, {617, 368, 38, 38}}};

// Halves go away from zero, as for the label positions: 7.5 becomes 8.
int rounded(double v) {
    return int(std::round(v));
}

QList<QLabel*> labels_of(QWidget* window) {
    QList<QLabel*> labels;
    // Looks at direct children only and keeps their order, which the tests rely on when they
    // address labels by index.
    for (QObject* child : window->children()) {
        if (auto* label = qobject_cast<QLabel*>(child))
            labels << label;
    }
    return labels;
}

// Each registered message must really arrive or the test fails, so version_labels has to be the
// exact number of labels whose width the factory overrides: those with id "4" or "4_hdr" in these
// settings. Call it before the factory.
void ignore_factory_messages(int version_labels) {
    for (int i = 0; i < version_labels; ++i)
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression("^Overriding width to  \\d+ for text: \""));
    QTest::ignoreMessage(QtInfoMsg, "MainWindow downloadMode: setEnabled false");
    QTest::ignoreMessage(QtInfoMsg, "Download  disabled");
}

Settings::Settings settings_from(const QString& text) {
    Settings::Settings settings;
    settings.gui = Settings::GUI(text);
    // The device type and revision fill the placeholders of labels "2" and "4"; this type is shown
    // as "Korvane C6".
    settings.desired_FW_type = Device::Type::TWEL;
    settings.desired_FW_revision = "1.2.3";
    return settings;
}

} // namespace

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
    void click_reaches_button_data();
    void click_reaches_button();
    void keyboard_install_and_focus();
    void accessible_names();
    void device_text_is_escaped_data();
    void device_text_is_escaped();
    void status_texts_fit_data();
    void placement_data();
    void placement();
    void status_texts_fit();

private:
    // A member, so that it outlives the windows which were given its address. init sets it anew
    // before every row.
    Settings::Settings defaults;
};

void TestMainWindow::init() {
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
    const Settings::GUI& gui = defaults.gui;

    ignore_factory_messages(1);
    std::unique_ptr<MainWindow> window(MainWindow_factory(&defaults, nullptr, simulator));
    const double scale = window->scale;
    bool ok = false;
    // An unset variable converts to no number and fails the test, so a run cannot pass at a scale
    // nobody asked for. The screen must agree as well: 144 / 96 = 1.5.
    const double expected_scale = qEnvironmentVariable("EXPECTED_SCALE").toDouble(&ok);
    QVERIFY2(ok, "EXPECTED_SCALE not set");
    QCOMPARE(scale, expected_scale);
    QCOMPARE(scale, QGuiApplication::primaryScreen()->logicalDotsPerInchX() / 96.0);
    QVERIFY(scale == 1.0 || scale == 1.5);
    const Layout& layout = scale == 1.0 ? layout_96dpi : layout_144dpi;

    // Window: fixed size, centred on the screen, then moved down.
    QCOMPARE(window->minimumSize(), layout.fixed);
    QCOMPARE(window->maximumSize(), layout.fixed);
    QVERIFY(window->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centring uses the rounded size, since half of 998 is 499 but half of 997 is cut to 498,
    // which would move the window by one pixel.
    const QRect centred =
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, layout.centred, screen);
    QCOMPARE(window->geometry().topLeft(), centred.topLeft() + QPoint(0, layout.drop));

    // Labels in file order, with the placeholders of "2" and "4" filled.
    QList<Expected> expected{
        {"2", gui.text("2").arg("Korvane C6")},
        {"4", gui.text("4").arg("1.2.3")},
        {"5", gui.text("5")},
        {"7a", gui.text("7a")},
        {"7b", gui.text("7b")},
        {"9", gui.text("9")},
        {"status_noDev", gui.text("status_noDev")},
    };
    // Simulator mode adds one label at the end, which is why the layouts list eight positions for
    // the seven labels of the settings.
    if (simulator)
        expected.append(Expected{"sim_mode", "Simulator mode"});

    const QList<QLabel*> labels = labels_of(window.get());
    QCOMPARE(labels.size(), expected.size());
    for (int i = 0; i < labels.size(); ++i) {
        QLabel* label = labels[i];
        const Expected& e = expected[i];
        QCOMPARE(label->text(), e.text);
        QCOMPARE(label->pos(), layout.label[i]);
        const QFontMetrics metrics(label->font());
        // The version label has a fixed width so that its right-aligned text ends at the same
        // place for any revision; the other labels are as wide as their text.
        const int width = e.id == "4" ? layout.version_width : metrics.horizontalAdvance(e.text);
        // The height counts lines: a text with two line breaks is three line heights tall.
        QCOMPARE(label->size(), QSize(width, metrics.height() * (e.text.count('\n') + 1)));
        QVERIFY(label->isVisible());
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(175, 175, 175));
        QVERIFY(!label->autoFillBackground());
        Qt::Alignment const alignment = e.id == "2"   ? Qt::AlignLeft | Qt::AlignTop
                                        : e.id == "4" ? Qt::AlignRight | Qt::AlignTop
                                                      : QLabel().alignment();
        QCOMPARE(label->alignment(), alignment);
    }
    QCOMPARE(window->statusLabel, labels[6]);

    // Button and bar share one place; the bar is hidden, the button disabled.
    const QRect button = layout.button;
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
    // Raising or lowering a widget moves it within its parent's children, so this list runs from
    // the lowest widget to the topmost.
    for (QObject* child : window->children()) {
        if (auto* w = qobject_cast<QWidget*>(child))
            widgets << w;
    }
    // Central widget, install button, the labels, progress bar and two rings: 12 widgets for a
    // device, 13 with the simulator label.
    QCOMPARE(widgets.size(), 1 + 1 + labels.size() + 1 + 2);
    QCOMPARE(widgets[0], window->centralWidget());
    QCOMPARE(widgets[1], window->installButton);
    for (int i = 0; i < labels.size(); ++i)
        QCOMPARE(widgets[2 + i], labels[i]);
    QCOMPARE(widgets[2 + labels.size()], window->progressBar);

    // Rings, scaled: the widget is centred on the ring's centre.
    for (int i = 0; i < layout.rings.size(); ++i) {
        // The rings follow the central widget, the button, the labels and the bar, so with seven
        // labels they are at 10 and 11.
        auto* circle = qobject_cast<Circle*>(widgets[3 + labels.size() + i]);
        QVERIFY(circle);
        QVERIFY(circle->isVisible());
        QCOMPARE(circle->geometry(), layout.rings[i]);
        QCOMPARE(circle->data.pen_width, layout.rings[i].width() / 2);
        QCOMPARE(circle->data.color.rgba(), QColor(255, 64, 64, 0x60).rgba());
    }
}

void TestMainWindow::settings_variants() {
    // Each entry tries one special case: a button caption created as a label, a status text
    // without a label, positions with a missing or zero coordinate, a font of its own, ids with
    // their own alignment, a repeated id and an empty text.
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
    const QList<QLabel*> labels = labels_of(window.get());
    QStringList texts;
    for (QLabel* label : labels)
        texts << label->text();
    // Two entries give no label: "status_noDev" for its "create": false and "empty" for its empty
    // text. Both entries named "dup" do, and "%1" in "4_hdr" stays unfilled.
    QCOMPARE(texts, (QStringList{"caption as label", "x only", "y zero", "sized", "three",
                                 "header %1", "first", "second"}));

    // The caption text became a label, so nothing is left for the button.
    QCOMPARE(window->installButton->text(), QString());
    // With the status text present but its label not created, the window must cope with a null
    // status label.
    QCOMPARE(window->statusLabel, nullptr);
    QCOMPARE(labels[0]->pos(), QPoint(rounded(5 * window->scale), rounded(6 * window->scale)));
    // A position counts only when both coordinates are given and not zero; with x alone, or with y
    // at 0, the label stays at the origin.
    QCOMPARE(labels[1]->pos(), QPoint(0, 0));
    QCOMPARE(labels[2]->pos(), QPoint(0, 0));

    QLabel* sized = labels[3];
    QCOMPARE(sized->font().family(), QString("Serif"));
    // Windows draws the same size larger.
    const double platform_factor =
        support_misc::compiled_for_platform(support_misc::Platform::windows) ? 1.3 : 1.0;
    // The size in the settings refers to a screen of 110 physical dots per inch. At 96 dots, 20 *
    // 96 / 110 = 17.45 gives 17 pixels, and with the factor 1.3 for Windows 22.69 gives 22.
    QCOMPARE(sized->font().pixelSize(),
             int(20 * (QGuiApplication::primaryScreen()->physicalDotsPerInch() / 110.0 *
                       platform_factor)));
    QCOMPARE(sized->height(), QFontMetrics(sized->font()).height());
    QCOMPARE(sized->palette().color(QPalette::WindowText), QColor(Qt::black));
    QVERIFY(!sized->autoFillBackground());

    QCOMPARE(labels[4]->alignment(), Qt::AlignLeft | Qt::AlignTop);
    QCOMPARE(labels[5]->alignment(), Qt::AlignRight | Qt::AlignTop);
    QCOMPARE(labels[5]->width(), int(228 * window->scale));
}

void TestMainWindow::keys_and_download_mode() {
    ignore_factory_messages(1);
    std::unique_ptr<MainWindow> window(MainWindow_factory(&defaults, nullptr, false));
    QSignalSpy finished(window.get(), &MainWindow::finished);
    QSignalSpy changed(window.get(), &MainWindow::downloadModeChanged);

    // The standard build: A never enables the install button.
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ShiftModifier);
    QTest::keyClick(window.get(), Qt::Key_A);
    QVERIFY(!window->downloadMode);
    QVERIFY(!window->installButton->isEnabled());
    QCOMPARE(changed.size(), 0);

    QTest::keyClick(window.get(), Qt::Key_B);
    QTest::keyClick(window.get(), Qt::Key_Return);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(finished.size(), 0);
    QTest::keyClick(window.get(), Qt::Key_Q);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    // Q and Escape each emit finished once; B and Return before them do nothing.
    QCOMPARE(finished.size(), 2);
    QCOMPARE(changed.size(), 0);

    // Every call emits and logs, changed or not.
    for (int i = 0; i < 2; ++i) {
        QTest::ignoreMessage(QtInfoMsg, "MainWindow downloadMode: setEnabled true");
        QTest::ignoreMessage(QtInfoMsg, "Download  enabled");
        window->enableDownload();
    }
    QVERIFY(window->installButton->isEnabled());
    QTest::ignoreMessage(QtInfoMsg, "MainWindow downloadMode: setEnabled false");
    QTest::ignoreMessage(QtInfoMsg, "Download  disabled");
    // The mode is on after the two calls above, so the toggle switches it off. The disableDownload
    // after it changes nothing and must still log and emit.
    window->toggleDownload();
    QTest::ignoreMessage(QtInfoMsg, "MainWindow downloadMode: setEnabled false");
    QTest::ignoreMessage(QtInfoMsg, "Download  disabled");
    window->disableDownload();
    QVERIFY(!window->installButton->isEnabled());
    // Two calls to enable, one toggle and one to disable.
    QCOMPARE(changed.size(), 4);

    // Without a button only the second message is written.
    MainWindow bare(&defaults);
    QTest::ignoreMessage(QtInfoMsg, "Download  enabled");
    bare.enableDownload();

    QTest::ignoreMessage(QtInfoMsg, "Install clicked");
    // The download mode is off at this point, and click() does nothing on a disabled button, so
    // the button is enabled directly.
    window->installButton->setEnabled(true);
    window->installButton->click();
}

// The picture is stretched once to the window's size: its edges reach the window's edges.
void TestMainWindow::background_covers_the_window() {
    ignore_factory_messages(1);
    std::unique_ptr<MainWindow> window(MainWindow_factory(&defaults, nullptr, false));
    const QImage picture(":/resources/background.jpg");
    QVERIFY(!picture.isNull());
    QCOMPARE(window->central->geometry(), window->rect());

    // Labels, button and rings are children of the window and not of the central widget, so this
    // grab does not contain them.
    const QImage shown = window->central->grab().toImage();
    // The grabbed image is in device pixels, the window's size in logical ones.
    QCOMPARE(shown.size(), window->size() * window->devicePixelRatioF());
    // Left of the labels and right of the device drawing: the gradient alone.
    for (const double y : {0.3, 0.7}) {
        const int sy = int(y * picture.height());
        for (const auto& [x, sx] :
             {std::pair{0, 0}, std::pair{shown.width() - 1, picture.width() - 1}}) {
            // The same relative height is read in both images: first and last column of the one
            // against first and last column of the other. Scaling blends neighbouring pixels,
            // hence a tolerance of 4 in each colour channel.
            const QColor a = shown.pixelColor(x, int(y * shown.height()));
            const QColor b = picture.pixelColor(sx, sy);
            QVERIFY2(
                std::abs(a.red() - b.red()) <= 4 && std::abs(a.green() - b.green()) <= 4 &&
                    std::abs(a.blue() - b.blue()) <= 4,
                qPrintable(QString("at %1, %2: %3 vs %4").arg(x).arg(y).arg(a.name(), b.name())));
        }
    }
}

void TestMainWindow::missing_status_text_is_fatal() {
    // The fatal message ends the process, so the test starts its own program again for this one
    // function. The variable tells the child to build the window and keeps it from starting
    // another child.
    if (qEnvironmentVariableIsSet("FATAL_CHILD")) {
        Settings::Settings const settings =
            settings_from(R"({"labels":[{"id":"status_noDev","text":""}]})");
        MainWindow_factory(&settings, nullptr, false);
        // Reached only if the factory did not abort; the child then exits normally and the
        // parent's check for a crash fails.
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FATAL_CHILD", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels); // Qt Test logs the fatal message
    child.start(QCoreApplication::applicationFilePath(), {"missing_status_text_is_fatal"});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY(child.readAll().contains("No message with id 'status_noDev' found, aborting"));
}

void TestMainWindow::click_reaches_button_data() {
    QTest::addColumn<QPoint>("offset"); // from the button's top-left corner, in layout pixels
    // Offsets are unscaled and multiplied by the window's scale below: 125, 8 becomes 187, 12 at
    // scale 1.5.
    QTest::newRow("top edge, middle") << QPoint(125, 0);
    QTest::newRow("top edge, left corner under the steps") << QPoint(1, 0);
    QTest::newRow("below the top edge") << QPoint(125, 8);
    QTest::newRow("centre") << QPoint(125, 20);
}

// Sent to the window, so that whatever widget lies at the point takes it.
void TestMainWindow::click_reaches_button() {
    QFETCH(QPoint, offset);
    // As with the house font, the steps' label reaches over the button's top edge.
    Settings::Settings const settings = settings_from(
        R"({"labels":[
            {"id":"7b","text":"2. Hold\n    under\n    pushing\n    for\n    and\n    more","position":{"x":37,"y":350}},
            {"id":"8b2","create":false,"text":"4. Click here to start upgrade"},
            {"id":"status_noDev","text":"no device","position":{"x":37,"y":483}}
        ]})");
    // These settings have no version label, so no message about a width is to come.
    ignore_factory_messages(0);
    std::unique_ptr<MainWindow> window(MainWindow_factory(&settings, nullptr, false));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QLabel* steps = labels_of(window.get()).value(0);
    // Makes sure the rows mean something: without an overlap of label and button the clicks would
    // prove nothing.
    QVERIFY(steps->geometry().intersects(window->installButton->geometry()));
    QTest::ignoreMessage(QtInfoMsg, "MainWindow downloadMode: setEnabled true");
    QTest::ignoreMessage(QtInfoMsg, "Download  enabled");
    // A disabled button would take no click.
    window->enableDownload();
    QSignalSpy clicked(window->installButton, &QAbstractButton::clicked);

    const QPoint at = window->installButton->geometry().topLeft() +
                      QPoint(int(offset.x() * window->scale), int(offset.y() * window->scale));
    // The label is stacked above the button, and so is the progress bar, which is hidden. The
    // lookup must still arrive at the button.
    QCOMPARE(window->childAt(at), window->installButton);
    QTest::ignoreMessage(QtInfoMsg, "Install clicked");
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    QCOMPARE(clicked.size(), 1);
}

// Tab reaches the install button and shows that it has the focus; Space starts the install.
void TestMainWindow::keyboard_install_and_focus() {
    ignore_factory_messages(1);
    std::unique_ptr<MainWindow> window(MainWindow_factory(&defaults, nullptr, false));
    QTest::ignoreMessage(QtInfoMsg, "MainWindow downloadMode: setEnabled true");
    QTest::ignoreMessage(QtInfoMsg, "Download  enabled");
    // Enabled before the first picture is taken: a disabled button cannot take the focus, and the
    // two pictures may differ in the focus alone.
    window->enableDownload();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    InstallButton* button = window->installButton;
    // Takes the focus away from the button, so that Tab has to bring it there.
    window->setFocus();
    QVERIFY(!button->hasFocus());
    const QImage unfocused = button->grab().toImage();

    QTest::keyClick(window.get(), Qt::Key_Tab);
    // Waits for the focus for a while instead of testing once, as the change may need the event
    // loop.
    QTRY_VERIFY(button->hasFocus());
    QVERIFY2(button->grab().toImage() != unfocused, "focus not drawn");

    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::ignoreMessage(QtInfoMsg, "Install clicked");
    QTest::keyClick(button, Qt::Key_Space);
    QCOMPARE(clicked.size(), 1);
}

void TestMainWindow::accessible_names() {
    ignore_factory_messages(1);
    std::unique_ptr<MainWindow> window(MainWindow_factory(&defaults, nullptr, false));
    QCOMPARE(window->statusLabel->accessibleName(), QString("Status"));
    QVERIFY(!window->statusLabel->accessibleDescription().isEmpty());
    QCOMPARE(window->progressBar->accessibleName(), QString("Upgrade progress"));
    QVERIFY(!window->progressBar->accessibleDescription().isEmpty());
    QVERIFY(!window->installButton->accessibleDescription().isEmpty());
    QStringList rings;
    for (Circle* circle : window->findChildren<Circle*>()) {
        rings << circle->accessibleName();
        // The description has to use the ring's own name, which catches descriptions given to the
        // wrong ring.
        QVERIFY(circle->accessibleDescription().contains(circle->accessibleName()));
    }
    QCOMPARE(rings, (QStringList{"On button", "Select button"}));
}

void TestMainWindow::device_text_is_escaped_data() {
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("revision");
    QTest::addColumn<QString>("shown");

    QTest::newRow("markup in the revision")
        << "Korvane C6"
        << "<h1>9.9.9</h1>"
        << "Connected to an Korvane C6 with firmware version <h1>9.9.9</h1>";
    QTest::newRow("ampersand and brackets in the product")
        << "A & <B>"
        << "1.0.0"
        << "Connected to an A & <B> with firmware version 1.0.0";
    // Filling one placeholder after the other would put the revision into the product's "%2" and
    // show "Connected to an 1.0.0 with firmware version 1.0.0".
    QTest::newRow("placeholder in the product is not filled")
        << "%2"
        << "1.0.0"
        << "Connected to an %2 with firmware version 1.0.0";
}

void TestMainWindow::device_text_is_escaped() {
    QFETCH(QString, product);
    QFETCH(QString, revision);
    QFETCH(QString, shown);
    ignore_factory_messages(1);
    std::unique_ptr<MainWindow> window(MainWindow_factory(&defaults, nullptr, false));
    window->statusLabel->setText(
        Settings::status_text(defaults.gui, "status_devRev", product, revision));
    // With AutoText the label itself decides whether a text is markup, so text from the device
    // must be escaped before it gets here.
    QCOMPARE(window->statusLabel->textFormat(), Qt::AutoText);
    // Reads the text back as a rich text label would show it. An unescaped <h1> would be taken as
    // a tag and be missing from the result.
    QCOMPARE(QTextDocumentFragment::fromHtml(window->statusLabel->text()).toPlainText().trimmed(),
             shown);
}

void TestMainWindow::status_texts_fit_data() {
    QTest::addColumn<QString>("id");
    // The number of arguments the text takes, in the order product, revision.
    QTest::addColumn<int>("placeholders");
    QTest::addColumn<QStringList>("notes");
    QTest::newRow("status_noDev") << "status_noDev" << 0 << QStringList{};
    QTest::newRow("status_devConn") << "status_devConn" << 1 << QStringList{};
    QTest::newRow("status_devRev") << "status_devRev" << 2 << QStringList{};
    QTest::newRow("status_devRevUnknown") << "status_devRevUnknown" << 1 << QStringList{};
    QTest::newRow("status_devLocked") << "status_devLocked" << 1 << QStringList{};
    for (const char* id :
         {"status_downloadFailed", "status_fwDiffers", "status_devUnreadable", "status_devNoAccess",
          "status_devReadProtected", "status_writtenDevGone", "status_writeFailedRetry",
          "status_devClaimed", "status_devNoAccessWinUsb", "status_readBackCutShort"})
        QTest::newRow(id) << QString(id) << 0 << QStringList{};
    // The status texts with the line of ours that goes under them.
    QTest::newRow("two units") << "status_noDev" << 0 << QStringList{"status_reasonSeveralUnits"};
    QTest::newRow("another product")
        << "status_devConn" << 1 << QStringList{"status_reasonOtherProduct"};
    QTest::newRow("blank record") << "status_devRevUnknown" << 1
                                  << QStringList{"status_reasonBlankOtp"};
    QTest::newRow("another unit") << "status_devRev" << 2 << QStringList{"status_otherUnit"};
}

// The status label keeps the size it was made with; every status text must show in full in it
// and inside the window.
void TestMainWindow::status_texts_fit() {
    QFETCH(QString, id);
    QFETCH(int, placeholders);
    QFETCH(QStringList, notes);
    // In the house face at 11 points, as start-up sets it.
    const QFont saved = QApplication::font();
    // Puts the font back even when a check below returns early; otherwise the following rows and
    // tests would run with this one.
    auto restore = qScopeGuard([&saved] { QApplication::setFont(saved); });
    const int face = QFontDatabase::addApplicationFont(":resources/KorvaneSans-Regular.otf");
    QVERIFY(face >= 0);
    // Has to come before the window is built, because the labels take their size from the font at
    // that time.
    QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(face).value(0), 11));
    ignore_factory_messages(1);
    std::unique_ptr<MainWindow> window(MainWindow_factory(&defaults, nullptr, false));
    QLabel* label = window->statusLabel;
    const QString product("Korvane C6"), revision("10.10.10");
    Control::Outcome shown;
    shown.status_id = id;
    // One placeholder takes the product alone, two take product and revision, none gives an empty
    // list.
    shown.status_arguments = QStringList{product, revision}.mid(0, placeholders);
    shown.note_ids = notes;
    label->setText(Settings::status_line(defaults.gui, shown));
    const QSize needed = label->sizeHint();
    // The height is held against the label, which does not grow, and the width below against the
    // right edge of the window.
    QVERIFY2(needed.height() <= label->height(),
             qPrintable(QString("%1 > %2").arg(needed.height()).arg(label->height())));
    QVERIFY2(label->x() + needed.width() <= window->width(),
             qPrintable(QString("%1 > %2").arg(label->x() + needed.width()).arg(window->width())));
}

void TestMainWindow::placement_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("shift_down");
    QTest::addColumn<QRect>("placed");

    const QSize at_100(665, 517), at_125(831, 646);
    // x is 1920 / 2 - 665 / 2 = 960 - 332 = 628; y is 540 - 258 = 282, and the move down by 50
    // gives 332.
    QTest::newRow("1920x1080: centred, moved down")
        << QRect(0, 0, 1920, 1080) << QMargins() << at_100 << 50 << QRect(628, 332, 665, 517);
    // Centring gives y = 384 - 323 = 61 and the move down 124, which would end at 770 on a screen
    // of 768, so the window goes up to 122.
    QTest::newRow("1366x768 at 125 %: moved up onto the screen")
        << QRect(0, 0, 1366, 768) << QMargins() << at_125 << 63 << QRect(268, 122, 831, 646);
    // The frame counts as well: 728 - 1 for the lower border - 646 leaves 81.
    QTest::newRow("1366x768 at 125 % with a panel and a frame")
        << QRect(0, 0, 1366, 728) << QMargins(1, 30, 1, 1) << at_125 << 63
        << QRect(268, 81, 831, 646);
    QTest::newRow("panel at the top")
        << QRect(0, 32, 1366, 736) << QMargins() << at_100 << 50 << QRect(351, 192, 665, 517);
    // The available area starts at 1920, so x is 1920 + 268 = 2188: positions are those of the
    // whole desktop.
    QTest::newRow("second screen to the right")
        << QRect(1920, 0, 1366, 768) << QMargins() << at_125 << 63 << QRect(2188, 122, 831, 646);
    // The window fits in neither direction, so the upper left corner wins: x is 0, not the centred
    // -15, and y is 30 to keep the title bar on the screen.
    QTest::newRow("larger than the screen: title bar kept on it")
        << QRect(0, 0, 800, 600) << QMargins(0, 30, 0, 0) << at_125 << 63 << QRect(0, 30, 831, 646);
}

void TestMainWindow::placement() {
    QFETCH(QRect, available);
    QFETCH(QMargins, frame);
    QFETCH(QSize, size);
    QFETCH(int, shift_down);
    QTEST(main_window_placement(size, shift_down, frame, available), "placed");
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
