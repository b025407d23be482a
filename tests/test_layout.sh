#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The layout a newcomer relies on: no product source file over 400 lines; the core in app/
# and the upload in upload/ free of widgets and of the GUI module, whose headers their
# include path still reaches; and no event loop of the program's own but the main one and
# the modal boxes and dialogs the windows show: requests end from the main loop.
#   test_layout.sh SOURCE_FOLDER QT_INCLUDE_DIR...   (the include folders of Qt's Widgets)
set -uo pipefail
cd "$1"
shift
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

product=$(ls main.cpp app/*.cpp app/*.h app/*/* gui/* upload/* ui/*.cpp ui/*.h)
for file in $product; do
    lines=$(wc -l <"$file")
    ((lines <= 400)) || fail "$file has $lines lines, over 400"
done

# The folders of the modules app/ and upload/ may not use.
forbidden=()
for dir in "$@"; do
    case $dir in
    */QtWidgets | */QtGui) forbidden+=("$dir") ;;
    esac
done
((${#forbidden[@]} == 2)) || fail "the include folders of QtWidgets and QtGui were not given: $*"
for file in app/*.* app/*/* upload/*; do
    while read -r header; do
        module=${header%%/*}
        name=${header##*/}
        if [ "$module" = QtWidgets ] || [ "$module" = QtGui ]; then
            fail "$file includes <$header>"
            continue
        fi
        for dir in "${forbidden[@]}"; do
            [ -e "$dir/$name" ] && fail "$file includes <$header>, from ${dir##*/}"
        done
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\(Q[^>]*\)>.*/\1/p' "$file")
done

# The only loops: the application's, and exec() of the message boxes (gui/message.cpp) and
# of the file dialog (ui/main_window_upload.cpp); and the wait of a message box shown while the
# user is in another program, modeless (box_wait in gui/message.cpp), which stands for its
# exec(). A comment that names one is no loop.
code_of() {
    if [ "$1" = gui/message.cpp ]; then
        sed -e 's://.*$::' -e '/#include <QEventLoop>/d' -e '/QEventLoop box_wait;/d' \
            -e 's/&QEventLoop::quit//' -e 's/box_wait\.exec(QEventLoop::DialogExec)/box_wait.exec()/' \
            "$1"
    else
        sed -e 's://.*$::' "$1"
    fi
}
for file in $product; do
    code_of "$file" | grep -qE 'processEvents|QEventLoop|sendPostedEvents' &&
        fail "$file runs an event loop of its own: $(code_of "$file" |
            grep -nE 'processEvents|QEventLoop|sendPostedEvents' | head -1)"
    case $file in
    main.cpp) allowed='app->exec\(\)' ;;
    gui/message.cpp) allowed='(box(\.|->)|box_wait\.)exec\(\)' ;;
    ui/main_window_upload.cpp) allowed='dialog\.exec\(\)' ;;
    *) allowed='' ;;
    esac
    while read -r line; do
        [ -n "$allowed" ] && echo "$line" | grep -qE "$allowed" && continue
        fail "$file waits in a loop of its own: $line"
    done < <(code_of "$file" | grep -nE '\bexec\(' )
done

# One place decides how the program ends (ui/program_end.cpp, with QCoreApplication::exit),
# beside the signals' own end at once (app/core/quit_signals.cpp) and start-up's failure to reach a
# display (main.cpp, before any window): nothing else exits or quits the application.
for file in $product; do
    case $file in
    ui/program_end.cpp) allowed='QCoreApplication::exit\(' ;;
    app/core/quit_signals.cpp) allowed='\b_exit\(' ;;
    main.cpp) allowed='std::_Exit\(1\)' ;;
    *) allowed='' ;;
    esac
    while read -r line; do
        [ -n "$allowed" ] && echo "$line" | grep -qE "$allowed" && continue
        fail "$file ends the program itself: $line"
    done < <(code_of "$file" |
        grep -nE '\b(_exit|_Exit|exit|quick_exit|abort)\(|(Application::|qApp->)(quit|exit)\b')
done

# The windows send no request of their own: the service's requests are made below them
# (app/service.h; the upload's in upload/multipart.h), and the windows show what comes back.
for file in main.cpp gui/* ui/*.cpp ui/*.h; do
    while read -r line; do
        fail "$file makes a request itself: $line"
    done < <(code_of "$file" | grep -nE '\b(HttpRequest|start_request|start_node_request)\b')
done

((failures == 0)) &&
    echo "ok: every product file within 400 lines, app/ and upload/ free of widgets, no event loop of the program's own, one place that ends the program, no request made in the windows"
((failures == 0))
