#pragma once

namespace dixo::FreedMemory {

// Gives the pages the allocator keeps free, in every thread's arena, back to the system; a
// no-op where the C library has no such call. Takes a few milliseconds: not on a hot path.
void giveBack();

} // namespace dixo::FreedMemory
