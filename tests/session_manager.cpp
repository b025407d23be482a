// SPDX-License-Identifier: Apache-2.0
#include "tests/session_manager.h"

#include <QSocketNotifier>

#include <vector>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

// Ties libSM's server callbacks and libICE's sockets to the Qt event loop. start() registers
// new_client and watches the listening sockets; accept() takes a connection and watches it in
// turn, and processing its messages is what runs the static callbacks. These receive the Impl as
// their data pointer and note what the client did in the owner's public fields, where the test
// reads it. The ICE connection exists before the session client on top of it, which new_client
// sets once the protocol is set up.
struct SessionManager::Impl {
    SessionManager *owner = nullptr;
    // The count goes with the array below: both come from IceListenForConnections and are needed
    // together to compose the address and to free the array.
    int listener_count = 0;
    IceListenObj *listeners = nullptr;
    // Holds the listening sockets' notifiers and the accepted connections' alike, until the
    // destructor clears them.
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    IceConn ice = nullptr;
    SmsConn client = nullptr;
    // Stays true after the client has gone, which is why client_registered() looks at `client`
    // too.
    bool registered = false;

    static Bool accept_any_host(char *) { return True; }

    static Status register_client(SmsConn connection, SmPointer data, char *previous_id) {
        // The earlier id is the callback's to free. It is not looked at: a client resuming a
        // session gets a new id like any other.
        free(previous_id);
        auto *self = static_cast<Impl *>(data);
        char *id = SmsGenerateClientID(connection);
        const Status status = SmsRegisterClientReply(connection, id);
        free(id);
        // libICE buffers what it sends; without the flush the client could wait for this reply
        // indefinitely.
        IceFlush(SmsGetIceConnection(connection));
        self->registered = true;
        return status;
    }
    // Grants the interaction at once, with no queue, as there is a single client to serve.
    static void interact_request(SmsConn connection, SmPointer data, int) {
        static_cast<Impl *>(data)->owner->interaction_asked = true;
        SmsInteract(connection);
        IceFlush(SmsGetIceConnection(connection));
    }
    // A client that cancels the shutdown ends the save for all, as desktops' managers do:
    // it is told the shutdown is off, and sends no "save yourself done".
    static void interact_done(SmsConn connection, SmPointer data, Bool cancel_shutdown) {
        static_cast<Impl *>(data)->owner->shutdown_canceled = bool(cancel_shutdown);
        if (cancel_shutdown) {
            SmsShutdownCancelled(connection);
            IceFlush(SmsGetIceConnection(connection));
        }
    }
    // At a logout, the client's end follows its save.
    static void save_yourself_done(SmsConn connection, SmPointer data, Bool success) {
        SessionManager *owner = static_cast<Impl *>(data)->owner;
        owner->saved = bool(success);
        // An unset answer means that the client never interacted, which counts as not cancelled.
        // After a checkpoint `shutdown_` is false and no Die is sent.
        if (owner->shutdown_ && !owner->shutdown_canceled.value_or(false)) {
            SmsDie(connection);
            IceFlush(SmsGetIceConnection(connection));
            owner->die_sent = true;
        }
    }
    // The properties and the array holding them belong to the callback, so both are freed though
    // nothing is kept.
    static void set_properties(SmsConn, SmPointer, int count, SmProp **properties) {
        for (int i = 0; i < count; ++i)
            SmFreeProperty(properties[i]);
        free(properties);
    }
    static void close_connection(SmsConn connection, SmPointer data, int count, char **reasons) {
        SmFreeReasons(count, reasons);
        auto *self = static_cast<Impl *>(data);
        SmsCleanUp(connection); // the ICE connection closes with the client's end
        // Forgets the client just cleaned up, so that close() does not clean it up a second time.
        if (self->client == connection)
            self->client = nullptr;
    }
    static void ignore_request(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
    static void ignore_phase2(SmsConn, SmPointer) {}
    static void ignore_names(SmsConn, SmPointer, int count, char **names) {
        for (int i = 0; i < count; ++i)
            free(names[i]);
        free(names);
    }
    static void ignore_get(SmsConn, SmPointer) {}

    static Status new_client(SmsConn connection, SmPointer data, unsigned long *mask,
                             SmsCallbacks *callbacks, char **) {
        auto *self = static_cast<Impl *>(data);
        self->client = connection;
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
                SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
                SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask |
                SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
        // The mask above names the ten callbacks filled in here; those of no interest to the tests
        // still free what they are handed.
        callbacks->register_client = {&register_client, data};
        callbacks->interact_request = {&interact_request, data};
        callbacks->interact_done = {&interact_done, data};
        callbacks->save_yourself_request = {&ignore_request, data};
        callbacks->save_yourself_phase2_request = {&ignore_phase2, data};
        callbacks->save_yourself_done = {&save_yourself_done, data};
        callbacks->close_connection = {&close_connection, data};
        callbacks->set_properties = {&set_properties, data};
        callbacks->delete_properties = {&ignore_names, data};
        callbacks->get_properties = {&ignore_get, data};
        // A nonzero status accepts the client.
        return 1;
    }

    // Ends what is left of the client's connection, and frees it.
    void close() {
        // The session layer goes first, as it sits on the ICE connection closed below. Both
        // pointers are cleared, so a second call does nothing.
        if (client)
            SmsCleanUp(client);
        client = nullptr;
        if (ice) {
            // Without negotiation the connection closes at once instead of first asking a client
            // that may no longer be there.
            IceSetShutdownNegotiation(ice, False);
            IceCloseConnection(ice);
        }
        ice = nullptr;
    }

    void accept(IceListenObj listener) {
        IceAcceptStatus status;
        IceConn connection = IceAcceptConnection(listener, &status);
        if (!connection || status != IceAcceptSuccess)
            return;
        ice = connection;
        auto notifier = std::make_unique<QSocketNotifier>(IceConnectionNumber(connection),
                                                          QSocketNotifier::Read);
        QSocketNotifier *watching = notifier.get();
        QObject::connect(watching, &QSocketNotifier::activated, owner, [this, watching] {
            // The connection may have been closed already by the time a pending activation is
            // delivered.
            if (!ice)
                return;
            // The callbacks above run inside this call, so the owner's fields and `client` may
            // have changed when it returns.
            const IceProcessMessagesStatus status = IceProcessMessages(ice, nullptr, nullptr);
            if (status == IceProcessMessagesIOError) // the client went
                close();
            else if (status == IceProcessMessagesConnectionClosed) // and libICE freed it
                ice = nullptr, client = nullptr;
            // Only disabled, not deleted: this code is running from the notifier's own signal.
            if (!ice)
                watching->setEnabled(false);
        });
        notifiers.push_back(std::move(notifier));
    }
};

SessionManager::SessionManager() : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
}

