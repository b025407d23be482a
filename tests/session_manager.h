// SPDX-License-Identifier: Apache-2.0
// A session manager of the test's own, speaking XSMP (libSM's server side) to one client,
// as a desktop's does: the client registers, is asked to save itself (before a logout, or
// at a checkpoint), may ask to interact with the user, and says when it is done. At a
// logout it then sends Die, as real managers do once every client has saved; a client that
// cancels the logout is told ShutdownCancelled instead. It runs on the test's event loop.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class SessionManager : public QObject {
    Q_OBJECT
  public:
    SessionManager();
    ~SessionManager() override;

    // Listens; false with a reason in `error`.
    bool start(QString *error);
    // The SESSION_MANAGER value that leads a client here.
    QString address() const;

    bool client_registered() const;
    // Asks the client to save itself, its data and its state (SmSaveBoth, which has Qt ask
    // the program to commit its data): before the session ends (`shutdown`), or at a
    // checkpoint, and whether it may ask the user (SmInteractStyleAny) or not (None).
    void save_yourself(bool shutdown, bool interaction_allowed);

    bool interaction_asked = false;        // and granted at once
    std::optional<bool> shutdown_canceled; // what the client said once it interacted; a
                                           // cancel ends the save there
    std::optional<bool> saved;             // its "save yourself done", and whether it saved
    bool die_sent = false;                 // the logout went on to its end
    bool save_over() const { return saved || shutdown_canceled.value_or(false); }

    struct Impl;

  private:
    bool shutdown_ = false; // the save asked for is a logout's
    std::unique_ptr<Impl> impl_;
};
