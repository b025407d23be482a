// SPDX-License-Identifier: Apache-2.0
// How long Cancel takes over a slow link: an upload of 16 MiB to a sandbox node that takes
// 256 KiB/s, canceled 1.5 s into part 1 (the progress dialog's Cancel button), timed until "Upload
// Canceled" shows, by which time the node has been told to drop the upload. Prints the median and
// the slowest of the rounds. Asserts nothing.
//   cancel_bench [ROUNDS]
#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "state.h"
#include "tests/support.h"

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::stoi(argv[1]) : 5;
    QTemporaryDir dir;
    const std::unique_ptr<sandbox::Sandbox> running =
        start_sandbox(dir.filePath("storage").toStdString());
    if (!running)
        return 1;
    sandbox::Sandbox &sb = *running;
    const std::string path = dir.filePath(QStringLiteral("a.bin")).toStdString();
    if (!make_file(path, 16 << 20))
        return 1;

    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    sb.set_part_rate(256 << 10);
    const auto trace = std::make_unique<QuietTrace>();
    std::vector<double> took_ms;
    bool all_canceled = true;
    for (int round = 0; round < rounds; ++round) {
        modals.messages.clear();
        QElapsedTimer shown, since_cancel;
        modals.on_progress = [&](QProgressDialog *dialog) {
            if (!shown.isValid())
                shown.start();
            if (since_cancel.isValid() || shown.elapsed() < 1500)
                return;
            if (QPushButton *cancel = dialog->findChild<QPushButton *>()) {
                since_cancel.start();
                cancel->click();
            }
        };
        double took = -1;
        modals.on_message = [&](const ShownMessage &message) {
            if (message.text == QStringLiteral("Upload Canceled") && took < 0)
                took = double(since_cancel.nsecsElapsed()) / 1e6;
        };
        program.upload(modals, QString::fromStdString(path));
        all_canceled = all_canceled && took >= 0 &&
                       modals.texts() == QStringList({"Upload Canceled", "Upload Failed"});
        took_ms.push_back(took);
    }
    std::sort(took_ms.begin(), took_ms.end());
    trace->say("Cancel over a 256 KiB/s link, 1.5 s into part 1, to \"Upload Canceled\": "
               "median %.0f ms, slowest %.0f ms of %d (target under 1000 ms)%s\n",
               took_ms[took_ms.size() / 2], took_ms.back(), rounds,
               all_canceled ? "" : "  (NOT CANCELED)");
    return all_canceled ? 0 : 1;
}
