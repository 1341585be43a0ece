#pragma once

#include "TSharedUserMirror.h"
#include "TStoreSnapshot.h"
#include "TUserMirror.h"

#include <chrono>
#include <functional>
#include <limits>
#include <memory>

class TDaten;

// A snapshot source in steps over a copy of the users: each step brings the copy up to
// date for at most TUserMirror::StepTime on the store's thread; once it is, `last`
// (still on that thread) takes what else the snapshot needs from the store, a bounded
// part, and returns the rest of the build, which reads the copy on the snapshot's
// thread. Sources may share one copy (`users`): while the build of another reads it, a
// step waits for it at most ReaderWait and, should it still be read, gives the turn
// back to the event loop. The copy lives as long as a source or a build that reads it.
inline constexpr std::chrono::microseconds ReaderWait{1000};

template <class T>
TSnapshotStep<T> MirrorSteps(const TDaten& daten, std::shared_ptr<TSharedUserMirror> users,
                             std::function<std::function<T()>(std::shared_ptr<const TUserMirror>)> last)
{
    return [&daten, users = std::move(users), last = std::move(last)]() -> std::function<T()> {
        if (!users->Free(ReaderWait))
            return {};
        if (!users->Users().Step(daten, std::numeric_limits<std::size_t>::max(), TUserMirror::StepTime))
            return {};
        return last(users->Read());
    };
}

// The same over a copy of the source's own.
template <class T>
TSnapshotStep<T> MirrorSteps(const TDaten& daten,
                             std::function<std::function<T()>(std::shared_ptr<const TUserMirror>)> last)
{
    return MirrorSteps<T>(daten, std::make_shared<TSharedUserMirror>(), std::move(last));
}
