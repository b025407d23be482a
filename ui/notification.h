// SPDX-License-Identifier: Apache-2.0
// Telling a user who has turned to other windows that a long piece of work has ended.
#pragma once

class QString;
class QWidget;

// Work that took longer than this is worth telling a user who looked away (tests shorten it).
int &long_work_ms();

// True when none of the program's windows is active: the user is in another program.
bool user_is_elsewhere();

// Starts reaching the session bus in the background, so that it is there by the time a
// long piece of work ends; calling it again changes nothing.
void reach_session_bus();

// `window` asks for attention, and the desktop's notification service (freedesktop, on the
// session bus) shows `summary` and `body`. Without a bus or that service, nothing happens;
// nothing waits for the service either, and a bus not yet reached is waited for 1 s at most.
void tell_user_elsewhere(QWidget *window, const QString &summary, const QString &body);
