// SPDX-License-Identifier: Apache-2.0
// The user's request to close a window (the window manager's close button, Alt+F4), seen
// even while an action runs and a modal dialog blocks the window: the rules for input made
// during an action drop it, and Qt itself drops it for a blocked window without a word.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <functional>

class QWidget;

// While it lives, each request to close `window` goes to `on_request` instead.
class CloseRequests : public QObject, public QAbstractNativeEventFilter {
  public:
    CloseRequests(QWidget *window, std::function<void()> on_request);
    ~CloseRequests() override;
    CloseRequests(const CloseRequests &) = delete;
    CloseRequests &operator=(const CloseRequests &) = delete;

    bool eventFilter(QObject *receiver, QEvent *event) override;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *result) override;
#else
    bool nativeEventFilter(const QByteArray &type, void *message, long *result) override;
#endif

  private:
    QWidget *window_;
    std::function<void()> on_request_;
};
