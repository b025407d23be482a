// SPDX-License-Identifier: Apache-2.0
#include "message.h"

#include <QMessageBox>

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
