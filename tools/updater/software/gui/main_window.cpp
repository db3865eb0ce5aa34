/*
 * Builds the main window: a background picture, text labels, an install button, a progress bar and
 * rings, all scaled from the layout's units to the screen. MainWindow_factory() runs the steps in
 * a fixed order, because the button must exist before the labels, and the window must be on screen
 * before its final placement. After that, download mode is the state that changes: the mode
 * setters and the A key emit downloadModeChanged(), and updateDownloadMode() carries the mode over
 * to the button.
 */
#include "gui/main_window.h"

#include "device/product_info.h"
#include "files/support_misc.h"
#include "gui/circle.h"
#include "gui/install_button.h"
#include "gui/progress_bar.h"
#include "gui/settings.h"
#include "gui/truncated.h"
#include "gui/window_placement.h"

#include <QColor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

const QString background_path = QStringLiteral(":/resources/background.jpg");
// Label text colours; a label paints no background of its own, so the picture shows through.
const QColor white_label_colour(175, 175, 175);
const QColor black_label_colour(Qt::black);

// The factory refuses to build a window without a text for this id, and add_labels() uses it to
// pick out the status label.
const QString status_label_id = QStringLiteral("status_noDev");

// Computed on first use by a label with a font size.
double label_font_factor = 0.0;

// Halves away from zero.
int rounded(double value) {
    // The clamp comes before the conversion, since turning a double outside the range of int into
    // one is undefined.
    return int(std::clamp(std::round(value), double(INT_MIN), double(INT_MAX)));
}

// 96 dots per inch count as scale 1, so a desktop set to 120 gives 1.25.
double compute_scale() {
    if (support_misc::compiled_for_platform(support_misc::Platform::macOS))
        return 1.0;
    return QGuiApplication::primaryScreen()->logicalDotsPerInchX() / 96.0;
}

// 0.0 marks the factor as not yet computed. A screen of 110 physical dots per inch gives 1.0, or
// 1.3 on Windows. It needs a running QGuiApplication, which is why it is not computed at load.
void ensure_label_font_factor() {
    if (label_font_factor != 0.0)
        return;
    label_font_factor = QGuiApplication::primaryScreen()->physicalDotsPerInch() / 110.0;
    if (support_misc::compiled_for_platform(support_misc::Platform::windows))
        label_font_factor *= 1.3;
}

// The central widget: it covers the whole window and shows the picture, decoded once at
// the window's size, so that a paint is a plain copy. The picture is stretched by nearest
// pixel (655 to 665 columns of gradient and flat shapes): smooth scaling and brush fills of
// this size would start Qt's pool of helper threads.
class Background : public QWidget {
public:
    explicit Background(QWidget* parent) : QWidget(parent) {}

    // The image is scaled to device pixels and then marked with the ratio, so that it still covers
    // `size` in the widget's own units: 600 units at ratio 2 become 1200 pixels.
    void load(QSize size) {
        const qreal ratio = devicePixelRatioF();
        QImage image = QImageReader(background_path).read();
        if (!image.isNull())
            image = image.scaled(size * ratio, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        image.setDevicePixelRatio(ratio);
        picture = QPixmap::fromImage(std::move(image));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        // Only the exposed rectangles are copied. The source rectangle is in the picture's pixels:
        // at ratio 2, a 5 x 5 area at (10, 10) is read from (20, 20) as 10 x 10.
        for (const QRect& r : event->region())
            painter.drawPixmap(r, picture,
                               QRectF(r.topLeft() * picture.devicePixelRatio(),
                                      r.size() * picture.devicePixelRatio()));
    }

private:
    QPixmap picture;
};

} // namespace

// The order matters: setupGeometry() needs the scale, and the picture is loaded for the size that
// setupGeometry() has fixed.
MainWindow::MainWindow(const Settings::Settings* settings, QWidget* parent)
    : QMainWindow(parent), settings(settings), central(new Background(this)) {
    scale = compute_scale();
    setCentralWidget(central);
    setupGeometry();
    static_cast<Background*>(central)->load(size());
    downloadMode = false;
    connect(this, &MainWindow::downloadModeChanged, this, &MainWindow::updateDownloadMode);
}

MainWindow::~MainWindow() = default;

// Runs twice: from the constructor, before there is a button or bar, and again at the end of the
// factory, when both exist and the window has been shown. Hence the null checks.
void MainWindow::setupGeometry() {
    using namespace MainWindowLayout;
    // Panels and docks are left free: at 125 % on 1366 x 768 the whole screen's centre, moved
    // down, put the window's bottom below the screen.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The fixed size also holds against setGeometry() below, which then decides the position only.
    setFixedSize(truncated(window_width * scale), truncated(window_height * scale));
    // Known once the window has been shown; none before.
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    // Thickness of the window frame on each side: a frame starting at x 100 around a client area
    // starting at x 108 gives a left margin of 8.
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                           frame.right() - client.right(), frame.bottom() - client.bottom());
    setGeometry(
        main_window_placement(QSize(rounded(window_width * scale), rounded(window_height * scale)),
                              rounded(window_shift_down * scale), margins, available));
    const QRect button(truncated(button_x * scale), truncated(button_y * scale),
                       truncated(button_width * scale), truncated(button_height * scale));
    if (installButton)
        installButton->setGeometry(button);
    // The bar takes the same rectangle as the button and is hidden here, so another call would
    // also hide a bar in use.
    if (progressBar) {
        progressBar->setGeometry(button);
        progressBar->hide();
    }
}

// This and the two methods below only set the flag and emit; the connection made in the
// constructor brings the change to the button. The signal goes out even when the mode stays the
// same.
void MainWindow::enableDownload() {
    downloadMode = true;
    emit downloadModeChanged();
}

