// SPDX-License-Identifier: Apache-2.0
// Files dropped on the main window from a file manager.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>

class QLabel;
class QWidget;

// What a drop holds: the local files to upload, and what is refused, each as "name: why".
struct DroppedItems {
    QStringList files;
    QStringList refused;
};
// Folders are refused (an object is named by its file's base name, so the files of a folder
// would collide on the node), and so are addresses that are not local files.
DroppedItems read_drop(const QList<QUrl> &urls);

// Takes drags of addresses over `window`: while they hover it shows that it will take them
// (`hint` says where they go), and a drop hands their addresses to `on_drop` once the drop
// is over, outside the window system's drag. Lives as long as `owner`.
class DropTarget : public QObject {
  public:
    DropTarget(QWidget *window, QObject *owner, std::function<QString()> hint,
               std::function<void(const QList<QUrl> &)> on_drop);
    ~DropTarget() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void show_hint(bool shown);

    QWidget *window_;
    std::function<QString()> hint_;
    std::function<void(const QList<QUrl> &)> on_drop_;
    QPointer<QLabel> overlay_;
};
