// SPDX-License-Identifier: Apache-2.0
#include "message.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVariant>

#include <algorithm>
#include <memory>
#include <vector>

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
        box->setDetailedText(question.details);
    for (int i = 0; i < question.buttons.size(); ++i)
        buttons << box->addButton(question.buttons[i], i == question.default_button
                                                           ? QMessageBox::RejectRole
                                                           : QMessageBox::AcceptRole);
    if (auto *fallback = qobject_cast<QPushButton *>(buttons.value(question.default_button))) {
        box->setDefaultButton(fallback);
        box->setEscapeButton(fallback);
    }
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
