#pragma once

namespace dixo {

// Keeps the account's secrets out of crash dumps, as password managers do: no core file,
// and the process is not dumpable (nor attachable by other processes of the same user).
// Called first thing in `main`; true when both took effect.
bool hardenProcess();

} // namespace dixo
