#pragma once

#include <QString>

namespace dixo {

// Which scene-graph renderer the program's Qt Quick windows use. Without a GPU driver,
// OpenGL is rasterised on the CPU (Mesa's llvmpipe) with a thread per core, which costs more
// than Qt's software renderer, which redraws only what changed. Chosen once, before the
// first Qt Quick window; DIXO_RENDERER ("software", "opengl" or "auto") forces a choice,
// and so do Qt's own QT_QUICK_BACKEND and QSG_RHI_BACKEND.
namespace QuickRenderer {

enum class Choice { software, opengl, qtDefault };

// Applies the choice; later calls do nothing. Call after the application object exists.
Choice choose();
// Whether this display can render OpenGL in hardware (a direct-rendering extension on X11,
// a render node elsewhere).
bool hardwareRenderingAvailable();
QString name(Choice choice);

} // namespace QuickRenderer

} // namespace dixo
