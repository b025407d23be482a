// SPDX-License-Identifier: Apache-2.0
// What a screen reader is told: Qt's accessibility interface, which its AT-SPI bridge hands
// to Orca, asked for the names, roles and rows of the windows and dialogs.
#include <QAccessible>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "tests/support.h"

using sandbox::Endpoint;

// Signs the program in to a running sandbox and compares what its widgets report through
// QAccessibleInterface with literal names, roles and descriptions. Small helpers turn a widget
// into its interface and walk that interface's descendants, gathering names or interfaces by role.
// A dialog can be inspected only while it is open, so a watcher callback or a timer copies what it
// exposes into local variables, and the comparisons follow once the action that opened it has
// ended. The sandbox has to be started before the program signs in with its options.
Q_DECLARE_METATYPE(QAccessible::Role)

namespace {

// Null when Qt has no accessible interface for the object. Qt keeps the interfaces in its own
// cache and owns them, so no caller here deletes one.
QAccessibleInterface *reader_view(QObject *object) {
    return QAccessible::queryAccessibleInterface(object);
}

// The "(none)" text keeps a widget without an interface apart from one whose name is empty, so a
// failed comparison shows which of the two it was.
QString name_of(QObject *object) {
    QAccessibleInterface *a = reader_view(object);
    return a ? a->text(QAccessible::Name) : QString("(none)");
}

// The names of the children of `a` with `role`, depth first.
void names_with_role(QAccessibleInterface *a, QAccessible::Role role, QStringList &names) {
    for (int i = 0; i < a->childCount(); ++i) {
        QAccessibleInterface *child = a->child(i);
        // QAccessibleInterface::child may return null for an index within childCount, so each
        // child is checked before use.
        if (!child)
            continue;
        // A child is recorded before its own children, which puts a parent ahead of its
        // descendants: "docs" comes before "a.pdf". The expected lists below depend on that order.
        // The role of `a` itself is not looked at.
        if (child->role() == role)
            names << child->text(QAccessible::Name);
        names_with_role(child, role, names);
    }
}

// The children of `a` with `role`, depth first.
QList<QAccessibleInterface *> with_role(QAccessibleInterface *a, QAccessible::Role role) {
    // Holds the interfaces themselves, for callers that need a state or an action as well as the
    // name. The pointers stay Qt's.
    QList<QAccessibleInterface *> found;
    for (int i = 0; i < a->childCount(); ++i)
        if (QAccessibleInterface *child = a->child(i)) {
            if (child->role() == role)
                found << child;
            found << with_role(child, role);
        }
    return found;
}

// An object without an interface gives an empty list, so the comparison in the test fails instead
// of a null pointer being followed.
QStringList names_with_role(QObject *object, QAccessible::Role role) {
    QStringList names;
    if (QAccessibleInterface *a = reader_view(object))
        names_with_role(a, role, names);
    return names;
}

} // namespace

// QTest runs the private slots as tests, and calls a slot ending in _data first to fill the table
// for the test of the same name.
class AccessibilityTest : public QObject {
    Q_OBJECT
  private slots:
    void login_fields_carry_their_labels_data();
    void login_fields_carry_their_labels();
    void main_window_says_what_each_part_is();
    void messages_and_progress_are_read_as_shown();
    void replace_question_is_read_and_answered_by_a_reader();
};

void AccessibilityTest::login_fields_carry_their_labels_data() {
    // The object name by which findChild looks the field up. The second column is the label's
    // text, which can differ from it: "passwd" is labelled "PassWord".
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("name");
    QTest::newRow("mail") << "mail"
                          << "Mail";
    QTest::newRow("passwd") << "passwd"
                            << "PassWord";
}

void AccessibilityTest::login_fields_carry_their_labels() {
    QFETCH(QString, field);
    QFETCH(QString, name);
    Program program;
    auto *edit = program.login_window.findChild<QLineEdit *>(field);
    QVERIFY(edit);
    QAccessibleInterface *a = reader_view(edit);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::EditableText);
    QCOMPARE(a->text(QAccessible::Name), name);
    // The label is the field's label, both ways.
    const auto labels = a->relations(QAccessible::Label);
    // A failed QCOMPARE returns from the test, so labels[0] below is reached only when there is
    // exactly one relation. Its first member is the interface of the related label.
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels[0].first->text(QAccessible::Name), name);
}

