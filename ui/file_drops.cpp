// SPDX-License-Identifier: Apache-2.0
#include "file_drops.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QTimer>
#include <QWidget>

// Sorts dropped addresses into files to upload and refusals with their reasons, and turns drags
// over a window into one call with the addresses dropped. The target works as an event filter on
// the window: a drag that carries addresses is accepted and puts up the hint, and leaving or
// dropping takes it down. The drop's addresses wait in a zero timer until the event has been
// handled.
DroppedItems read_drop(const QList<QUrl> &urls) {
    DroppedItems items;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile()) {
            items.refused << url.toDisplayString() + QStringLiteral(": not a local file");
            continue;
        }
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isDir())
            items.refused << path + QStringLiteral(": a folder; its files would collide on the "
                                                   "node, which names each by its base name");
        else
            items.files << path; // one that cannot be read fails its upload, with the cause
    }
    return items;
}

DropTarget::DropTarget(QWidget *window, QObject *owner, std::function<QString()> hint,
                       std::function<void(const QList<QUrl> &)> on_drop)
    : QObject(owner), window_(window), hint_(std::move(hint)), on_drop_(std::move(on_drop)) {
    // Without this Qt sends the window no drag events, and the filter would have nothing to see.
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

DropTarget::~DropTarget() {
    // The label is the window's child, so the window may have deleted it first; the guarded
    // pointer is then null and this does nothing.
    delete overlay_.data();
}

bool DropTarget::eventFilter(QObject *, QEvent *event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!drag->mimeData()->hasUrls())
            return false; // ignored: refused
        // Copy, whatever the source proposes: after a move the source may delete its files.
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        show_hint(true);
        return true;
    }
    case QEvent::DragLeave:
        show_hint(false);
        return false;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        show_hint(false);
        if (!drop->mimeData()->hasUrls())
            return false;
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // The upload runs its own dialogs: it starts once the window system's drag is over,
        // so the program the files came from is not kept waiting.
        QTimer::singleShot(0, this, [this, urls = drop->mimeData()->urls()] { on_drop_(urls); });
        return true;
    }
    default:
        return false;
    }
}

void DropTarget::show_hint(bool shown) {
    if (!shown) {
        // The guarded pointer turns null by itself, so the next drag builds a new label with the
        // window's current size and colours.
        delete overlay_.data();
        return;
    }
    if (!overlay_) {
        overlay_ = new QLabel(window_);
        overlay_->setObjectName(QStringLiteral("drop_hint"));
        overlay_->setAlignment(Qt::AlignCenter);
        overlay_->setWordWrap(true);
        overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The palette's highlight, see-through, over the whole window.
        QColor fill = window_->palette().color(QPalette::Highlight);
        fill.setAlpha(60);
        overlay_->setStyleSheet(
            QStringLiteral("QLabel#drop_hint { background: rgba(%1, %2, %3, %4); "
                           "border: 3px dashed %5; font-size: 20pt; font-weight: bold; }")
                .arg(fill.red())
                .arg(fill.green())
                .arg(fill.blue())
                .arg(fill.alpha())
                .arg(window_->palette().color(QPalette::Highlight).name()));
        overlay_->setGeometry(window_->rect());
        overlay_->raise();
        overlay_->show();
    }
    // Asked again on each move, so the text follows a change made while the drag hovers.
    overlay_->setText(hint_());
}
