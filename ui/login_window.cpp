// SPDX-License-Identifier: Apache-2.0
#include "login_window.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>

#include "answers.h"
#include "bcrypt.h"
#include "desktop.h"
#include "main_window.h"
#include "message.h"
#include "service.h"
#include "state.h"
#include "trace.h"
#include "user_action.h"

// Signs the user in and hands over to the main window. setupUi() makes the widgets and connects
// the two buttons, whose clicks run do_login() and do_register(); it must come first, since
// do_login() reads the fields and closes the window it keeps. A sign-in hashes the password, posts
// it with the address as a form and reads the answer: a rejection gets its own message, other
// failures are kept in `failure` and shown, and acceptance stores the token, builds the main
// window and closes this one. The main window's objects are held by reference and must outlive
// this one.
Ui_LoginWindow::Ui_LoginWindow(Ui_MainWindow &main_ui, QMainWindow &main_window)
    : main_ui_(main_ui), main_window_(main_window) {}

void Ui_LoginWindow::setupUi(QMainWindow *window) {
    guard_user_input();
    login_window_ = window;
    window->setObjectName(QStringLiteral("Vellicor"));
    window->setFixedSize(640, 480);
    window->setAutoFillBackground(true);
    window->setWindowTitle(QCoreApplication::translate("LoginWindow", "Login"));
    give_program_icon_once_drawn(window);
    // Put up first, at its size and with its title, and filled in before it is first drawn:
    // the contents load the font database (the first line edit lays out its empty text) and
    // start the screen readers' bridge (the first text set), and neither the display server
    // nor the window manager needs them to put the window up. Nothing is drawn before the
    // event loop runs.
    window->show();

    // Created in this order so that the focus goes mail, passwd, Login, Register.
    centralwidget = new QWidget(window);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));
    label = new QLabel(centralwidget);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(QRect(270, 30, 100, 50));
    label->setFont(title_font());
    label->setAlignment(Qt::AlignCenter);
    mail = new QLineEdit(centralwidget);
    mail->setObjectName(QStringLiteral("mail"));
    mail->setGeometry(QRect(310, 110, 200, 21));
    passwd = new QLineEdit(centralwidget);
    passwd->setObjectName(QStringLiteral("passwd"));
    passwd->setGeometry(QRect(310, 150, 200, 21));
    passwd->setEchoMode(QLineEdit::Password);
    label_2 = new QLabel(centralwidget);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setGeometry(QRect(200, 110, 60, 16));
    label_2->setFont(body_font());
    label_2->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    label_3 = new QLabel(centralwidget);
    label_3->setObjectName(QStringLiteral("label_3"));
    label_3->setGeometry(QRect(200, 150, 81, 20));
    label_3->setFont(body_font());
    pushButton = new QPushButton(centralwidget);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    pushButton->setGeometry(QRect(190, 220, 113, 32));
    pushButton->setFont(body_font());
    pushButton_2 = new QPushButton(centralwidget);
    pushButton_2->setObjectName(QStringLiteral("pushButton_2"));
    pushButton_2->setGeometry(QRect(310, 220, 113, 32));
    pushButton_2->setFont(body_font());
    window->setCentralWidget(centralwidget);
    menubar = new QMenuBar(window);
    menubar->setObjectName(QStringLiteral("menubar"));
    menubar->setGeometry(QRect(0, 0, 640, 24));
    window->setMenuBar(menubar);
    statusbar = new QStatusBar(window);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    window->setStatusBar(statusbar);
    // Each field is named by its label, for screen readers as for the eye.
    label_2->setBuddy(mail);
    label_3->setBuddy(passwd);

    retranslateUi(window);
    // Made inside a shown window, these would show only once the event loop ran; shown here,
    // they are laid out and there for the window's first drawing.
    centralwidget->show();
    menubar->show();
    statusbar->show();
    for (QWidget *widget : std::initializer_list<QWidget *>{label, pushButton, pushButton_2})
        fit_text(widget);
    fit_texts_alike({label_2, label_3}); // the form's labels, side by side in one size
}

void Ui_LoginWindow::retranslateUi(QMainWindow *) {
    label->setText(QCoreApplication::translate("LoginWindow", "Login"));
    label_2->setText(QCoreApplication::translate("LoginWindow", "Mail"));
    label_3->setText(QCoreApplication::translate("LoginWindow", "PassWord"));
    pushButton->setText(QCoreApplication::translate("LoginWindow", "Login"));
    pushButton_2->setText(QCoreApplication::translate("LoginWindow", "Register"));
    connect_user_input(pushButton_2, &QPushButton::clicked, [this] { do_register(); });
    connect_user_input(pushButton, &QPushButton::clicked, [this] { do_login(); });
}

void Ui_LoginWindow::do_register() {
    const UserAction action("register");
    if (action.refused())
        return;
    const QString page = QString::fromUtf8(settings::tarvel_url);
    if (QDesktopServices::openUrl(QUrl(page)))
        return;
    // Without a browser to open it in, the address is shown to be copied.
    Message where;
    where.title = QStringLiteral("Register");
    where.text = QStringLiteral("No web browser could be opened. Register at:\n") + page;
    where.selectable = true;
    show_message(where);
}

void Ui_LoginWindow::do_login() {
    // The action lasts until the sign-in has ended, whichever way: its requests and the main
    // window's build hold it.
    auto action = std::make_shared<UserAction>("sign-in");
    if (action->refused())
        return;
    failure = {};
    const std::string email = mail->text().toStdString();
    std::string password = passwd->text().toStdString();
    std::optional<std::string> password_hash = bcrypt_hash(password);
    wipe_secret(password);
    if (!password_hash) {
        const Failure no_salt{FailureKind::ClientSetup, "cannot make a bcrypt salt"};
        console_exception(no_salt.description);
        login_failed(no_salt);
        return;
    }

    request_sign_in(email, std::move(*password_hash),
                    [this, action](SignInAnswer answer) { signed_in(std::move(answer), action); });
}

void Ui_LoginWindow::login_failed(Failure why) {
    failure = std::move(why);
    show_message({QStringLiteral("Login"), QStringLiteral("Login failed"),
                  QString::fromStdString(failure_sentence(failure)), failure_details(failure)});
}

void Ui_LoginWindow::signed_in(SignInAnswer answer, std::shared_ptr<UserAction> action) {
    for (const std::string &line : answer.trace)
        console(line);
    if (answer.kind == SignInAnswer::Rejected) {
        show_message(QStringLiteral("Login"), QStringLiteral("Authentication wrong"));
        return;
    }
    if (answer.kind == SignInAnswer::Failed) {
        login_failed(answer.failure);
        return;
    }
    gl_access_token = answer.token;
    main_ui_.setupUi(&main_window_, [this, action](const Failure &not_built) {
        if (not_built) {
            console_exception(not_built.description);
            login_failed(not_built);
            return;
        }
        // Shown first, so that closing the login window does not end the program.
        main_window_.show();
        // Accepted: the password has no more use here. setText, not clear(): clearing is an
        // edit that undo() takes back, and the field's history holds every character typed.
        passwd->setText(QString());
        close_window(login_window_);
    });
}