void AccessibilityTest::main_window_says_what_each_part_is() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    // Seeded before the node is selected, so that the tree has rows to read. The slash in
    // "docs/a.pdf" becomes a level of the tree: a row "docs" with "a.pdf" under it.
    sb.seed_keys("127.0.0.3", {"readme.txt", "docs/a.pdf"});
    // Selecting a node opens a message box; this watcher dismisses it, so select_node can come to
    // its end.
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(1);
    Ui_MainWindow &ui = program.main_ui;

    QAccessibleInterface *list = reader_view(ui.listView);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->text(QAccessible::Name), QString("Nodes"));
    QVERIFY(!list->text(QAccessible::Description).isEmpty());
    // The selected node says so, in its name (which Orca speaks) and its description; the
    // other does not.
    QCOMPARE(names_with_role(ui.listView, QAccessible::ListItem),
             QStringList({"127.0.0.2", "127.0.0.3, selected for uploads"}));
    // Read from the list's direct children because names_with_role returns names only. An item
    // without a description still adds an empty string, so the position in the list tells which
    // node it belongs to.
    QStringList descriptions;
    for (int i = 0; i < list->childCount(); ++i)
        if (QAccessibleInterface *item = list->child(i);
            item && item->role() == QAccessible::ListItem)
            descriptions << item->text(QAccessible::Description);
    QCOMPARE(descriptions, QStringList({"", "Selected: uploads go to this node"}));

    QAccessibleInterface *tree = reader_view(ui.treeWidget);
    QCOMPARE(tree->role(), QAccessible::Tree);
    QCOMPARE(tree->text(QAccessible::Name), QString("Files on the selected node"));
    ui.treeWidget->expandAll(); // a reader is told of the rows that are shown
    QCOMPARE(names_with_role(ui.treeWidget, QAccessible::TreeItem),
             QStringList({"local", "readme.txt", "docs", "a.pdf"}));

    QAccessibleInterface *upload = reader_view(ui.pushButton_2);
    QCOMPARE(upload->role(), QAccessible::Button);
    QCOMPARE(upload->text(QAccessible::Name), QString("Upload"));
    QCOMPARE(upload->text(QAccessible::Description),
             QString("Uploads a file to the selected node"));
}

void AccessibilityTest::messages_and_progress_are_read_as_shown() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());

    // A message box: its title and its text, as it shows them.
    QString box_name, box_text;
    // NoRole stands for "no box was seen": if the callback never runs, the comparison after
    // select_node fails on it.
    QAccessible::Role box_role = QAccessible::NoRole;
    modals.on_message = [&](const ShownMessage &) {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                box_role = reader_view(box)->role();
                box_name = name_of(box);
                box_text = names_with_role(box, QAccessible::StaticText).join("|");
            }
    };
    program.select_node(0);
    QCOMPARE(box_role, QAccessible::AlertMessage);
    QCOMPARE(box_name, QString("Info"));
    // The two spaces after "Selected" and the missing one before "to upload" are part of the
    // program's text and have to match as they are.
    QVERIFY2(box_text.contains("Selected  vps 127.0.0.2to upload"), qPrintable(box_text));
    // The upload below ends with a message of its own, which should no longer go to this recorder.
    modals.on_message = nullptr;

    // The progress dialog while part 2 of 3 is in flight: its title, label and value.
    QTemporaryDir dir;
    QFile file(dir.filePath("a.bin"));
    // 9 << 20 is 9437184 bytes, the "9.0 MiB" expected in the label below. The write is checked
    // against the full count, and close() then flushes the file before the upload reads it.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(9 << 20, 'v')) == 9 << 20);
    file.close();
    // Set before the upload starts, so that part 2 cannot pass before anything has been read from
    // the dialog.
    sb.hold_part(2);
    QString progress_name, progress_label, bar_name;
    int parts_done = -1, bar_maximum = -1;
    QAccessible::Role progress_role = QAccessible::NoRole;
    modals.on_progress = [&](QProgressDialog *dialog) {
        // Called again and again while the dialog shows. It waits until part 2 is held, and a name
        // already recorded means the reading is done, so the values are taken once.
        if (!sb.part_is_held() || !progress_name.isEmpty())
            return;
        progress_role = reader_view(dialog)->role();
        progress_name = name_of(dialog);
        progress_label = names_with_role(dialog, QAccessible::StaticText).join("|");
        parts_done = dialog->value();
        // The bar a reader finds: the one shown, of what has been sent.
        for (QObject *child : dialog->children())
            if (QAccessibleInterface *a = reader_view(child);
                a && a->role() == QAccessible::ProgressBar && !a->state().invisible) {
                bar_name = a->text(QAccessible::Name);
                bar_maximum = a->valueInterface()->maximumValue().toInt();
            }
        // Released only after all values are copied, because the dialog moves on from here.
        // Without this call the held part would keep the upload from ending.
        sb.release_part();
    };
    program.upload(modals, file.fileName());
    QCOMPARE(progress_role, QAccessible::Dialog);
    QCOMPARE(progress_name, QString("UPLOAD"));
    // The toolkit's line, then the file and the node, then how far it has come.
    const QStringList lines = progress_label.split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QString("Processing..."));
    QCOMPARE(lines[1], QString("a.bin to 127.0.0.2"));
    // The amount sent so far varies from run to run, so only its form is checked. The pattern has
    // no end anchor and lets more text follow the total.
    QVERIFY2(QRegularExpression("^[0-9.]+ (B|KiB|MiB) of 9\\.0 MiB").match(lines[2]).hasMatch(),
             qPrintable(lines[2]));
    // With part 2 held, part 1 is the only one done. The dialog's value counts parts, while the
    // visible bar runs to a maximum of 1000.
    QCOMPARE(parts_done, 1);
    QCOMPARE(bar_name, QString("Sent"));
    QCOMPARE(bar_maximum, 1000);
    QCOMPARE(modals.texts().last(), QString("Upload success"));
}

