#pragma once

namespace dixo {

// `dixo` without arguments: the tray application, one per user session. A second start
// asks the running one to show its settings window and ends.
int runTrayApplication(int argc, char **argv);

} // namespace dixo
