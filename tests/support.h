// SPDX-License-Identifier: Apache-2.0
// What the end-to-end tests share: a sandbox configured from the build's settings, a
// watcher that answers modal dialogs the way a user would, and a copy of the console.
#pragma once

#include <QMainWindow>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "https.h"
#include "login_window.h"
#include "main_window.h"
#include "sandbox/sandbox.h"

class QMessageBox;
class QProgressDialog;
class QPushButton;
class QTreeView;
class QWidget;

// The sandbox's options for this build: ports and certificate folder from the settings.
sandbox::Options sandbox_options();

struct ShownMessage {
    QString title;
    QString text;
    QString detail; // the detailed text: a failure's cause
    QString about;  // the informative text: what the message is about
};

// Answers every modal dialog that opens while it runs: message boxes are read and
// dismissed with OK; the file dialog is given the next queued path (or cancelled); a
// visible progress dialog is handed to `on_progress`.
class ModalWatcher : public QObject {
  public:
    ModalWatcher();
    std::vector<ShownMessage> messages;   // the messages; questions are apart
    QStringList questions;                // the questions' texts, as each was answered
    std::vector<QString> files_to_choose; // what each file dialog is given to open
    // What the file dialog's name field takes for several files: each name in quotes.
    static QString several(const QStringList &names);
    std::function<void(QProgressDialog *)> on_progress;
    std::function<void(const ShownMessage &)> on_message; // as each message is read
    bool answer_file_dialogs = true;  // false: the test works the file dialog itself
    bool answer_message_boxes = true; // false: the test reads and dismisses them itself
    // What each question (a box without OK) is answered, by button text, in order; once
    // they run out, a question gets its first button, the one that goes on with what the
    // user asked for (Replace, Upload Anyway).
    std::vector<QString> question_answers;
    bool answer_questions = true; // false: questions are left to the test
    int file_dialogs_answered = 0;
    QStringList texts() const; // the texts of `messages`, in order

  private:
    void look();
    QTimer timer_;
};

// While it lives, this thread reads files as the program's users do: it sets aside the
// capabilities that let it read any file (root's, or those its private network gives it),
// so a file of mode 000 cannot be opened. `ok` says whether that worked.
class WithoutReadingEverything {
  public:
    WithoutReadingEverything();
    ~WithoutReadingEverything();
    WithoutReadingEverything(const WithoutReadingEverything &) = delete;
    WithoutReadingEverything &operator=(const WithoutReadingEverything &) = delete;
    bool ok = false;

  private:
    unsigned effective_[2] = {0, 0};
};

// A file of `size` pseudo-random bytes, from `seed`; its content, for comparing.
QByteArray write_file(const QString &path, qint64 size, unsigned seed = 1);

// The visible top-level window of that class, if any.
QWidget *visible_window(const char *class_name);
// The button of `box` that reads `text`; null if none.
QPushButton *button_of(QMessageBox *box, const QString &text);

template <class Widget> Widget *visible_one() {
    return static_cast<Widget *>(visible_window(Widget::staticMetaObject.className()));
}
bool progress_dialog_visible();
QPushButton *cancel_button(QProgressDialog *dialog);
// Makes `window` the active one, as a window manager does for a new window; true once it is.
bool activate(QWidget *window);

// The tree's rows, depth first, each indented two spaces a level, one a line.
QString tree_text(const QTreeView *tree);
// The text of the child of "local" at `row`; empty when there is none.
QString tree_child_text(const QTreeView *tree, int row = 0);

// The bytes of the regular files under `dir`, a file with several names counted once.
qint64 bytes_on_disk(const QString &dir);

// The requests the sandbox saw for `endpoint`, in order.
std::vector<sandbox::RecordedRequest> requests_of(const sandbox::Sandbox &sb,
                                                  sandbox::Endpoint endpoint);

// The parts the nodes keep for uploads not yet completed: their files' paths.
QStringList open_uploads(const sandbox::Sandbox &sb);

// Reads what the program writes to its console as a slow terminal does, 4 KiB every 2 ms,
// then, as told, at full speed or not at all; keeps what it read.
class SlowReader {
  public:
    enum Pace { Slow, Full, Stalled };
    // `open_source` gives the descriptor to read, on the reader's own thread (opening a
    // FIFO waits for its writer); it is read until its writing end closes.
    explicit SlowReader(std::function<int()> open_source);
    ~SlowReader();
    SlowReader(const SlowReader &) = delete;
    SlowReader &operator=(const SlowReader &) = delete;
    void set_pace(Pace pace) { pace_ = pace; }
    std::size_t read_so_far() const { return read_; }
    // Once the writing end has closed, or with the reader stalled: all it read.
    std::string text();

  private:
    std::thread reader_;
    std::mutex mutex_;
    std::string text_;
    std::atomic<Pace> pace_{Slow};
    std::atomic<std::size_t> read_{0};
    std::atomic<bool> done_{false};
};

// Every console line while it lives.
class ConsoleCopy {
  public:
    ConsoleCopy();
    ~ConsoleCopy();
    std::vector<std::string> lines;
    bool has(const std::string &line) const;
    std::string all() const; // lines joined with "\n"
};

// Runs the event loop until `done` or the end of `timeout_ms`: whether `done`.
bool wait_until(const std::function<bool()> &done, int timeout_ms);

// A request run to its end, waited for with the event loop running, as a test waits.
HttpResult run_request(const HttpRequest &request);
HttpResult run_node_request(const std::string &address, const std::string &port,
                            const std::string &path_and_query, HttpRequest request);

// Waits until no user action runs: an action's requests end from the event loop, so the
// click that starts one returns before it ends. The test fails after `timeout_ms`.
void wait_for_the_action(int timeout_ms = 120000);

// A freshly started program: the two windows and their builders, signed out, no node
// selected, node keys forgotten, default time limits. A user action started inside another
// ends the test program.
struct Program {
    Program();
    ~Program();
    QMainWindow main_window;
    QMainWindow login_window;
    Ui_MainWindow main_ui;
    Ui_LoginWindow login_ui{main_ui, main_window};
    // Types the e-mail and password and clicks Login, and waits for the sign-in to end.
    void sign_in(const QString &email, const QString &password);
    void sign_in_demo(const sandbox::Options &options);
    QStringList node_rows() const; // what the node list shows
    void select_node(int row);     // a double-click on that row of the node list, waited for
    // Clicks UPLOAD and has `modals` choose `path` in the file dialog; waits for the upload
    // to end.
    void upload(ModalWatcher &modals, const QString &path);
    // The same with several files chosen in the one dialog.
    void upload(ModalWatcher &modals, const QStringList &paths);
};

// Makes the test fail with the sandbox's own description when it cannot start.
#define START_SANDBOX(sb)                                                                          \
    do {                                                                                           \
        std::string start_error;                                                                   \
        QVERIFY2((sb).start(&start_error), start_error.c_str());                                   \
    } while (0)
