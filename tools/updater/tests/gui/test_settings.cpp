/*
 * Checks how JSON settings become label and circle records, and how these are looked up and
 * printed. The factories are fed single objects through object_of, while GUI takes a whole text
 * and fills its labels and circles from it; make_GUI starts from a file name instead. Much of the
 * input is partial or of the wrong type, to pin which default comes out. The later tests load the
 * settings resource and hold its label order, flags and wording, so a change to that file may need
 * a matching change here.
 */
#include "gui/settings.h"

#include <QJsonDocument>
#include <QTest>

using Settings::CircleData;
using Settings::GUI;
using Settings::LabelData;

namespace {

// Malformed text, or a root that is not an object, gives an empty object. A typo in a row's JSON
// therefore shows up as the result of the "no keys" row, not as a parse error.
QJsonObject object_of(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

// Ids keep their stored order and duplicates, so a comparison with the result checks order and
// count as well as names.
QStringList label_ids(GUI const& gui) {
    QStringList ids;
    for (const LabelData& label : gui.labels)
        ids << label.id;
    return ids;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data isn't a test: it
// fills the table for the slot of the same name, which then runs once per row. Column names and
// types are matched at run time, so a column renamed or retyped in one place still compiles but
// fails when fetched.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void label_factory_data();
    void label_factory();
    void circle_factory_data();
    void circle_factory();
    void parse_data();
    void parse();
    void lookup();
    void label_text_form_data();
    void label_text_form();
    void circle_and_gui_text_forms();
    void debug_operators_restore_quoting();
    void default_file();
    void outcome_texts_data();
    void outcome_texts();
    void missing_file_throws();
};

void TestSettings::label_factory_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("font");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("create");
    QTest::addColumn<bool>("white");

    // An absent key leaves the default: -1 for size and both coordinates, empty strings, and true
    // for both flags.
    QTest::newRow("no keys") << QByteArray("{}") << "" << QPoint(-1, -1) << -1 << ""
                             << "" << true << true;
    QTest::newRow("every key")
        << QByteArray(R"({"id":"a","position":{"x":3,"y":4},"size":12,"font":"Serif",)"
                      R"("create":true,"white":true,"text":"<b>%1</b>"})")
        << "a" << QPoint(3, 4) << 12 << "Serif"
        << "<b>%1</b>" << true << true;
    // Each coordinate falls back by itself: x is taken as 10 while the absent y stays -1.
    QTest::newRow("position with x only")
        << QByteArray(R"({"position":{"x":10}})") << "" << QPoint(10, -1) << -1 << ""
        << "" << true << true;
    // A position that isn't an object counts as absent, so both coordinates keep -1.
    QTest::newRow("position not an object")
        << QByteArray(R"({"position":[1,2]})") << "" << QPoint(-1, -1) << -1 << ""
        << "" << true << true;
    // A coordinate that is present but not an integer becomes 0, not -1. The string "7" isn't
    // converted and 2.5 isn't rounded.
    QTest::newRow("coordinates not integers")
        << QByteArray(R"({"position":{"x":"7","y":2.5}})") << "" << QPoint(0, 0) << -1 << ""
        << "" << true << true;
    // Size follows the same rule as the coordinates: absent gives -1, present but unusable gives
    // 0.
    QTest::newRow("size fraction")
        << QByteArray(R"({"size":12.5})") << "" << QPoint(-1, -1) << 0 << ""
        << "" << true << true;
    QTest::newRow("size string") << QByteArray(R"({"size":"12"})") << "" << QPoint(-1, -1) << 0
                                 << ""
                                 << "" << true << true;
    QTest::newRow("size boolean") << QByteArray(R"({"size":true})") << "" << QPoint(-1, -1) << 0
                                  << ""
                                  << "" << true << true;
    // 3000000000 is above 2147483647, the largest 32-bit int. The result is 0, neither a wrapped
    // nor a clamped number.
    QTest::newRow("size beyond 32 bits")
        << QByteArray(R"({"size":3000000000})") << "" << QPoint(-1, -1) << 0 << ""
        << "" << true << true;
    // JSON has a single number type, so -5.0 counts as the integer -5. Negative sizes are passed
    // on as they are.
    QTest::newRow("size integral in float form")
        << QByteArray(R"({"size":-5.0})") << "" << QPoint(-1, -1) << -5 << ""
        << "" << true << true;
    // An absent flag is true, but one that is present and not a JSON boolean is false. So null
    // switches white off, although leaving the key out would keep it on.
    QTest::newRow("create string, white null")
        << QByteArray(R"({"create":"no","white":null})") << "" << QPoint(-1, -1) << -1 << ""
        << "" << false << false;
    // Even the string "true" gives false; nothing but a real JSON true keeps a flag on once its
    // key is there.
    QTest::newRow("create zero, white string true")
        << QByteArray(R"({"create":0,"white":"true"})") << "" << QPoint(-1, -1) << -1 << ""
        << "" << false << false;
    // A value of the wrong type gives an empty string, just as an absent key does.
    QTest::newRow("strings of other types")
        << QByteArray(R"({"id":7,"font":true,"text":["x"]})") << "" << QPoint(-1, -1) << -1 << ""
        << "" << true << true;
}

void TestSettings::label_factory() {
    QFETCH(QByteArray, json);
    const LabelData label = Settings::LabelData_factory(object_of(json));
    QTEST(label.id, "id");
    QTEST(label.position, "position");
    QTEST(label.size, "size");
    QTEST(label.font, "font");
    QTEST(label.text, "text");
    QTEST(label.create, "create");
    QTEST(label.white, "white");
}

void TestSettings::circle_factory_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("center");
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("pen_width");
    QTest::addColumn<QColor>("color");

