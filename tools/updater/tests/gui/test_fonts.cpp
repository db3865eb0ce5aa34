/*
 * Tests the loading of the fonts and the choice of the application's default font. Registered
 * fonts and the default font belong to the whole process, so the tests depend on their order: the
 * first one runs the full setup, and the later ones start from the state it left.
 */
#include "gui/fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QTest>

class TestFonts : public QObject {
    Q_OBJECT
private slots:
    void setup_makes_regular_face_the_default();
    void second_load_registers_and_logs_nothing();
    void empty_family_keeps_application_font();
    void load_font_of_missing_file();
};

void TestFonts::setup_makes_regular_face_the_default() {
    // The test resources hold the faces of the Inter family.
    QTest::ignoreMessage(QtInfoMsg, R"(Load/set default font: "Inter")");
    // Any warning with text fails the test from here on.
    QTest::failOnWarning(QRegularExpression("."));
    support::setup_fonts();

    QCOMPARE(support::korvane_font_name, QString("Inter"));
    const QFont font = QApplication::font();
    QCOMPARE(font.family(), QString("Inter"));
    QCOMPARE(font.pointSize(), 11);
    QCOMPARE(font.italic(), false);
    QCOMPARE(font.weight(), QFont::Normal);
    // Ids 0 and 1: the regular face, then the bold one.
    QCOMPARE(QFontDatabase::applicationFontFamilies(0), QStringList{"Inter"});
    QCOMPARE(QFontDatabase::applicationFontFamilies(1), QStringList{"Inter"});
}

void TestFonts::second_load_registers_and_logs_nothing() {
    QTest::failOnWarning(QRegularExpression("."));
    QCOMPARE(support::load_korvane_fonts(), QString("Inter"));
    // The setup has taken ids 0 and 1, so a font registered again would appear under id 2. An id
    // not in use gives an empty list.
    QCOMPARE(QFontDatabase::applicationFontFamilies(2), QStringList());
}

void TestFonts::empty_family_keeps_application_font() {
    const QFont before = QApplication::font();
    support::set_default_font(QString());
    // An empty family, as load_font returns for a missing file, must leave the current default
    // alone.
    QCOMPARE(QApplication::font(), before);
}

void TestFonts::load_font_of_missing_file() {
    QTest::ignoreMessage(QtWarningMsg, R"(Unable to load font from  ":resources/nothing.otf")");
    QCOMPARE(support::load_font(":resources/nothing.otf"), QString());
}

QTEST_MAIN(TestFonts)
#include "test_fonts.moc"
