// SPDX-License-Identifier: Apache-2.0
// A long run in one process against the sandbox: 200 sign-ins, then 50 uploads of 20 MiB.
// Prints resident memory at the start, after the sign-ins and after the uploads, and
// whether every uploaded object is byte-exact on the node. Asserts nothing itself; exits
// non-zero when an object is wrong or a step failed.
#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include "bench/harness.h"
#include "state.h"
#include "tests/support.h"

namespace {

// What the event loop would do between two clicks: delete what was let go of.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Resident memory of what is alive: the sandbox's record of requests (it runs in this
// process) is dropped, and memory the allocator keeps free is handed back first.
long live_resident_kib(sandbox::Sandbox &sb) {
    sb.clear_requests();
    malloc_trim(0);
    return resident_kib();
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int sign_ins = argc > 1 ? std::atoi(argv[1]) : 200;
    const int uploads = argc > 2 ? std::atoi(argv[2]) : 50;
    const long long upload_size = 20LL << 20;
    QTemporaryDir dir;
    const std::unique_ptr<sandbox::Sandbox> running =
        start_sandbox(dir.filePath("storage").toStdString());
    if (!running)
        return 1;
    sandbox::Sandbox &sb = *running;
    const sandbox::Options &options = sb.options();
    ModalWatcher modals;
    Program program;
    settle();

    QuietTrace trace; // it would drown the figures
    const auto say = [&](const char *format, auto... values) { trace.say(format, values...); };

    const long at_start = live_resident_kib(sb);
    int signed_in = 0;
    for (int i = 0; i < sign_ins; ++i) {
        program.sign_in_demo(options);
        signed_in += program.main_window.isVisible() && modals.messages.empty();
        modals.messages.clear();
        settle();
    }
    const long after_sign_ins = live_resident_kib(sb);

    program.select_node(0);
    modals.messages.clear();
    settle();
    const long before_uploads = live_resident_kib(sb);
    int exact = 0, succeeded = 0;
    const double started = wall_seconds();
    for (int i = 0; i < uploads; ++i) {
        const std::string name = "long-run-" + std::to_string(i) + ".bin";
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        make_file(path, upload_size, unsigned(i + 1));
        program.upload(modals, QString::fromStdString(path));
        succeeded += modals.texts() == QStringList({"Upload success"});
        modals.messages.clear();
        exact += same_as_file(
            path, [&](const auto &sink) { return sb.read_object(gl_ipfs_url, name, sink); });
        std::remove(path.c_str());
        settle();
    }
    const double took = wall_seconds() - started;
    const long after_uploads = live_resident_kib(sb);

    say("long run: %d sign-ins, %d uploads of 20 MiB\n", sign_ins, uploads);
    say("sign-ins accepted with the main window shown: %d of %d\n", signed_in, sign_ins);
    say("uploads reported \"Upload success\": %d of %d; byte-exact on the node: %d of %d (%.1f "
        "s)\n",
        succeeded, uploads, exact, uploads, took);
    say("resident memory (free memory handed back first): start %ld KiB, after sign-ins %ld KiB, "
        "after uploads %ld KiB\n",
        at_start, after_sign_ins, after_uploads);
    say("growth: sign-ins %+ld KiB, uploads %+ld KiB (from %ld KiB before them), total %+ld KiB "
        "(target under 10240)\n",
        after_sign_ins - at_start, after_uploads - before_uploads, before_uploads,
        after_uploads - at_start);
    return signed_in == sign_ins && exact == uploads && succeeded == uploads ? 0 : 1;
}
