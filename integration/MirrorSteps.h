#pragma once

#include "TStoreSnapshot.h"
#include "TUserMirror.h"

#include <functional>
#include <limits>
#include <memory>

class TDaten;

// A snapshot source in steps over a copy of the users of its own: each step brings the
// copy up to date for at most TUserMirror::StepTime on the store's thread; once it is,
// `last` (still on that thread) takes what else the snapshot needs from the store, a
// bounded part, and returns the rest of the build, which reads the copy on the
// snapshot's thread. The copy lives as long as the source or a build that reads it.
template <class T>
TSnapshotStep<T> MirrorSteps(const TDaten& daten,
                             std::function<std::function<T()>(std::shared_ptr<const TUserMirror>)> last)
{
    auto users = std::make_shared<TUserMirror>();
    return [&daten, users, last = std::move(last)]() -> std::function<T()> {
        if (!users->Step(daten, std::numeric_limits<std::size_t>::max(), TUserMirror::StepTime))
            return {};
        return last(users);
    };
}
