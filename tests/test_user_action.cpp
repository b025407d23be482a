// SPDX-License-Identifier: Apache-2.0
// The guard every handler of the user's input starts with.
#include <QtTest>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "actions_for_tests.h"
#include "user_action.h"

// Checks what happens when one UserAction is constructed while another is still in scope. With
// nesting not fatal, the inner one reports itself refused and input stays blocked until the outer
// one is destroyed. With nesting fatal the process aborts, so that case runs in a forked child
// whose standard error the parent reads through a pipe.
class UserActionTest : public QObject {
    Q_OBJECT
  private slots:
    void action_started_inside_another_is_refused();
    void action_started_inside_another_aborts_when_fatal();
};

void UserActionTest::action_started_inside_another_is_refused() {
    set_nested_actions_fatal(false);
    {
        const UserAction outer("node selection");
        QVERIFY(!outer.refused());
        {
            const UserAction inner("upload");
            QVERIFY(inner.refused());
        }
        QVERIFY(input_blocked()); // the refused one leaves the outer one running
    }
    QVERIFY(!input_blocked());
    const UserAction next("upload");
    QVERIFY(!next.refused());
}

void UserActionTest::action_started_inside_another_aborts_when_fatal() {
    int pipe_fds[2];
    QCOMPARE(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::dup2(pipe_fds[1], STDERR_FILENO);
        qInstallMessageHandler(nullptr); // the program's own: to standard error, then abort
        // Set after the fork, so the parent's own setting stays as it was.
        set_nested_actions_fatal(true);
        const UserAction outer("node selection");
        const UserAction inner("upload");
        ::_exit(0); // not reached when the guard works
    }
    ::close(pipe_fds[1]);
    // Reading to end of file before waitpid keeps the child from blocking on a full pipe; the end
    // comes only because the parent has closed its write end too.
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // A child that reached _exit(0) would have exited normally, making WIFSIGNALED false.
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT, said.c_str());
    QVERIFY2(said.find(R"(the user action "upload" started inside "node selection")") !=
                 std::string::npos,
             said.c_str());
}

QTEST_APPLESS_MAIN(UserActionTest)
#include "test_user_action.moc"
