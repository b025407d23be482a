// SPDX-License-Identifier: Apache-2.0
// How the program ends. Every cause comes here, and this alone decides what happens and with
// which exit status:
//   - SIGTERM, SIGINT and SIGHUP (quit_signals.h), one or more;
//   - the session manager: a save before a logout that lets the program ask (the question),
//     one that does not and a checkpoint (nothing ends); its Die, which Qt turns into the
//     application's quit;
//   - the application's quit, wherever it comes from (the session's Die, the last window
//     closed);
//   - closing the login or the main window, and the answers Stop and Quit, Stop and Log Out.
// While nothing is open on a node, the program ends at once: a signal as its default action
// would, anything else with status 0; a request that runs (a sign-in, a listing) is
// abandoned. While an upload may hold parts on its node, it ends there first, as its job's
// stage says (UploadJob::quit), and the program ends with the end's status once the job
// hands over its result, or at the latest 5 s on; a second signal ends it at once.
// A question up when the end comes goes unanswered (end_open_questions): what follows is the
// end's, never the default button's.
#pragma once

#include <QObject>
#include <QTimer>

#include <string>

class QSessionManager;
class QWidget;
class Ui_MainWindow;

class ProgramEnd : public QObject {
  public:
    // Takes the program's end over from here, for these windows.
    ProgramEnd(Ui_MainWindow &main_ui, QWidget &login_window, QWidget &main_window);
    ~ProgramEnd() override;
    ProgramEnd(const ProgramEnd &) = delete;
    ProgramEnd &operator=(const ProgramEnd &) = delete;

    // The upload that was told to quit has ended on its node.
    void upload_ended();

    // The application's quit, and the user's close requests.
    bool eventFilter(QObject *receiver, QEvent *event) override;

  private:
    void signal(int number);
    // The session manager asks before the session ends, or at a checkpoint.
    void session_saves(QSessionManager &manager);
    // True when the request is taken here: the window stays.
    bool close_requested();
    // The program is to end with `status` (`why`, for the console, when an upload stops).
    void end(int status, const std::string &why);
    // Nothing is open on a node: the event loop ends, and the program with it.
    void finish(int status);
    bool upload_on_node() const;

    Ui_MainWindow &main_ui_;
    QWidget &login_window_;
    QWidget &main_window_;
    bool ending_ = false;
    int status_ = 0;
    QTimer bound_; // the node's time to end the upload
};
