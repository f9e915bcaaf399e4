// The resource bundle (icons, logos, stylesheet) compiled into the kit library.
// A static library's bundle is registered only when something asks for it:
// main and tests call KestovaRC::qInitResources() before using ":/" names.
#pragma once

namespace KestovaRC {

void qInitResources();     // registers the bundle; calling it again is harmless
void qCleanupResources();  // unregisters it

}  // namespace KestovaRC