// The question before names on the node are replaced: a reader hears it as an alert with
// its text, finds every button (the default one marked), and answers through the button's
// own action, as Orca's "press" does.
void AccessibilityTest::replace_question_is_read_and_answered_by_a_reader() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    // Two of the three files chosen below are already on the node. Only b.bin is new, which gives
    // the "2 of these files" in the question and the "1 of 3" in the result.
    sb.seed_keys("127.0.0.2", {"a.bin", "c.bin"});
    ModalWatcher modals;
    modals.answer_questions = false;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    // Drops the message that selecting the node left behind, so that the wait below ends on the
    // upload's own message and messages[0] is that one.
    modals.messages.clear();
    QTemporaryDir dir;
    QStringList paths;
    for (const char *name : {"a.bin", "b.bin", "c.bin"}) {
        paths << dir.filePath(name);
        write_file(paths.back(), 1000);
    }

    QAccessible::Role role = QAccessible::NoRole;
    QString name, text;
    QStringList buttons, defaults;
    bool all_focusable = true;
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        QMessageBox *box = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                box = b;
        // The role doubles as a mark that the question has been read. The timer keeps firing after
        // that, and without the mark the closing "Upload success" box would be read over the
        // recorded values.
        if (!box || role != QAccessible::NoRole)
            return;
        QAccessibleInterface *alert = reader_view(box);
        role = alert->role();
        name = alert->text(QAccessible::Name);
        text = names_with_role(box, QAccessible::StaticText).join("|");
        QAccessibleInterface *skip = nullptr;
        for (QAccessibleInterface *button : with_role(alert, QAccessible::Button)) {
            // Buttons that are not shown are left out, so the list holds what a user could choose.
            if (button->state().invisible)
                continue;
            buttons << button->text(QAccessible::Name);
            all_focusable = all_focusable && button->state().focusable;
            if (button->state().defaultButton)
                defaults << button->text(QAccessible::Name);
            if (button->text(QAccessible::Name) == "Skip These")
                skip = button;
        }
        if (skip)
            skip->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        else
            box->reject(); // the test fails on what was read, not by waiting
    });
    reader.start(20);
    program.upload(modals, paths);
    QTRY_VERIFY_WITH_TIMEOUT(!modals.messages.empty(), 60000);
    QCOMPARE(role, QAccessible::AlertMessage);
    QCOMPARE(name, QString("Info"));
    QVERIFY2(text.contains("2 of these files are already on 127.0.0.2. Replace them?"),
             qPrintable(text));
    QVERIFY2(text.contains("a.bin") && text.contains("c.bin"), qPrintable(text));
    QCOMPARE(buttons, (QStringList{"Replace All", "Skip These", "Cancel"}));
    // Cancel is the default, so pressing Enter without listening to the question replaces nothing.
    QCOMPARE(defaults, QStringList{"Cancel"});
    QVERIFY(all_focusable);
    QCOMPARE(modals.texts(), QStringList{"Upload success"});
    QCOMPARE(modals.messages[0].about,
             QString("1 of 3 files uploaded to 127.0.0.2, 2 skipped because they are already "
                     "on the node"));
}

QTEST_MAIN(AccessibilityTest)
#include "test_accessibility.moc"
