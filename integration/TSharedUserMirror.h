#pragma once

#include "TUserMirror.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// One copy of the users (TUserMirror) for several snapshot sources that serve readers
// seldom and briefly (the device list, /metrics on either port): a copy of a quarter of
// a million users is tens of MB, kept for as long as the program runs. The copy is
// stepped on the store's thread only while no build reads it; builds on their threads
// read it at once, each holding it until it is done. Made with std::make_shared.
class TSharedUserMirror : public std::enable_shared_from_this<TSharedUserMirror> {
public:
    // On the store's thread: true when no build reads the copy, waiting at most `wait`
    // for the last one to finish (a hold of the store's thread no longer than that).
    bool Free(std::chrono::microseconds wait)
    {
        std::unique_lock lock(Mutex);
        return Done.wait_for(lock, wait, [this] { return Readers == 0; });
    }
    // On the store's thread, while Free.
    TUserMirror& Users() { return Mirror; }
    // The copy for a build: not stepped until the last pointer handed out is dropped.
    std::shared_ptr<const TUserMirror> Read()
    {
        {
            std::lock_guard lock(Mutex);
            ++Readers;
        }
        return std::shared_ptr<const TUserMirror>(&Mirror, [self = shared_from_this()](const TUserMirror*) {
            {
                std::lock_guard lock(self->Mutex);
                --self->Readers;
            }
            self->Done.notify_all();
        });
    }

private:
    TUserMirror Mirror;
    std::mutex Mutex;
    std::condition_variable Done;
    int Readers = 0;
};
