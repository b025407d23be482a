// SPDX-License-Identifier: Apache-2.0
// What the tests set in the user-action rules. The program itself uses none of it.
#pragma once

// Whether an action started inside another ends the program (it does not, unless set): in
// tests it does, naming both, since it means input reached a handler that the rules
// should have kept out.
void set_nested_actions_fatal(bool fatal);