void MainWindow::disableDownload() {
    downloadMode = false;
    emit downloadModeChanged();
}

void MainWindow::toggleDownload() {
    downloadMode = !downloadMode;
    emit downloadModeChanged();
}

// InstallButton starts out enabled, so the factory calls this once by hand to bring it in line
// with the initial mode, which is off.
void MainWindow::updateDownloadMode() {
    if (installButton) {
        qInfo() << "MainWindow downloadMode: setEnabled" << downloadMode;
        installButton->setEnabled(downloadMode);
    }
    qInfo() << "Download " << (downloadMode ? "enabled" : "disabled");
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_A:
        // Only a service build may offer the upgrade where the unit refuses it.
        if (have_service_build())
            toggleDownload();
        break;
    // Only announces the wish to quit; closing is left to whoever listens to finished(). Modifiers
    // are not looked at, so Ctrl+Q does the same.
    case Qt::Key_Escape:
    case Qt::Key_Q:
        emit finished();
        break;
    default:
        break;
    }
}

MainWindow* MainWindow_factory(const Settings::Settings* settings, QWidget* parent,
                               bool simulator) {
    // Checked before anything is built; qFatal() ends the program.
    if (settings->gui.text(status_label_id).isEmpty())
        qFatal("No message with id '%s' found, aborting",
               status_label_id.toLocal8Bit().constData());

    auto* window = new MainWindow(settings, parent);
    // Must come before add_labels(), which puts the caption on this button. Labels made later also
    // lie above it.
    window->installButton = new InstallButton(window);
    add_labels(settings, window, simulator);
    window->updateDownloadMode();
    window->progressBar = new ProgressBar(window);
    window->progressBar->setAccessibleName(QStringLiteral("Upgrade progress"));
    window->progressBar->setAccessibleDescription(
        QStringLiteral("How far writing or checking the firmware has come"));
    window->installButton->setAccessibleDescription(
        QStringLiteral("Writes the firmware shown at the top right to the attached unit"));
    // add_labels() has shown the window, so the frame margins can now be measured, and button and
    // bar get their places.
    window->setupGeometry();

    // Works on a copy, so the settings keep their unscaled values. At scale 1.25 a centre x of 50
    // becomes 62.5 and is rounded to 63.
    std::vector<Settings::CircleData> circles = settings->gui.circles;
    for (Settings::CircleData& c : circles) {
        c.center =
            QPoint(rounded(c.center.x() * window->scale), rounded(c.center.y() * window->scale));
        c.radius = truncated(c.radius * window->scale);
        c.pen_width = truncated(c.pen_width * window->scale);
    }
    add_circles(circles, window);
    return window;
}

void add_labels(const Settings::Settings* settings, MainWindow* window, bool simulator) {
    window->show();
    for (const Settings::LabelData& entry : settings->gui.labels) {
        // Entries marked not to be created are mostly messages fetched by id. Two are special:
        // "8b2" supplies the button's caption, and "sim_mode" becomes a label after all when the
        // simulator runs.
        if (!entry.create) {
            if (entry.id == "8b2" && window->installButton) {
                window->installButton->setText(entry.text);
                continue;
            }
            if (!(entry.id == "sim_mode" && simulator))
                continue;
        }
        if (entry.text.isEmpty())
            continue;

        auto* label = new QLabel(entry.text, window);
        // Text only: clicks reach what lies below, such as the install button's top edge.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (entry.id == "2") {
            Device::ProductInfo product;
            product.type = settings->desired_FW_type;
            // QLabel guesses whether its text is rich text, so inserted values are escaped to keep
            // a < or & in them from being read as markup.
            label->setText(entry.text.arg(product.product_name_full().toHtmlEscaped()));
        }
        if (entry.id == "4")
            label->setText(entry.text.arg(settings->desired_FW_revision.toHtmlEscaped()));

        if (entry.id == "2" || entry.id == "3")
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        const bool version_label = entry.id == "4" || entry.id == "4_hdr";
        if (version_label)
            label->setAlignment(Qt::AlignRight | Qt::AlignTop);

        if (entry.id == status_label_id) {
            window->statusLabel = label;
            label->setAccessibleName(QStringLiteral("Status"));
            label->setAccessibleDescription(
                QStringLiteral("What the tool found on the USB cable and what to do next"));
        }

        if (!entry.font.isEmpty())
            label->setFont(QFont(entry.font, -1, -1, false));
        if (entry.size > 0) {
            ensure_label_font_factor();
            QFont font = label->font();
            font.setPixelSize(truncated(entry.size * label_font_factor));
            label->setFont(font);
        }

        // Measured only now, because both the text and the font must be final. One line break
        // gives two lines of height.
        const QFontMetrics metrics(label->font());
        int width = metrics.horizontalAdvance(label->text());
        const int lines = static_cast<int>(label->text().count(QLatin1Char('\n'))) + 1;
        const int line_height = metrics.height();
        if (version_label) {
            // Right-aligned text needs a fixed width: sized to its content, the label would end at
            // a different x for each text.
            width = truncated(window->scale * MainWindowLayout::version_label_width);
            qInfo() << "Overriding width to " << width << "for text:" << entry.text;
        }
        label->resize(width, line_height * lines);
        // A palette does what a style sheet would, without the style sheet machinery.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText,
                         entry.white ? white_label_colour : black_label_colour);
        label->setPalette(palette);
        // The default position (-1, -1) means that none was given; the label then stays in the
        // window's top left corner.
        if (entry.position.x() > 0 && entry.position.y() > 0)
            label->move(rounded(entry.position.x() * window->scale),
                        rounded(entry.position.y() * window->scale));
        label->show();
    }
}
