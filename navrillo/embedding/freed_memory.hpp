// Freed memory given back to the system after the window let go of much of it at once.
#pragma once

namespace navrillo {

// A torn-down graph, a closed server view or a large listing's decoding frees its memory in small
// blocks, which glibc's heaps keep for later instead of giving back to the system. The free pages
// go back afterwards, on a pool thread so that the window does not wait for the walk through the
// heaps: a second after the call (deferred deletions have run by then; calls within that second
// share the trim), and again once the last timers of torn-down objects have fired and let go of
// what they held (up to about 20 s after the last call). Main thread.
void giveBackFreedMemory();

}  // namespace navrillo
