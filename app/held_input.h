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

class HeldInput {
  public:
    HeldInput();  // input from now on is held (nested holds share one queue)
    ~HeldInput(); // the outermost hold delivers everything held, in order
    HeldInput(const HeldInput &) = delete;
    HeldInput &operator=(const HeldInput &) = delete;

    // Delivers what is held now, in order, unless an outer hold is still in force.
    void release();

  private:
    bool released_ = false;
};
