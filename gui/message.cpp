// SPDX-License-Identifier: Apache-2.0
#include "message.h"

#include <QMessageBox>
#include <QPushButton>

#include <memory>

// Builds the program's message and question boxes from plain structs and turns the pressed button
// back into an index. The two show_message forms end in one modal box, while ask and
// ask_without_waiting share question_box, which also fills the caller's button list in the order
// of the question. That list is what gives a pressed button its number. They differ in how the
// answer comes back and in who deletes the box.
void show_message(const Message &message) {
    QMessageBox box(QMessageBox::Information, message.title, message.text, QMessageBox::Ok,
                    nullptr);
    if (!message.about.isEmpty())
        box.setInformativeText(message.about);
    // An empty cause sets no detailed text, so the box then has no details button.
    if (!message.cause.empty())
        box.setDetailedText(QString::fromStdString(message.cause));
    if (message.selectable)
        box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}

void show_message(const QString &title, const QString &text, const std::string &cause) {
    show_message(Message{title, text, {}, cause});
}

namespace {

// The box of a question, with its buttons in order.
QMessageBox *question_box(const Question &question, QWidget *parent,
                          QList<QAbstractButton *> &buttons) {
    auto *box = new QMessageBox(QMessageBox::Information, question.title, question.text,
                                QMessageBox::NoButton, parent);
    if (!question.about.isEmpty())
        box->setInformativeText(question.about);
    if (!question.details.isEmpty())
        box->setDetailedText(question.details);
    // The platform may lay buttons out by role, so the list, not the place on screen, keeps the
    // question's order.
    for (int i = 0; i < question.buttons.size(); ++i)
        buttons << box->addButton(question.buttons[i], i == question.default_button
                                                           ? QMessageBox::RejectRole
                                                           : QMessageBox::AcceptRole);
    // An index outside the list gives null here, and the box then gets no default or Esc button
    // from this code.
    if (auto *fallback = qobject_cast<QPushButton *>(buttons.value(question.default_button))) {
        box->setDefaultButton(fallback);
        box->setEscapeButton(fallback);
    }
    return box;
}

} // namespace

int ask(const Question &question) {
    QList<QAbstractButton *> buttons;
    const std::unique_ptr<QMessageBox> box(question_box(question, nullptr, buttons));
    box->exec();
    // With buttons Delete and Keep, pressing Keep gives 1. A clicked button that is not in the
    // list gives -1, and the default's index is returned instead.
    const int index = int(buttons.indexOf(box->clickedButton()));
    return index >= 0 ? index : question.default_button;
}

QWidget *ask_without_waiting(const Question &question, QWidget *parent,
                             std::function<void(int)> answered) {
    QList<QAbstractButton *> buttons;
    QMessageBox *box = question_box(question, parent, buttons);
    // The box deletes itself once closed, so a caller that keeps the returned pointer must allow
    // for that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The box is also the connection's context, so deleting it drops the connection and the
    // callback with it.
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [buttons, answered = std::move(answered)](QAbstractButton *button) {
                         if (const int index = int(buttons.indexOf(button)); index >= 0)
                             answered(index);
                     });
    box->open();
    return box;
}
