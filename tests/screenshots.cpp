// SPDX-License-Identifier: Apache-2.0
// Takes the README's screenshots: the real windows on a real X display (Xvfb), signed in
// to an in-process sandbox. Run by scripts/screenshots.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <cstdio>

#include "desktop.h"
#include "state.h"
#include "tests/support.h"

namespace {

// Plays a whole session against a local sandbox and saves a picture of the login window, the main
// window and the upload progress. Each step of main() needs the one before: the sign-in opens the
// main window, the double click picks the node whose tree is shown, and the upload brings up the
// progress dialog. grab() copies what the screen shows at the window, so settle() first gives it
// time to be painted. A step that fails ends the run with 1.
bool grab(QWidget &window, const QString &path) {
    QApplication::processEvents();
    const QPixmap shot = window.windowHandle()->screen()->grabWindow(window.winId());
    return shot.save(path);
}

// Runs an event loop instead of sleeping, so that painting and timers go on during the wait.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv) {
    prepare_desktop(); // as the program starts
    QApplication app(argc, argv);
    use_desktop_style();
    const QString out = argc > 1 ? argv[1] : "docs";
    sandbox::Options options = sandbox_options();
    sandbox::Sandbox sb(options);
    std::string error;
    if (!sb.start(&error)) {
        std::fprintf(stderr, "sandbox: %s\n", error.c_str());
        return 1;
    }
    for (const std::string &node : options.node_addresses)
        sb.seed_keys(node, sandbox::demo_keys()); // as the demo's sandbox does
    ModalWatcher modals;
    Program program;
    program.login_ui.mail->setText(QString::fromStdString(options.demo_email));
    program.login_ui.passwd->setText(QString::fromStdString(options.demo_password));
    settle(500);
    if (!grab(program.login_window, out + "/login-window.png"))
        return 1;
    program.login_ui.pushButton->click();
    wait_for_the_action();
    if (!program.main_window.isVisible()) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    // Double-clicked as a user would, so that the row shows as selected.
    QListView *list = program.main_ui.listView;
    const QRect row = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    wait_for_the_action();
    if (gl_ipfs_url != options.node_addresses[0] || !list->selectionModel()->isRowSelected(0, {})) {
        std::fprintf(stderr, "the node is not selected\n");
        return 1;
    }
    program.main_ui.treeWidget->expandAll();
    settle(500);
    if (!grab(program.main_window, out + "/main-window.png"))
        return 1;

    // An upload over a slow link, its progress shown a few seconds in, then cancelled.
    QTemporaryDir dir;
    QFile file(dir.filePath("holiday-photos.tar"));
    if (!file.open(QIODevice::WriteOnly) || !file.resize(40 << 20))
        return 1;
    file.close();
    sb.set_part_rate(3 << 20);
    QElapsedTimer since;
    bool progress_saved = false;
    modals.on_progress = [&](QProgressDialog *dialog) {
        if (!since.isValid())
            since.start();
        if (progress_saved || since.elapsed() < 4000)
            return;
        progress_saved = grab(*dialog, out + "/upload-progress.png");
        // Its Cancel button, as a user presses it (QProgressDialog::cancel() only hides it).
        if (auto *cancel = dialog->findChild<QPushButton *>())
            cancel->click();
    };
    program.upload(modals, file.fileName());
    if (!progress_saved)
        return 1;
    std::printf("saved %s/login-window.png, %s/main-window.png and %s/upload-progress.png\n",
                qPrintable(out), qPrintable(out), qPrintable(out));
    return 0;
}
