#pragma once

namespace dixo {

// The QML module "Dixo" is compiled into the static core library; its type registration is
// only linked into a program that refers to it. Call this before loading any QML that
// imports Dixo (the panel controller does; so must the settings window).
void linkQmlModule();

} // namespace dixo
