// SPDX-License-Identifier: Apache-2.0
#include "message.h"

#include <QMessageBox>
#include <QPushButton>

void show_message(const Message &message) {
    QMessageBox box(QMessageBox::Information, message.title, message.text, QMessageBox::Ok,
                    nullptr);
    if (!message.about.isEmpty())
        box.setInformativeText(message.about);
    if (!message.cause.empty())
        box.setDetailedText(QString::fromStdString(message.cause));
    if (message.selectable)
        box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}

void show_message(const QString &title, const QString &text, const std::string &cause) {
    show_message(Message{title, text, {}, cause});
}

QWidget *ask_without_waiting(const Question &question, QWidget *parent,
                             std::function<void(int)> answered) {
    auto *box = new QMessageBox(QMessageBox::Information, question.title, question.text,
                                QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < question.buttons.size(); ++i)
        buttons << box->addButton(question.buttons[i], i == question.default_button
                                                           ? QMessageBox::RejectRole
                                                           : QMessageBox::AcceptRole);
    if (auto *fallback = qobject_cast<QPushButton *>(buttons.value(question.default_button))) {
        box->setDefaultButton(fallback);
        box->setEscapeButton(fallback);
    }
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [buttons, answered = std::move(answered)](QAbstractButton *button) {
                         if (const int index = int(buttons.indexOf(button)); index >= 0)
                             answered(index);
                     });
    box->open();
    return box;
}
