// SPDX-License-Identifier: Apache-2.0
#include "tests/support.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "actions_for_tests.h"
#include "for_tests.h"
#include "https.h"
#include "network.h"
#include "node_request.h"
#include "settings.h"
#include "state.h"
#include "trace.h"
#include "user_action.h"

// Lets tests drive the program's real windows against a sandbox server and inspect the outcome.
// The sandbox takes its ports and certificate directory from the program's own settings, so that
// both sides agree; a URL without a port means 443. Program's methods press the real buttons and
// then wait in wait_until(), whose event loop lets network replies and timers run. ModalWatcher's
// timer fires in that loop and in those of open dialogs, which is how dialogs get answered
// meanwhile. The Program constructor resets state shared across the process, so settings a test
// changes belong after it.
sandbox::Options sandbox_options() {
    sandbox::Options options;
    const QUrl login(QString::fromUtf8(settings::login_url));
    const QUrl directory(QString::fromUtf8(settings::node_list_url));
    options.account_port = login.port(443);
    options.directory_port = directory.port(443);
    options.cert_dir = QFileInfo(QString::fromUtf8(settings::ca_file)).path().toStdString();
    return options;
}

namespace {

// Version 3 of the interface splits 64 capabilities over two 32-bit words, hence two data items.
// The 0 in the header means the calling thread.
struct Capabilities {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    bool get() { return ::syscall(SYS_capget, &header, data) == 0; }
    bool set() { return ::syscall(SYS_capset, &header, data) == 0; }
};

// Gives the bit within a capability's word: capability 2 is 1 << 2 = 4 in the first word, and 34
// is the same bit in the second.
constexpr unsigned bit(int capability) {
    return 1u << (capability % 32);
}

} // namespace

// Gives up the capabilities that let root read any file, so that file permissions count in a test
// run as root. Only the effective set shrinks; the permitted set stays, which lets the destructor
// take them back.
WithoutReadingEverything::WithoutReadingEverything() {
    Capabilities caps;
    if (!caps.get())
        return;
    // Saved before the change below, for the destructor to restore.
    for (int i = 0; i < 2; ++i)
        effective_[i] = caps.data[i].effective;
    // Both are in the first 32.
    caps.data[0].effective &= ~(bit(CAP_DAC_OVERRIDE) | bit(CAP_DAC_READ_SEARCH));
    ok = caps.set();
}

WithoutReadingEverything::~WithoutReadingEverything() {
    Capabilities caps;
    // Does nothing when the constructor changed nothing. Otherwise the current sets are read anew,
    // and only the effective one is replaced.
    if (!ok || !caps.get())
        return;
    for (int i = 0; i < 2; ++i)
        caps.data[i].effective = effective_[i];
    caps.set();
}

namespace {

void tree_lines(const QAbstractItemModel *model, const QModelIndex &index, int depth,
                QStringList &lines) {
    // A parent's line comes before its children's, two spaces further in for each level: depth 2
    // gives four spaces.
    lines << QString(depth * 2, ' ') + index.data().toString();
    for (int i = 0; i < model->rowCount(index); ++i)
        tree_lines(model, model->index(i, 0, index), depth + 1, lines);
}

} // namespace

QString tree_text(const QTreeView *tree) {
    QStringList lines;
    const QAbstractItemModel *model = tree->model();
    for (int i = 0; i < model->rowCount(); ++i)
        tree_lines(model, model->index(i, 0), 0, lines);
    return lines.join('\n');
}

// Looks among the children of the first top-level item only. A row that is not there gives an
// empty string.
QString tree_child_text(const QTreeView *tree, int row) {
    const QAbstractItemModel *model = tree->model();
    return model->index(row, 0, model->index(0, 0)).data().toString();
}

