#include "gui/fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QTest>

// The regular face is missing from this program's resources; the bold one is present.
class TestFontsNoRegular : public QObject {
    Q_OBJECT
private slots:
    void default_font_unchanged();
};

void TestFontsNoRegular::default_font_unchanged() {
    const QFont before = QApplication::font();
    QTest::ignoreMessage(QtWarningMsg,
                         R"(Unable to load font from  ":resources/KorvaneSans-Regular.otf")");
    QTest::ignoreMessage(QtWarningMsg, "Unable to load/set the Korvane font as default");
    support::setup_fonts();

    QCOMPARE(support::korvane_font_name, QString());
    QCOMPARE(QApplication::font(), before);
    // The bold face got the first id.
    QCOMPARE(QFontDatabase::applicationFontFamilies(0), QStringList{"Inter"});
}

QTEST_MAIN(TestFontsNoRegular)
#include "test_fonts_no_regular.moc"
