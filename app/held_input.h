// User input that waits while a request runs.
//
// Requests block their caller, and the user's clicks and keys must wait until one ends.
// Qt's own way, processing events with ExcludeUserInputEvents, leaves the skipped input in
// the platform's queue; on X11 that queue is looked at again only when a new X event wakes
// the event loop, so a click on Cancel could wait for the next mouse move, or for ever.
// Instead every event is processed while a request runs, and the input among them is taken
// out and kept in order here; when the request ends it is delivered at once, in order, to
// the windows it was meant for.
#pragma once

// Makes every request hold the user's input while it runs and deliver it when it ends.
// The windows call this when they are built; calling it again changes nothing.
void hold_input_during_requests();
