#pragma once

#include "TWebServer.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// A change the web page asks of the store (a limit set or removed), run on the store's
// thread through its event loop while the request waits, at most `wait`. A change the
// store's thread has not taken up by then never runs, so "not done" is the truth; one it
// has taken up is waited for. Closed (the server about to stop), nothing more is taken.
class TStoreCalls : public std::enable_shared_from_this<TStoreCalls> {
public:
    TStoreCalls(QObject* context, std::chrono::milliseconds wait) : Context(context), Wait(wait) {}

    // On the server's thread: the action's answer, or nothing when it was not run.
    std::optional<TWebAnswer> Run(std::function<TWebAnswer()> action)
    {
        auto call = std::make_shared<TCall>();
        std::weak_ptr<TStoreCalls> weak = shared_from_this();
        {
            std::lock_guard lock(Mutex);
            if (Closing || !Context)
                return std::nullopt;
        }
        QMetaObject::invokeMethod(
            Context.data(), [weak, call, action = std::move(action)] {
                const auto calls = weak.lock();
                if (!calls)
                    return;
                {
                    std::lock_guard lock(calls->Mutex);
                    if (call->Abandoned || calls->Closing)
                        return;
                    call->Taken = true;
                }
                TWebAnswer answer;
                try {
                    answer = action();
                } catch (const std::exception&) {
                    answer = TWebAnswer::Text(500, "Die Änderung ist fehlgeschlagen.");
                }
                {
                    std::lock_guard lock(calls->Mutex);
                    call->Answer = std::move(answer);
                    call->Finished = true;
                }
                calls->Ready.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(Mutex);
        Ready.wait_for(lock, Wait, [&] { return call->Finished || Closing; });
        // Taken up: the store's thread runs it to its end, and nothing closes meanwhile
        // (closing happens on that thread too).
        Ready.wait(lock, [&] { return call->Finished || !call->Taken; });
        if (call->Finished)
            return call->Answer;
        call->Abandoned = true;
        return std::nullopt;
    }

    // On the store's thread: requests waiting return, and nothing more is run.
    void Close()
    {
        {
            std::lock_guard lock(Mutex);
            Closing = true;
        }
        Ready.notify_all();
    }

private:
    struct TCall {
        bool Taken = false;
        bool Abandoned = false;
        bool Finished = false;
        TWebAnswer Answer;
    };
    QPointer<QObject> Context;
    const std::chrono::milliseconds Wait;
    std::mutex Mutex;
    std::condition_variable Ready;
    bool Closing = false;
};
