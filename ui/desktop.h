// SPDX-License-Identifier: Apache-2.0
// How the windows look on a real desktop: fonts, the program's icon, high-density screens.
#pragma once

#include <initializer_list>

#include <QFont>
#include <QIcon>

class QWidget;

// Before the application object is made: the windows scale as a whole on high-density
// screens, their fixed geometry with them, and carry the desktop entry's name.
void prepare_desktop();

// Once the application object is made: the style the desktop chose (or -style), with the
// images it shows rarely read when first shown; and a screen reader following the program
// (screen_reader.h).
void use_desktop_style();

// The windows' fonts: the family "YouYuan", kerning on, strike-out off.
QFont title_font(); // 25 points
QFont body_font();  // 15 points

// The requested family is missing on most desktops, and its fallback may be wider. Lowers
// the point size of `widget`'s font (a label or a push button) until its text fits the
// room the widget gives it, keeping the family and the geometry; a text that fits already
// keeps its size.
void fit_text(QWidget *widget);
// The same for widgets that stand together (a form's labels): each gets the size that lets
// every one of them fit, so that none is drawn larger than the others.
void fit_texts_alike(std::initializer_list<QWidget *> widgets);

QIcon program_icon();

// The first window the program shows carries the icon from just after it is first drawn:
// reading the icon's images (and looking for Qt's image plugins) takes as long as the rest
// of the window, which the task bar and window list do not need before the window is up.
void give_program_icon_once_drawn(QWidget *window);
