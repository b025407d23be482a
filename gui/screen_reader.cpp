// SPDX-License-Identifier: Apache-2.0
#include "screen_reader.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QVariant>

#include <utility>

namespace {

constexpr const char *status_name = "vellicor_status";
constexpr const char *status_text = "vellicor_status_text";
// How long a status text waits for the next one: about the pause between keys typed fast.
constexpr int status_pause_ms = 400;

// Holds an accessible id that no screen reader has seen, so that Qt, which hands out the last
// id given again once its object is gone, gives every later object a new one.
class IdPlaceholder : public QAccessibleInterface {
  public:
    bool isValid() const override { return true; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text) const override { return {}; }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::NoRole; }
    QAccessible::State state() const override { return {}; }
};

// Taken before the objects of a window that goes can be destroyed: their ids are then all
// below the placeholder's, which Qt never hands out again while it stands. The one before
// it goes, its id unseen.
void keep_ids_unique() {
    static QAccessible::Id placeholder = 0;
    const QAccessible::Id before = placeholder;
    placeholder = QAccessible::registerAccessibleInterface(new IdPlaceholder);
    if (before)
        QAccessible::deleteAccessibleInterface(before);
}

// Whether the keyboard (or the program, for it) moved the focus, not the mouse or a window.
bool keyboard_focus(const QFocusEvent *event) {
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::OtherFocusReason:
        return true;
    default:
        return false;
    }
}

class ProgramFollower : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override {
        // The type first: asking whether a screen reader listens opens the session bus, whose
        // start-up sends events of its own.
        const QEvent::Type type = event->type();
        if ((type != QEvent::FocusIn && type != QEvent::Hide) || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (type == QEvent::Hide) {
            if (widget->isWindow())
                keep_ids_unique();
            return false;
        }
        auto *focus_in = static_cast<QFocusEvent *>(event);
        if (redelivering_ || !keyboard_focus(focus_in) ||
            !(qobject_cast<QLineEdit *>(widget) || qobject_cast<QTextEdit *>(widget)) ||
            !QAccessible::isActive())
            return false;
        // Qt tells a screen reader of a text field's caret and selection, which the field moves
        // as it takes the focus, before it tells of the focus; Orca then takes the field for
        // one it has already named, and says nothing. So the field takes the focus once Qt has
        // told of it: a moment later, if it still has it.
        const Qt::FocusReason reason = focus_in->reason();
        QTimer::singleShot(0, widget, [this, widget, reason] {
            if (!widget->hasFocus())
                return;
            QFocusEvent again(QEvent::FocusIn, reason);
            redelivering_ = true;
            QCoreApplication::sendEvent(widget, &again);
            redelivering_ = false;
        });
        return true;
    }

  private:
    bool redelivering_ = false;
};

// A status text: a notification that shows each time the text is said, as Orca speaks a
// notification when it shows (Qt's bridge sends changes of a name without the new name).
class StatusText : public QAccessibleWidget {
  public:
    explicit StatusText(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Notification) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return widget()->property(status_text).toString();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface *status_text_factory(const QString &, QObject *object) {
    if (object && object->isWidgetType() && object->objectName() == QLatin1String(status_name))
        return new StatusText(static_cast<QWidget *>(object));
    return nullptr;
}

class SayWhenShown : public QObject {
  public:
    SayWhenShown(QWidget *widget, QString text) : QObject(widget), text_(std::move(text)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show)
            screen_reader::say_status(static_cast<QWidget *>(watched)->window(), text_);
        return false;
    }

  private:
    QString text_;
};

// Follows the row of a list or a tree that has the focus: Qt tells of the row a view gives
// the focus to before the view itself, or (Qt 6, as a window becomes active again) not at
// all, and Orca, which takes the latest focus, names the view alone; and Qt 5 tells nothing
// of a tree's row opening or closing.
class ViewFollower : public QObject {
  public:
    explicit ViewFollower(QAbstractItemView *view) : QObject(view), view_(view) {
        view->installEventFilter(this);
        if (auto *tree = qobject_cast<QTreeView *>(view)) {
            connect(tree, &QTreeView::expanded, this, [this](const QModelIndex &row) {
                tell_state(row, QCoreApplication::translate("MainWindow", "expanded"));
            });
            connect(tree, &QTreeView::collapsed, this, [this](const QModelIndex &row) {
                tell_state(row, QCoreApplication::translate("MainWindow", "collapsed"));
            });
        }
    }
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() != QEvent::FocusIn)
            return false;
        const auto *focus_in = static_cast<QFocusEvent *>(event);
        if ((keyboard_focus(focus_in) || focus_in->reason() == Qt::ActiveWindowFocusReason) &&
            QAccessible::isActive())
            QTimer::singleShot(0, this, [this] { tell_focus(); }); // once Qt has told of the view
        return false;
    }

  private:
    // The row is made current again, so that Qt tells of it after the view.
    void tell_focus() {
        const QModelIndex current = view_->currentIndex();
        if (!view_->hasFocus() || !current.isValid())
            return;
        QItemSelectionModel *rows = view_->selectionModel();
        rows->clearCurrentIndex();
        rows->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    }
    // Only the row the user opens or closes, not those a filter opens.
    void tell_state(const QModelIndex &row, const QString &state) {
        if (view_->hasFocus() && row == view_->currentIndex() && QAccessible::isActive())
            screen_reader::say_status(view_->window(), state);
    }
    QAbstractItemView *view_;
};

} // namespace

namespace screen_reader {

void follow_the_program() {
    QAccessible::installFactory(status_text_factory);
    qApp->installEventFilter(new ProgramFollower(qApp));
}

void say_status(QWidget *window, const QString &text) {
    if (!window)
        return;
    auto *status = window->findChild<QWidget *>(status_name, Qt::FindDirectChildrenOnly);
    if (!status) {
        status = new QWidget(window);
        status->setObjectName(status_name);
        status->setGeometry(0, 0, 0, 0); // for the screen reader alone
        status->setFocusPolicy(Qt::NoFocus);
        status->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *pause = new QTimer(status);
        pause->setObjectName(QStringLiteral("pause"));
        pause->setSingleShot(true);
        pause->setInterval(status_pause_ms);
        QObject::connect(pause, &QTimer::timeout, status, [status] {
            status->hide();
            status->show();
        });
    }
    status->setProperty(status_text, text);
    if (QAccessible::isActive())
        status->findChild<QTimer *>(QStringLiteral("pause"))->start();
}

void say_when_shown(QWidget *widget, const QString &text) {
    new SayWhenShown(widget, text);
}

void follow_view(QAbstractItemView *view) {
    new ViewFollower(view);
}

} // namespace screen_reader
