// SPDX-License-Identifier: Apache-2.0
#include "program_end.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QWidget>
#include <QWindow>

#include <csignal>
#include <cstring>

#include "main_window.h"
#include "message.h"
#include "quit_signals.h"
#include "upload_job.h"
#include "upload_progress.h"
#include "user_action.h"

ProgramEnd::ProgramEnd(Ui_MainWindow &main_ui, QWidget &login_window, QWidget &main_window)
    : main_ui_(main_ui), login_window_(login_window), main_window_(main_window) {
    main_ui_.program_end = this;
    bound_.setSingleShot(true);
    bound_.setInterval(int(quit_bound.count()));
    bound_.setTimerType(Qt::PreciseTimer); // a coarse one may end the node's time 5 % early
    connect(&bound_, &QTimer::timeout, this, [this] { end_at_once(status_); });
    // After the input rules' filter, so that this one sees a close request first.
    guard_user_input();
    QCoreApplication::instance()->installEventFilter(this);
    watch_quit_signals([this](int number) { signal(number); });
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return;
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        // Qt 5 would close every window itself when the session manager asks to save, the
        // progress dialog with them (a Cancel); Qt 6 no longer does. Turning that off is the one
        // use of this deprecated call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    QGuiApplication::setFallbackSessionManagementEnabled(false);
#pragma GCC diagnostic pop
#endif
    connect(app, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager &manager) { session_saves(manager); });
}

ProgramEnd::~ProgramEnd() {
    watch_quit_signals(nullptr);
    if (main_ui_.program_end == this)
        main_ui_.program_end = nullptr;
}

bool ProgramEnd::upload_on_node() const {
    const UploadJob *job = main_ui_.upload_job();
    return job && job->node_may_hold_parts();
}

void ProgramEnd::signal(int number) {
    if (!upload_on_node())
        die_of(number); // nothing to wait for: as before the program handled signals
    end(128 + number, std::string("the program is ending (SIG") + sigabbrev_np(number) + ")");
}

void ProgramEnd::session_saves(QSessionManager &manager) {
    // A checkpoint, or a manager that lets no program ask: nothing ends, the upload goes on;
    // the session's real end comes as SIGTERM, or as its Die.
    if (ending_ || !upload_on_node() || !manager.allowsInteraction())
        return;
    // Granting the interaction ran the event loop: the upload may have ended meanwhile.
    UploadProgress *progress = main_ui_.upload_progress();
    if (ending_ || !upload_on_node() || !progress) {
        manager.release();
        return;
    }
    // The manager waits for the answer before the session goes on.
    const std::optional<bool> stop = progress->ask_to_log_out();
    if (stop.has_value() && !*stop) {
        // The interaction ends with the save, which then tells the manager to call off the
        // logout.
        manager.cancel();
        return;
    }
    // Stop and Log Out; or no answer, as the program is ending anyway: the logout goes on.
    manager.release();
    if (stop.has_value())
        end(0, "Stop and Log Out");
}

bool ProgramEnd::close_requested() {
    if (ending_)
        return true; // the program ends already
    if (upload_on_node()) {
        if (UploadProgress *progress = main_ui_.upload_progress())
            progress->ask_to_stop([this] { end(0, "Stop and Quit"); });
        return true;
    }
    // A sign-in or a listing: nothing is open on a node, and the window's close ends the
    // program as it would have a moment before.
    if (input_blocked()) {
        finish(0);
        return true;
    }
    return false; // closed; the last window's close quits the application
}

bool ProgramEnd::eventFilter(QObject *receiver, QEvent *event) {
    if (event->type() == QEvent::Quit && receiver == QCoreApplication::instance()) {
        // Qt would close every window first, and a refused close would have it try again.
        end(0, "the program is ending");
        return true;
    }
    if (event->type() != QEvent::Close || !event->spontaneous())
        return false;
    auto *window = qobject_cast<QWindow *>(receiver);
    if (!window || closed_by_the_program(window) ||
        (window != login_window_.windowHandle() && window != main_window_.windowHandle()))
        return false;
    if (!close_requested())
        return false;
    event->ignore(); // the window stays, and Qt knows it
    return true;
}

void ProgramEnd::end(int status, const std::string &why) {
    if (ending_)
        return;
    UploadJob *job = main_ui_.upload_job();
    if (!job || !job->node_may_hold_parts())
        return finish(status);
    ending_ = true;
    status_ = status;
    ending_from_now();
    bound_.start();
    end_open_questions();
    job->quit(status, why);
}

void ProgramEnd::upload_ended() {
    bound_.stop();
    finish(status_);
}

void ProgramEnd::finish(int status) {
    ending_ = true;
    end_open_questions();
    QCoreApplication::exit(status);
}
