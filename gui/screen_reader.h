// SPDX-License-Identifier: Apache-2.0
// What a screen reader is told beyond what Qt's widgets tell it (through Qt's AT-SPI bridge,
// as Orca reads it).
#pragma once

class QString;
class QAbstractItemView;
class QWidget;

namespace screen_reader {

// Once the application object is made. From then on:
// - a text field the keyboard moves the focus to is named (Qt tells of its caret and
//   selection first, and Orca then takes the focus for already named);
// - no object takes over the accessible id of one that has gone (Qt hands the last id out
//   again once its object is gone, and a screen reader that still holds it speaks the new
//   object with the old one's role and name).
void follow_the_program();

// Says `text` as a status message, without moving the focus: the last one given within a
// short while, so that a text changing at every key typed is said once typing pauses.
// `window` is the window the text belongs to.
void say_status(QWidget *window, const QString &text);

// Says `text` as a status message of `widget`'s window each time `widget` shows: a box's
// details, which show on request and take no focus.
void say_when_shown(QWidget *widget, const QString &text);

// The row of `view` (a list or a tree) that has the focus is named when the focus comes to
// the view by the keyboard or with its window, and a tree's row is said to open or close as
// it does.
void follow_view(QAbstractItemView *view);

} // namespace screen_reader