    // Circles default to 0 where labels use -1, and the colour is an invalid QColor, not black.
    QTest::newRow("no keys") << QByteArray("{}") << "" << QPoint(0, 0) << 0 << 0 << QColor();
    // In the eight-digit form alpha comes first: 60 is the alpha and FF4040 the colour 255, 64,
    // 64. The QColor constructor takes alpha last.
    QTest::newRow("alpha first")
        << QByteArray(R"({"name":"On button","center":{"x":490,"y":258},"radius":15,)"
                      R"("pen_width":15,"color":"#60FF4040"})")
        << "On button" << QPoint(490, 258) << 15 << 15 << QColor(255, 64, 64, 0x60);
    // The absent x is 0 here, and the radius of 2.5 is not rounded but becomes 0 as well.
    QTest::newRow("centre with y only") << QByteArray(R"({"center":{"y":5},"radius":2.5})") << ""
                                        << QPoint(0, 5) << 0 << 0 << QColor();
    // Each digit of the short form is doubled, so #f00 means #ff0000.
    QTest::newRow("three hex digits")
        << QByteArray(R"({"color":"#f00"})") << "" << QPoint(0, 0) << 0 << 0 << QColor(255, 0, 0);
    QTest::newRow("keyword") << QByteArray(R"({"color":"lime"})") << "" << QPoint(0, 0) << 0 << 0
                             << QColor(0, 255, 0);
    // Two digits fit none of the lengths QColor reads, so the colour is invalid, as it is for a
    // number in the next row.
    QTest::newRow("unreadable name")
        << QByteArray(R"({"color":"#12"})") << "" << QPoint(0, 0) << 0 << 0 << QColor();
    QTest::newRow("colour not a string")
        << QByteArray(R"({"color":255})") << "" << QPoint(0, 0) << 0 << 0 << QColor();
}

void TestSettings::circle_factory() {
    QFETCH(QByteArray, json);
    QFETCH(QColor, color);
    const CircleData circle = Settings::CircleData_factory(object_of(json));
    QTEST(circle.name, "name");
    QTEST(circle.center, "center");
    QTEST(circle.radius, "radius");
    QTEST(circle.pen_width, "pen_width");
    // An invalid QColor also carries the RGB value 0, 0, 0, so comparing rgba alone could take a
    // colour that failed to parse for black. Validity is compared first, and the channels only
    // where there is a colour.
    QCOMPARE(circle.color.isValid(), color.isValid());
    if (color.isValid())
        QCOMPARE(circle.color.rgba(), color.rgba());
}

void TestSettings::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("circles");
    QTest::addColumn<QStringList>("labels");

    // Unusable text is not reported as an error. Empty text, the unclosed JSON below and a root
    // array all give a GUI without records, and the test still expects valid to be true for them.
    QTest::newRow("empty text") << "" << 0 << QStringList();
    QTest::newRow("not JSON") << R"({"labels":[{"id":"a"})" << 0 << QStringList();
    QTest::newRow("root is an array") << R"([{"labels":[{"id":"a"}]}])" << 0 << QStringList();
    QTest::newRow("values not arrays")
        << R"({"labels":{"id":"a"},"circles":"none"})" << 0 << QStringList();
    // Elements that aren't objects are not skipped but become records made of defaults. The null
    // and the real circle count as 2, and the labels 1 and "x" both appear with an empty id ahead
    // of "a".
    QTest::newRow("elements not objects")
        << R"({"circles":[null,{"radius":3}],"labels":[1,"x",{"id":"a"}]})" << 2
        << QStringList{"", "", "a"};
    // Nothing is sorted or merged: the second "b" stays a label of its own.
    QTest::newRow("file order, other keys ignored")
        << R"({"title":"x","labels":[{"id":"b"},{"id":"a"},{"id":"b"}]})" << 0
        << QStringList{"b", "a", "b"};
}

void TestSettings::parse() {
    QFETCH(QString, text);
    GUI const gui(text);
    QVERIFY(gui.valid);
    // QTEST wants the value and the column to have the same type. The column is int, so the size
    // has to be cast.
    QTEST(int(gui.circles.size()), "circles");
    QTEST(label_ids(gui), "labels");
}

void TestSettings::lookup() {
    GUI const gui(R"({"labels":[{"id":"s","text":"first %1"},{"id":"s","text":"second"},)"
                  R"({"id":"S","text":"upper"}]})");
    // With a repeated id the first label wins. The pointer leads into gui.labels itself, so it
    // must not be used after gui is gone.
    QCOMPARE(gui.label("s"), &gui.labels[0]);
    QCOMPARE(gui.text("s"), QString("first %1"));
    QCOMPARE(gui.text("S"), QString("upper"));

    // The expected message has to be announced before the call that logs it. If it never arrives
    // the test fails, so this checks the warning as well as keeping it out of the log.
    QTest::ignoreMessage(QtWarningMsg, R"(No matching label with id "x" found)");
    QCOMPARE(gui.label("x"), nullptr);
    // Ids are compared exactly: the trailing space makes "s " a different id, just as "S" differs
    // from "s" above. For an unknown id text() also warns, then returns an empty string.
    QTest::ignoreMessage(QtWarningMsg, R"(No matching label with id "s " found)");
    QCOMPARE(gui.text("s "), QString());
}

void TestSettings::label_text_form_data() {
    QTest::addColumn<bool>("create");
    QTest::addColumn<bool>("white");
    QTest::addColumn<QString>("form");

    // The braces list only departures from the defaults, so two true flags leave them empty. When
    // both are false, not-white comes before no-create.
    QTest::newRow("both true") << true << true
                               << "Label '%2': (10,-1) {} font='Serif':12: 'a %1 b'";
    QTest::newRow("not white") << true << false
                               << "Label '%2': (10,-1) {not-white} font='Serif':12: 'a %1 b'";
    QTest::newRow("no create") << false << true
                               << "Label '%2': (10,-1) {no-create} font='Serif':12: 'a %1 b'";
    QTest::newRow("both false")
        << false << false << "Label '%2': (10,-1) {not-white no-create} font='Serif':12: 'a %1 b'";
}

void TestSettings::label_text_form() {
    QFETCH(bool, create);
    QFETCH(bool, white);
    LabelData label;
    // If the form were built with chained QString::arg calls, a %2 inside the id would be filled
    // by a later argument. The id and the %1 in the text must both come out unchanged.
    label.id = "%2";
    label.position = QPoint(10, -1);
    label.size = 12;
    label.font = "Serif";
    label.text = "a %1 b";
    label.create = create;
    label.white = white;
    QTEST(QString(label), "form");
}

void TestSettings::circle_and_gui_text_forms() {
    // A GUI built without text is invalid and says so. One built from empty text is valid and
    // merely has nothing to list, so only the heading is printed.
    QCOMPARE(QString(GUI()), QString("GUI settings:\n\tInvalid\n"));
    QCOMPARE(QString(GUI("")), QString("GUI settings:\n"));

    GUI const gui(
        R"({"labels":[{"id":"x","text":"t"}],"circles":[{"name":"On button",)"
        R"("center":{"x":490,"y":258},"radius":15,"pen_width":15,"color":"#60FF4040"}]})");
    // The colour is printed alpha first and in lower case, whatever the case in the JSON.
    QCOMPARE(QString(gui.circles[0]),
             QString("Circle 'On button': (490,258), r=15, w=15, color=#60ff4040"));
    // Circles are printed before labels even though the JSON names the labels first.
    QCOMPARE(QString(gui), QString("GUI settings:\n"
                                   "\tCircle 'On button': (490,258), r=15, w=15, color=#60ff4040\n"
                                   "\tLabel 'x': (-1,-1) {} font='':-1: 't'\n"));
}

void TestSettings::debug_operators_restore_quoting() {
    LabelData label;
    label.id = "x";
    CircleData circle;
    circle.name = "c";
    circle.color = QColor(1, 2, 3, 4);
    GUI const gui(R"({"labels":[{"id":"g"}]})");

    QString out;
    // The stream is told not to quote, yet the label and the circle come out in quotes. The bare |
    // after them shows that their operators put the caller's setting back.
    QDebug(&out).noquote() << label << circle << QString("|");
    QCOMPARE(out, QString(R"("Label 'x': (-1,-1) {} font='':-1: ''" )"
                          R"("Circle 'c': (0,0), r=0, w=0, color=#04010203" | )"));

    out.clear();
    // The reverse case: this stream quotes strings, but GUI prints its text bare, with real line
    // breaks instead of escaped ones. The quotes around "after" show that quoting is on again.
    QDebug(&out) << gui << QString("after");
    QCOMPARE(out, QString("GUI settings:\n\tLabel 'g': (-1,-1) {} font='':-1: ''\n \"after\" "));
}

void TestSettings::default_file() {
    // The leading colon names a Qt resource, so the result doesn't depend on the working
    // directory.
    GUI const gui = Settings::make_GUI(":resources/settings_GUI.json");
    QVERIFY(gui.valid);
    // The complete list in file order; adding, removing or moving a label in the resource breaks
    // this comparison.
    QCOMPARE(label_ids(gui), (QStringList{"2",
                                          "4",
                                          "5",
                                          "7a",
                                          "7b",
                                          "9",
                                          "8b2",
                                          "status_noDev",
                                          "status_devConn",
                                          "status_devRev",
                                          "status_devRevUnknown",
                                          "status_downloadFailed",
                                          "status_fwDiffers",
                                          "status_devUnreadable",
                                          "status_devNoAccess",
                                          "status_devReadProtected",
                                          "status_devLocked",
                                          "status_writtenDevGone",
                                          "status_writeFailedRetry",
                                          "status_devClaimed",
                                          "status_devNoAccessWinUsb",
                                          "status_readBackCutShort",
                                          "status_reasonSeveralUnits",
                                          "status_reasonOtherProduct",
                                          "status_reasonBlankOtp",
                                          "status_otherUnit",
                                          "status_toolUnusable",
                                          "app_name",
                                          "sim_mode",
                                          "debug_mode"}));

    QStringList messages;
    for (const LabelData& label : gui.labels) {
        // Size and font must stay at their defaults for every label. A text that needs another
        // size carries it in its own markup, as "2" does with 20pt.
        QCOMPARE(label.size, -1);
        QCOMPARE(label.font, QString());
        QVERIFY(label.white);
        if (!label.create)
            messages << label.id;
    }
    // Of the status_ labels only status_noDev is left out here, because its create flag is true.
    // The labels "2", "4", "5", "7a", "7b" and "9" are left out for the same reason.
    QCOMPARE(messages, (QStringList{"8b2",
                                    "status_devConn",
                                    "status_devRev",
                                    "status_devRevUnknown",
                                    "status_downloadFailed",
                                    "status_fwDiffers",
                                    "status_devUnreadable",
                                    "status_devNoAccess",
                                    "status_devReadProtected",
                                    "status_devLocked",
                                    "status_writtenDevGone",
                                    "status_writeFailedRetry",
                                    "status_devClaimed",
                                    "status_devNoAccessWinUsb",
                                    "status_readBackCutShort",
                                    "status_reasonSeveralUnits",
                                    "status_reasonOtherProduct",
                                    "status_reasonBlankOtp",
                                    "status_otherUnit",
                                    "status_toolUnusable",
                                    "app_name",
                                    "sim_mode",
                                    "debug_mode"}));

    // text() returns the stored string with its markup, line breaks and %1 untouched; filling the
    // marker is up to the caller.
    QCOMPARE(gui.text("2"), QString("<span style=\"font-size:20pt\">\n<span style=\"color:#FFFFFF; "
                                    "font-weight:bold;\">Firmware upgrade</span>\n<br>\n<span "
                                    "style=\"font-weight:bold\">%1</span>\n</span>"));
    QCOMPARE(gui.text("7b"), QString("2. Hold the CENTER DIAL button\n    under the display "
                                     "while\n    pushing the TEST button\n    for 1 second"));
    QCOMPARE(gui.text("status_devRev"),
             QString("<span style=\"color:#000000; font-size:9pt\">\nConnected to an %1 with "
                     "firmware version %2</span>"));
    // Having create false doesn't rule out a position: sim_mode has one, while 8b2 shows the -1,
    // -1 that an absent position gives.
    QCOMPARE(gui.label("sim_mode")->position, QPoint(480, 407));
    QCOMPARE(gui.label("8b2")->position, QPoint(-1, -1));
    // An empty result alone could also mean an unknown id. The id list above already proves that
    // app_name exists, so here its text really is empty.
    QCOMPARE(gui.text("app_name"), QString());

    // QCOMPARE needs both sides to be of one type, hence the size_t.
    QCOMPARE(gui.circles.size(), size_t(2));
    QCOMPARE(QString(gui.circles[1]),
             QString("Circle 'Select button': (424,258), r=13, w=13, color=#60ff4040"));
}

void TestSettings::outcome_texts_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("says");

    // The fragments are matched as plain, case-sensitive substrings. The dash in "steps 1–3" is
    // not ASCII and QString decodes the literal as UTF-8, so this source has to stay in that
    // encoding.
    QTest::newRow("write cut short") << "status_downloadFailed"
                                     << QStringList{"could not be written", "left boot-loader mode",
                                                    "steps 1–3", "install button", "save the log (Ctrl+L)"};
    QTest::newRow("write failed, unit still there")
        << "status_writeFailedRetry"
        << QStringList{"could not be written", "click the install button", "save the log (Ctrl+L)"};
    QTest::newRow("check found a difference")
        << "status_fwDiffers" << QStringList{"difference", "Repeat the upgrade"};
    QTest::newRow("unreadable") << "status_devUnreadable"
                                << QStringList{"cannot be read", "tries again", "boot-loader mode", "save the log (Ctrl+L)"};
    QTest::newRow("claimed") << "status_devClaimed"
                             << QStringList{"another program is using the unit", "tries again"};
    QTest::newRow("no access") << "status_devNoAccess"
                               << QStringList{"udev rule", "\"No unit is detected\""};
    QTest::newRow("no access on Windows")
        << "status_devNoAccessWinUsb"
        << QStringList{"WinUSB driver", "\"No unit is detected\"", "another program"};
    QTest::newRow("read-out protection")
        << "status_devReadProtected" << QStringList{"read-protected", "Contact Korvane support"};
    // The %1 is expected as it stands, because the test reads the stored text before any process
    // number is put in.
    QTest::newRow("held by another program")
        << "status_devLocked"
        << QStringList{"this unit is being upgraded by another program (process %1)",
                       "Leave it connected"};
    // This fragment takes in the line break before the sentence and the closing tag after it, so
    // no words can be added on that line or behind it.
    QTest::newRow("unit gone after writing")
        << "status_writtenDevGone"
        << QStringList{"\nThe firmware was written. To check it, put the unit into boot-loader "
                       "mode again (steps 1–3).</span>"};
    QTest::newRow("another unit") << "status_otherUnit"
                                  << QStringList{"another unit", "not the one just written"};
}

// Message texts only, in the look of the other status texts.
void TestSettings::outcome_texts() {
    QFETCH(QString, id);
    QFETCH(QStringList, says);
    // Runs once per row, so the resource is loaded afresh each time and no row can affect another.
    GUI const gui = Settings::make_GUI(":resources/settings_GUI.json");
    const LabelData* label = gui.label(id);
    // A failed QVERIFY returns from the function, so the lines below never follow a null pointer
    // when an id is unknown.
    QVERIFY(label);
    QVERIFY(!label->create);
    QVERIFY(label->text.startsWith("<span style=\"color:#000000; font-size:9pt\">\n"));
    QVERIFY(label->text.endsWith("</span>"));
    // All fragments must occur, in whatever order. On failure the whole text is printed, which
    // shows what the wording has become.
    for (const QString& text : says)
        QVERIFY2(label->text.contains(text), qPrintable(label->text));
}

void TestSettings::missing_file_throws() {
    // The directory doesn't exist either, so opening the file fails whatever else lies in the
    // temporary folder.
    const QString name = QDir::tempPath() + "/no-such-dir-for-settings/settings_GUI.json";
    // make_GUI throws a plain QString, which a handler for std::exception would not catch. Callers
    // have to catch that type, and the text names the file that could not be opened.
    try {
        Settings::make_GUI(name);
        QFAIL("no exception");
    } catch (const QString& e) {
        QCOMPARE(e, QString("Couldn't open file: %1").arg(name));
    }
}

// Points, colours and strings need no window system, so a core application without a GUI is enough
// and the test can run without a display.
QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