qint64 bytes_on_disk(const QString &dir) {
    namespace fs = std::filesystem;
    // A file is known by device and inode, so hard links count once: 100 bytes under two names add
    // 100, not 200.
    std::set<std::pair<dev_t, ino_t>> seen;
    qint64 total = 0;
    std::error_code ec;
    // The error code keeps the walk from throwing. A directory that cannot be opened gives 0, and
    // an error midway ends the walk with the total so far.
    for (fs::recursive_directory_iterator it(QFile::encodeName(dir).toStdString(), ec), end;
         !ec && it != end; it.increment(ec)) {
        struct stat st {};
        // lstat does not follow symbolic links, so a link adds nothing, not even its target's
        // size.
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            seen.insert({st.st_dev, st.st_ino}).second)
            total += st.st_size;
    }
    return total;
}

// Returns copies in the order the sandbox lists them, which stay as they are when more requests
// arrive.
std::vector<sandbox::RecordedRequest> requests_of(const sandbox::Sandbox &sb,
                                                  sandbox::Endpoint endpoint) {
    std::vector<sandbox::RecordedRequest> out;
    for (const sandbox::RecordedRequest &r : sb.requests())
        if (r.endpoint == endpoint)
            out.push_back(r);
    return out;
}

QStringList open_uploads(const sandbox::Sandbox &sb) {
    QStringList left;
    for (const std::string &node : sb.options().node_addresses) {
        std::error_code error;
        const std::filesystem::path dir = sb.options().storage_dir + "/" + node + "/uploads";
        // For a node without an uploads directory the iterator starts at its end, with the error
        // set aside, so the node adds nothing.
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir, error))
            if (entry.is_regular_file())
                left << QString::fromStdString(entry.path().string());
    }
    return left;
}

ModalWatcher::ModalWatcher() {
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { look(); });
    // Looks every 10 ms, also while a modal dialog runs an event loop of its own.
    timer_.start(10);
}

void ModalWatcher::look() {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible())
            continue;
        // A box with an OK button is a message and is answered whenever message boxes are; one
        // without is a question and needs answer_questions as well.
        if (auto *box = qobject_cast<QMessageBox *>(widget);
            box && answer_message_boxes && (answer_questions || box->button(QMessageBox::Ok))) {
            QAbstractButton *answer = box->button(QMessageBox::Ok);
            if (answer) {
                // Recorded before the click, so on_message runs while the box is still open.
                messages.push_back(
                    {box->windowTitle(), box->text(), box->detailedText(), box->informativeText()});
                if (on_message)
                    on_message(messages.back());
            } else { // a question: the button that goes on with what was asked for
                questions << box->text();
                // The first button is the default answer; a scripted one replaces it if its text
                // matches exactly.
                answer = box->buttons().value(0);
                if (!question_answers.empty()) {
                    for (QAbstractButton *button : box->buttons())
                        if (button->text() == question_answers.front())
                            answer = button;
                    // Each question uses up one scripted answer, even when no button carries that
                    // text.
                    question_answers.erase(question_answers.begin());
                }
            }
            answer->click();
        } else if (auto *dialog = qobject_cast<QFileDialog *>(widget);
                   dialog && answer_file_dialogs) {
            // With no file left to choose the dialog is cancelled, so the waiting action can go
            // on.
            if (files_to_choose.empty()) {
                ++file_dialogs_answered;
                dialog->reject();
                continue;
            }
            // Typed as a user would: selecting in the view depends on the folder having
            // been read, which happens in the background.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            // The file name stays queued here, so the next look can try again.
            if (!name)
                continue;
            name->setText(files_to_choose.front());
            files_to_choose.erase(files_to_choose.begin());
            ++file_dialogs_answered;
            // Called by name because QFileDialog's accept() is protected.
            QMetaObject::invokeMethod(dialog, "accept");
        }
    }
    if (!on_progress)
        return;
    // Gathered first: what on_progress does (a Cancel) may delete widgets.
    std::vector<QPointer<QProgressDialog>> shown;
    // All widgets are searched, not only the top-level ones, so a progress dialog embedded in
    // another window is found too.
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *progress = qobject_cast<QProgressDialog *>(widget);
            progress && progress->isVisible())
            shown.emplace_back(progress);
    for (const QPointer<QProgressDialog> &progress : shown)
        if (progress && progress->isVisible())
            on_progress(progress);
}

