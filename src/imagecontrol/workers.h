// Work shared out to the cores: a job of numbered items that this thread
// and helper threads take one at a time.
//
// The caller returns as soon as every item is done, without waiting for a
// helper that has taken none. On a busy machine a new thread may wait longer
// for its first time slice than the whole job takes, and a join would make
// the conversion wait for it; such a helper later finds nothing left and
// ends on its own. A helper the system refuses to start leaves its items to
// the others.
#pragma once

#include <cstddef>
#include <functional>

namespace imagecontrol {

// Makes one thread's worker: a function that does one item (with whatever
// that thread keeps between items, a compressor or buffers).
using MakeWorker = std::function<std::function<void(size_t item)>()>;

// Runs items 0 .. count-1 on this thread and up to threads-1 helpers.
// makeWorker (and each worker it makes) is only ever called while runItems
// has not returned, so it may refer to the caller's locals.
void runItems(size_t count, unsigned threads, const MakeWorker &makeWorker);

} // namespace imagecontrol
