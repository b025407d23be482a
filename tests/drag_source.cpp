// SPDX-License-Identifier: Apache-2.0
// A second program for the drop test: a window from which the files named on the command
// line are dragged, as from a file manager, over X's drag and drop protocol (XDND). It
// shows itself at the given place, says "ready", starts the drag at the first press, and
// says what the target did with the drop ("copied" or "refused") when it ends; it runs on
// until it is ended.
//   drag_source X Y PATH...
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace {

class Source : public QWidget {
  public:
    explicit Source(QList<QUrl> urls) : urls_(std::move(urls)) {}

  protected:
    void mousePressEvent(QMouseEvent *) override {
        auto *drag = new QDrag(this);
        auto *data = new QMimeData;
        data->setUrls(urls_);
        drag->setMimeData(data);
        const Qt::DropAction done = drag->exec(Qt::CopyAction);
        std::printf("%s\n", done == Qt::CopyAction ? "copied" : "refused");
        std::fflush(stdout);
        // The target reads the dropped data after the drag ends: it stays to be asked, as a
        // file manager does, until the test ends it.
    }

  private:
    QList<QUrl> urls_;
};

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 4)
        return 2;
    QList<QUrl> urls;
    for (int i = 3; i < arguments.size(); ++i)
        urls << QUrl::fromLocalFile(arguments[i]);
    Source source(urls);
    source.setWindowTitle(QStringLiteral("drag source"));
    source.setGeometry(arguments[1].toInt(), arguments[2].toInt(), 120, 120);
    source.show();
    // Ready once the X server shows it, so that a press there reaches it.
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, &source, [&] {
        if (!source.windowHandle() || !source.windowHandle()->isExposed())
            return;
        ready.stop();
        std::printf("ready\n");
        std::fflush(stdout);
    });
    ready.start(20);
    return app.exec();
}
