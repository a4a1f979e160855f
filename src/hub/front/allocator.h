// The memory allocator's set-up for a server with a thread or two per player.
#pragma once

namespace hub::front {

/// Keeps the allocator from giving each of its many threads a heap arena of its own: glibc makes up
/// to eight per core, and each keeps the high-water mark of the transient players.json parses that
/// ran in it, which at a thousand players is more than the players themselves. Does nothing where
/// the allocator has no such arenas. Call before the server starts its threads.
void limitAllocatorArenas();

}  // namespace hub::front