SessionManager::~SessionManager() {
    // The notifiers go before the connection and the listeners, so that none is left watching a
    // closed descriptor.
    impl_->notifiers.clear();
    impl_->close();
    if (impl_->listeners)
        IceFreeListenObjs(impl_->listener_count, impl_->listeners);
}

bool SessionManager::start(QString *error) {
    // libICE's own handler ends the process when a client's connection breaks.
    IceSetIOErrorHandler([](IceConn) {});
    char reason[256] = {};
    // Listening is tried only once the protocol is registered, and `reason` holds the text of
    // whichever step failed.
    if (!SmsInitialize("vellicor-test", "1.0", &Impl::new_client, impl_.get(),
                       &Impl::accept_any_host, sizeof reason, reason) ||
        !IceListenForConnections(&impl_->listener_count, &impl_->listeners, sizeof reason,
                                 reason)) {
        *error = QString::fromLocal8Bit(reason);
        return false;
    }
    for (int i = 0; i < impl_->listener_count; ++i) {
        IceListenObj listener = impl_->listeners[i];
        IceSetHostBasedAuthProc(listener, &Impl::accept_any_host);
        auto notifier = std::make_unique<QSocketNotifier>(IceGetListenConnectionNumber(listener),
                                                          QSocketNotifier::Read);
        // The listener is captured by value because the loop variable is gone when a client
        // connects.
        connect(notifier.get(), &QSocketNotifier::activated, this,
                [this, listener] { impl_->accept(listener); });
        impl_->notifiers.push_back(std::move(notifier));
    }
    return true;
}

QString SessionManager::address() const {
    // One string lists the addresses of all the listeners. It is allocated by libICE and freed
    // here once copied.
    char *ids = IceComposeNetworkIdList(impl_->listener_count, impl_->listeners);
    const QString text = QString::fromLocal8Bit(ids);
    free(ids);
    return text;
}

bool SessionManager::client_registered() const {
    return impl_->registered && impl_->client;
}

void SessionManager::save_yourself(bool shutdown, bool interaction_allowed) {
    // Noted before the request goes out, since save_yourself_done decides from it whether to send
    // Die.
    shutdown_ = shutdown;
    // Needs a registered client, as `client` and `ice` are used unchecked. The last argument,
    // False, asks for an ordinary save rather than a fast one.
    SmsSaveYourself(impl_->client, SmSaveBoth, shutdown ? True : False,
                    interaction_allowed ? SmInteractStyleAny : SmInteractStyleNone, False);
    IceFlush(impl_->ice);
}
