// SPDX-License-Identifier: Apache-2.0
#include "app/message.h"

#include <QMessageBox>

// Builds the box on the stack and runs its own event loop; an empty cause adds no details section.
void show_message(const QString &title, const QString &text, const std::string &cause) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, nullptr);
    if (!cause.empty())
        box.setDetailedText(QString::fromStdString(cause));
    box.exec();
}
