#include "app/message.h"

#include <QMessageBox>

void show_message(const QString &title, const QString &text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, nullptr);
    box.exec();
}
