// SPDX-License-Identifier: Apache-2.0
#include "desktop.h"

#include "screen_reader.h"

#include <QApplication>
#include <QByteArray>
#include <QFontMetrics>
#include <QIconEngine>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>

#include <algorithm>

namespace {

QFont youyuan(int point_size) {
    QFont font;
    font.setFamily(QStringLiteral("YouYuan"));
    font.setPointSize(point_size);
    font.setKerning(true);
    font.setStrikeOut(false);
    return font;
}

// The room for the text inside `widget`, and the text, for labels and push buttons.
bool room_and_text(const QWidget *widget, QRect &room, QString &text) {
    if (const auto *button = qobject_cast<const QPushButton *>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        text = button->text();
        return true;
    }
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                              -label->margin());
        text = label->text();
        return true;
    }
    return false;
}

bool fits(const QFont &font, const QString &text, const QRect &room) {
    const QFontMetrics metrics(font);
    // The ink, not the line: a label shorter than the line still shows the whole text.
    return metrics.horizontalAdvance(text) <= room.width() &&
           metrics.tightBoundingRect(text).height() <= room.height();
}

// The program draws nothing with OpenGL: its windows are raster images that the platform
// hands to the display server in shared memory. Left to choose, Qt's X11 platform loads the
// GL driver anyway (Mesa's GLX library, a DRI driver and LLVM with it) as the first window is
// made: some 50 MB of memory, half the start-up time, and a driver whose own leaks then show
// in this program's. A user who asks for one in the environment still gets it.
// On Wayland the same choice (no client-buffer integration) would cost the windows their
// frame: Qt draws the title bar and close button itself where the compositor leaves them to
// the program (Weston, GNOME), and only with a buffer integration loaded. The frame wins.
void load_no_gl_driver() {
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}

} // namespace

void prepare_desktop() {
    load_no_gl_driver();
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 always scales, and always uses the high-density pixmaps.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
    // Compositors and task bars match the windows to the desktop entry of this name, and
    // take its icon (on Wayland it is each window's application id).
    QGuiApplication::setDesktopFileName(QStringLiteral(VELLICOR_APP_ID));
    // The one menu bar, the login window's, is empty: a desktop's global menu would show
    // nothing of it, and finding out whether the desktop has one is a call on the session
    // bus (with no bus, an attempt to start one) before the window can show. It stays in
    // the window, where its geometry puts it.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
}

QFont title_font() {
    return youyuan(25);
}

QFont body_font() {
    return youyuan(15);
}

namespace {

// The point size at which `widget`'s text fits its room; its own when it has no text.
int fitting_size(const QWidget *widget) {
    QRect room;
    QString text;
    QFont font = widget->font();
    if (!room_and_text(widget, room, text))
        return font.pointSize();
    while (font.pointSize() > 6 && !fits(font, text, room))
        font.setPointSize(font.pointSize() - 1);
    return font.pointSize();
}

} // namespace

void fit_text(QWidget *widget) {
    fit_texts_alike({widget});
}

void fit_texts_alike(std::initializer_list<QWidget *> widgets) {
    int size = 0;
    for (const QWidget *widget : widgets) {
        const int fitting = fitting_size(widget);
        size = size == 0 ? fitting : std::min(size, fitting);
    }
    for (QWidget *widget : widgets) {
        if (widget->font().pointSize() == size)
            continue;
        QFont font = widget->font();
        font.setPointSize(size);
        widget->setFont(font);
    }
}

// The icons are compiled into this library; a static library's resources must be asked for.
static void load_icon_resources() {
    Q_INIT_RESOURCE(desktop);
}

QIcon program_icon() {
    load_icon_resources();
    QIcon icon;
    for (const int size : {48, 128, 256})
        icon.addFile(QStringLiteral(":/icons/vellicor-%1.png").arg(size), QSize(size, size));
    return icon;
}

namespace {

// Gives its window the program's icon once the window has been drawn for the first time.
class IconOnceDrawn : public QObject {
  public:
    explicit IconOnceDrawn(QWidget *window) : QObject(window) { window->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            auto *window = static_cast<QWidget *>(watched);
            QTimer::singleShot(0, window, [window] { window->setWindowIcon(program_icon()); });
            deleteLater();
        }
        return false;
    }
};

// A standard icon read from the style when it is first drawn or measured.
class IconReadWhenUsed : public QIconEngine {
  public:
    IconReadWhenUsed(QStyle::StandardPixmap which, const QStyle *style)
        : which_(which), style_(style) {}
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode,
               QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QIconEngine *clone() const override { return new IconReadWhenUsed(which_, style_); }

  private:
    const QIcon &icon() const {
        if (!read_) {
            icon_ = style_->standardIcon(which_);
            read_ = true;
        }
        return icon_;
    }

    const QStyle::StandardPixmap which_;
    const QStyle *const style_;
    mutable QIcon icon_;
    mutable bool read_ = false;
};

// The desktop's style as it is, but for the arrow of a menu bar's extension button, which
// shows only when the bar's menus overflow it: every menu bar reads that image as it is
// made, and the first image read looks through Qt's image plugins. The login window's bar
// has no menus.
class DesktopStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    QIcon standardIcon(StandardPixmap which, const QStyleOption *option,
                       const QWidget *widget) const override {
        if (which == SP_ToolBarHorizontalExtensionButton ||
            which == SP_ToolBarVerticalExtensionButton)
            return QIcon(new IconReadWhenUsed(which, baseStyle()));
        return QProxyStyle::standardIcon(which, option, widget);
    }
};

} // namespace

void use_desktop_style() {
    QApplication::setStyle(new DesktopStyle(QApplication::style()));
    screen_reader::follow_the_program();
}

void give_program_icon_once_drawn(QWidget *window) {
    new IconOnceDrawn(window);
}
