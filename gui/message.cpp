// SPDX-License-Identifier: Apache-2.0
#include "message.h"

#include "screen_reader.h"
#include "user_action.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QVariant>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The window a box with no parent belongs to: the program's active one; while the user is in
// another program, the window of ours last made of those in sight (the progress dialog over
// the main window, the main window once the login window has gone).
QWindow *window_in_sight() {
    if (QWidget *active = QApplication::activeWindow())
        return active->windowHandle();
    const QWindowList windows = QGuiApplication::topLevelWindows(); // in the order made
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        QWindow *window = *it;
        const Qt::WindowType type = window->type();
        if (window->isVisible() && !window->transientParent() &&
            (type == Qt::Window || type == Qt::Dialog))
            return window;
    }
    return nullptr;
}

// A box has no parent widget, so that no window's end takes it along; its window still tells
// the window manager whose it is, which opens it over that window and keeps it there.
void stand_over_its_window(QWidget *box) {
    box->winId(); // its window, made now so that the hint goes out with its first map
    if (QWindow *owner = window_in_sight(); owner && owner != box->windowHandle())
        box->windowHandle()->setTransientParent(owner);
}

// Whether the user is in another program: a box that comes now must not take the keys typed
// there.
bool user_is_away() {
    return QGuiApplication::applicationState() != Qt::ApplicationActive;
}

// Qt activates every modal window it shows, and window managers obey, so a box that comes
// while the user is away is shown modeless, without being activated: the action that shows it
// still runs, and its rules keep input from the windows behind it as a modal box would
// (user_action.h). Its window and the one it stands over ask for attention, and it takes the
// keyboard as soon as the user turns back to one of the program's windows.
void show_while_the_user_is_away(QMessageBox &box) {
    box.setWindowModality(Qt::NonModal);            // a message box is modal from the start
    box.setAttribute(Qt::WA_ShowWithoutActivating); // before its window is made, which reads it
    stand_over_its_window(&box);
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &box, [&box](QWindow *focus) {
        if (focus && focus->type() == Qt::Window && box.isVisible()) {
            box.raise();
            box.activateWindow();
        }
    });
    QEventLoop box_wait;
    QObject::connect(&box, &QDialog::finished, &box_wait, &QEventLoop::quit);
    box.show();
    if (QWindow *owner = box.windowHandle()->transientParent())
        owner->alert(0);
    box.windowHandle()->alert(0);
    box_wait.exec(QEventLoop::DialogExec);
}

// The details show on request, under Show Details…, which keeps the focus: a screen reader is
// told them as they show.
void say_details_when_shown(QMessageBox &box, const QString &details) {
    box.setDetailedText(details);
    if (auto *shown = box.findChild<QTextEdit *>())
        screen_reader::say_when_shown(shown, details);
}

} // namespace

void show_message(const Message &message) {
    QMessageBox box(QMessageBox::Information, message.title, message.text, QMessageBox::Ok,
                    nullptr);
    if (!message.about.isEmpty())
        box.setInformativeText(message.about);
    if (!message.cause.empty())
        say_details_when_shown(box, QString::fromStdString(message.cause));
    if (message.selectable)
        box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (user_is_away() && input_blocked()) { // else nothing would keep input from the windows
        show_while_the_user_is_away(box);
        return;
    }
    stand_over_its_window(&box);
    box.exec();
}

void show_message(const QString &title, const QString &text, const std::string &cause) {
    show_message(Message{title, text, {}, cause});
}

namespace {

// The questions up now, the modal ones and those that do not wait; and whether the program
// has ended them.
std::vector<QPointer<QMessageBox>> &open_questions() {
    static std::vector<QPointer<QMessageBox>> boxes;
    return boxes;
}
constexpr const char *ended_by_the_program = "vellicor_ended_by_the_program";

void forget_closed_questions() {
    auto &boxes = open_questions();
    boxes.erase(std::remove(boxes.begin(), boxes.end(), nullptr), boxes.end());
}

// The box of a question, with its buttons in order.
QMessageBox *question_box(const Question &question, QWidget *parent,
                          QList<QAbstractButton *> &buttons) {
    auto *box = new QMessageBox(QMessageBox::Information, question.title, question.text,
                                QMessageBox::NoButton, parent);
    if (!question.about.isEmpty())
        box->setInformativeText(question.about);
    if (!question.details.isEmpty())
        say_details_when_shown(*box, question.details);
    for (int i = 0; i < question.buttons.size(); ++i)
        buttons << box->addButton(question.buttons[i], i == question.default_button
                                                           ? QMessageBox::RejectRole
                                                           : QMessageBox::AcceptRole);
    if (auto *fallback = qobject_cast<QPushButton *>(buttons.value(question.default_button))) {
        box->setDefaultButton(fallback);
        box->setEscapeButton(fallback);
    }
    if (!parent)
        stand_over_its_window(box);
    return box;
}

} // namespace

std::optional<int> ask(const Question &question, QWidget *over) {
    QList<QAbstractButton *> buttons;
    const std::unique_ptr<QMessageBox> box(question_box(question, over, buttons));
    forget_closed_questions();
    open_questions().emplace_back(box.get());
    box->exec();
    if (box->property(ended_by_the_program).toBool())
        return std::nullopt;
    const int index = int(buttons.indexOf(box->clickedButton()));
    return index >= 0 ? index : question.default_button;
}

QWidget *ask_without_waiting(const Question &question, QWidget *parent,
                             std::function<void(int)> answered) {
    QList<QAbstractButton *> buttons;
    QMessageBox *box = question_box(question, parent, buttons);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [buttons, answered = std::move(answered)](QAbstractButton *button) {
                         if (const int index = int(buttons.indexOf(button)); index >= 0)
                             answered(index);
                     });
    forget_closed_questions();
    open_questions().emplace_back(box);
    box->open();
    return box;
}

void end_open_questions() {
    forget_closed_questions();
    const std::vector<QPointer<QMessageBox>> boxes = std::move(open_questions());
    open_questions().clear();
    for (const QPointer<QMessageBox> &box : boxes) {
        if (!box)
            continue;
        box->setProperty(ended_by_the_program, true);
        // A waiting ask() returns from its loop; a box that does not wait goes with its close.
        box->done(QDialog::Rejected);
        if (box && box->testAttribute(Qt::WA_DeleteOnClose))
            box->deleteLater();
    }
}