// Gives the form in which a file dialog's name field takes several files: a and b become "a" "b",
// each in its quotes.
QString ModalWatcher::several(const QStringList &names) {
    QStringList quoted;
    for (const QString &name : names)
        quoted << QLatin1Char('"') + name + QLatin1Char('"');
    return quoted.join(QLatin1Char(' '));
}

QStringList ModalWatcher::texts() const {
    QStringList out;
    for (const ShownMessage &m : messages)
        out << m.text;
    return out;
}

ConsoleCopy::ConsoleCopy() {
    // The watcher captures `this`, so the destructor has to remove it before the object goes.
    set_console_watcher([this](const std::string &line) { lines.push_back(line); });
}
ConsoleCopy::~ConsoleCopy() {
    set_console_watcher(nullptr);
}

// Matches a whole line exactly; part of a line is not enough.
bool ConsoleCopy::has(const std::string &line) const {
    for (const std::string &l : lines)
        if (l == line)
            return true;
    return false;
}

// The source is opened on the reader's thread, so an open that blocks does not hold up the test.
SlowReader::SlowReader(std::function<int()> open_source) {
    reader_ = std::thread([this, open_source = std::move(open_source)] {
        const int from = open_source();
        char chunk[4096];
        for (;;) {
            // While stalled nothing is read, so a pipe fills up and its writer has to wait. Only
            // in this state does `done_` end the loop.
            if (pace_ == Stalled) {
                if (done_)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const ssize_t got = ::read(from, chunk, sizeof chunk);
            // End of input and a read error both end the reader.
            if (got <= 0)
                break;
            {
                // Held only while appending, not during the read or the pauses, which may be long.
                std::lock_guard<std::mutex> lock(mutex_);
                text_.append(chunk, std::size_t(got));
            }
            read_ += std::size_t(got);
            // At most 4096 bytes every 2 ms, so no more than about 2 MB a second.
            if (pace_ == Slow)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::close(from);
    });
}

SlowReader::~SlowReader() {
    done_ = true;
    // The thread is no longer joinable if text() has already waited for it.
    if (reader_.joinable())
        reader_.join();
}

std::string SlowReader::text() {
    // Ends a stalled reader only. At another pace the join waits for the end of the input, so the
    // writing end must be closed first.
    done_ = true;
    if (reader_.joinable())
        reader_.join();
    // Read without the lock, as the thread that wrote it has ended.
    return text_;
}

std::string ConsoleCopy::all() const {
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

Program::Program() {
    // The tests' servers are on loopback in a private network: a proxy that the machine's
    // environment names could not reach them. The proxy tests set their own afterwards.
    for (const char *variable :
         {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        qunsetenv(variable);
    // The sign-in token and the chosen node are globals, so an earlier test's values would
    // otherwise carry over; the destructor clears them again.
    gl_access_token.clear();
    gl_ipfs_url.clear();
    network().forget_node_keys();
    network().forget_connections(); // nothing kept from an earlier test's servers
    network().limits = TimeLimits{};
    set_nested_actions_fatal(true);
    // Qt's own dialogs are widgets that ModalWatcher can find and operate; the platform's are not.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    login_ui.setupUi(&login_window); // and shows it
}

Program::~Program() {
    gl_access_token.clear();
    gl_ipfs_url.clear();
}

QPushButton *button_of(QMessageBox *box, const QString &text) {
    for (QAbstractButton *button : box->buttons())
        if (button->text() == text)
            return qobject_cast<QPushButton *>(button);
    return nullptr;
}

// The condition is tested several times, so it should only look and change nothing.
bool wait_until(const std::function<bool()> &done, int timeout_ms) {
    if (done())
        return true;
    // The loop runs at full speed, as the program's own does (QTest::qWaitFor sleeps 10 ms
    // between rounds, which slows a transfer down).
    QEventLoop loop;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // The loop is the timer's context, so a wait that ends early takes its deadline with it.
    QTimer::singleShot(timeout_ms, &loop, [&] { loop.quit(); });
    look.start();
    loop.exec();
    // Asked once more after the loop, so a condition met just at the deadline still counts.
    return done();
}

namespace {

HttpResult wait_for_request(const std::function<void(RequestDone)> &start) {
    std::optional<HttpResult> result;
    // The callback refers to the local `result`, so this function must not return before the
    // request ends.
    start([&](HttpResult r) { result = std::move(r); });
    // The limit is 600,000 ms, ten minutes. Running out of it ends the process instead of
    // returning, so a late callback cannot touch a dead local.
    if (!wait_until([&] { return result.has_value(); }, 600'000))
        qFatal("the request did not end");
    return std::move(*result);
}

} // namespace

HttpResult run_request(const HttpRequest &request) {
    return wait_for_request([&](RequestDone done) { start_request(request, std::move(done)); });
}

HttpResult run_node_request(const std::string &address, const std::string &port,
                            const std::string &path_and_query, HttpRequest request) {
    return wait_for_request([&](RequestDone done) {
        // The request and the callback are moved out, which works because wait_for_request calls
        // this once.
        start_node_request(address, port, path_and_query, std::move(request), std::move(done));
    });
}

void wait_for_the_action(int timeout_ms) {
    // Reported as a test failure at this place; the function then returns, and the caller goes on.
    if (!wait_until([] { return !input_blocked(); }, timeout_ms))
        QTest::qFail("the user action did not end", __FILE__, __LINE__);
}

void Program::sign_in(const QString &email, const QString &password) {
    login_ui.mail->setText(email);
    login_ui.passwd->setText(password);
    // The fields are filled first because the click starts the action; the wait then covers the
    // whole of it.
    login_ui.pushButton->click();
    wait_for_the_action();
}

void Program::sign_in_demo(const sandbox::Options &options) {
    sign_in(QString::fromStdString(options.demo_email),
            QString::fromStdString(options.demo_password));
}

void Program::select_node(int row) {
    QListView *list = main_ui.listView;
    // Emits the view's signal directly, without mouse events, so the row's selection does not
    // change as it would under a real double click.
    emit list->doubleClicked(list->model()->index(row, 0));
    wait_for_the_action();
}

void Program::upload(ModalWatcher &modals, const QString &path) {
    // Queued before the click, since the file dialog that takes it opens as part of the action.
    modals.files_to_choose = {path};
    main_ui.pushButton_2->click();
    wait_for_the_action();
}

void Program::upload(ModalWatcher &modals, const QStringList &paths) {
    // The paths become one queued entry, so a single dialog takes them all; separate entries would
    // each wait for a dialog of their own.
    modals.files_to_choose = {ModalWatcher::several(paths)};
    main_ui.pushButton_2->click();
    wait_for_the_action();
}

QStringList Program::node_rows() const {
    QStringList rows;
    // Before the main window is set up there is no list or no model, and the result is empty.
    if (!main_ui.listView || !main_ui.listView->model())
        return rows;
    const QAbstractItemModel *model = main_ui.listView->model();
    for (int r = 0; r < model->rowCount(); ++r)
        rows << model->data(model->index(r, 0)).toString();
    return rows;
}

QByteArray write_file(const QString &path, qint64 size, unsigned seed) {
    // The same seed and size give the same bytes every time, and another seed gives other
    // contents.
    std::mt19937 random(seed);
    QByteArray bytes(int(size), Qt::Uninitialized);
    // Only the low 8 bits of each random number are kept.
    for (qint64 i = 0; i < size; ++i)
        bytes[int(i)] = char(random());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size)
        qFatal("cannot write %s", qPrintable(path));
    return bytes;
}

// Subclasses match as well, and the first visible window found is returned; null when there is
// none.
QWidget *visible_window(const char *class_name) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits(class_name))
            return w;
    return nullptr;
}

bool progress_dialog_visible() {
    return visible_one<QProgressDialog>() != nullptr;
}

QPushButton *cancel_button(QProgressDialog *dialog) {
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->text() == "Cancel")
            return button;
    return nullptr;
}

// Only asks for activation and returns false at once, as the window system grants it later. Call
// it repeatedly, as under wait_until(), until it gives true.
bool activate(QWidget *window) {
    if (QApplication::activeWindow() == window)
        return true;
    window->activateWindow();
    return false;
}
