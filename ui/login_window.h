// SPDX-License-Identifier: Apache-2.0
// The login window: e-mail and password, sign-in to the account service, Register.
#pragma once

#include <memory>

#include "answers.h"
#include "failure.h"

class QLabel;
class QLineEdit;
class QMainWindow;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QWidget;
class Ui_MainWindow;
class UserAction;

class Ui_LoginWindow {
  public:
    // Accepted sign-ins build `main_ui` on `main_window` and hand over to it.
    Ui_LoginWindow(Ui_MainWindow &main_ui, QMainWindow &main_window);

    // Builds the login window on `window` and shows it.
    void setupUi(QMainWindow *window);
    void retranslateUi(QMainWindow *window);

    void do_login();
    void do_register();

    QWidget *centralwidget = nullptr;
    QLabel *label = nullptr;
    QLineEdit *mail = nullptr;
    QLineEdit *passwd = nullptr;
    QLabel *label_2 = nullptr;
    QLabel *label_3 = nullptr;
    QPushButton *pushButton = nullptr;
    QPushButton *pushButton_2 = nullptr;
    QMenuBar *menubar = nullptr;
    QStatusBar *statusbar = nullptr;

    // Why the last sign-in failed; kind None after one that got in or was rejected.
    Failure failure;

  private:
    // What the account service answered, then the main window's build: the sign-in's steps
    // after its request, within its action.
    void signed_in(SignInAnswer answer, std::shared_ptr<UserAction> action);
    void login_failed(Failure why);

    Ui_MainWindow &main_ui_;
    QMainWindow &main_window_;
    QMainWindow *login_window_ = nullptr;
};
